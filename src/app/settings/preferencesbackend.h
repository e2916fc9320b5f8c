#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// One stored preference, with the kind it was written as. The kinds are kept
// apart on purpose: a text "0.5" is not a number, and 12.5 is not an integer.
class PreferenceValue
{
public:
    enum class Type { missing, boolean, integer, real, text };

    PreferenceValue() = default;
    static PreferenceValue missing() { return {}; }
    static PreferenceValue boolean(bool value) { return PreferenceValue(Storage(value)); }
    static PreferenceValue integer(qint64 value) { return PreferenceValue(Storage(value)); }
    static PreferenceValue real(double value) { return PreferenceValue(Storage(value)); }
    static PreferenceValue text(const QString &value) { return PreferenceValue(Storage(value)); }
    // Text, or missing when there is none (writing it removes the key).
    static PreferenceValue optionalText(const std::optional<QString> &value)
    {
        return value ? text(*value) : missing();
    }

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isMissing() const { return type() == Type::missing; }

    // The value exactly as stored; only meaningful for the matching type.
    bool boolValue() const { return std::get_if<bool>(&m_value) ? std::get<bool>(m_value) : false; }
    qint64 integerValue() const { return std::get_if<qint64>(&m_value) ? std::get<qint64>(m_value) : 0; }
    double realValue() const { return std::get_if<double>(&m_value) ? std::get<double>(m_value) : 0.0; }
    QString textValue() const { return std::get_if<QString>(&m_value) ? std::get<QString>(m_value) : QString(); }

    // The reads of the settings store. A text read gives a stored text as it
    // is and a stored number or boolean in its text form ("24", "0.45", "1");
    // the typed reads give a value only when the stored number is exactly one
    // of that type (24.0 is the integer 24, 24.5 is no integer, a boolean is
    // 0 or 1 and only 0 and 1 are booleans). A stored text is never a number.
    std::optional<QString> readText() const;
    std::optional<qint64> readInteger() const;
    std::optional<double> readDouble() const;
    std::optional<bool> readBool() const;

    friend bool operator==(const PreferenceValue &a, const PreferenceValue &b);

private:
    using Storage = std::variant<std::monostate, bool, qint64, double, QString>;
    explicit PreferenceValue(Storage value) : m_value(std::move(value)) {}
    Storage m_value;
};

// Where the preferences live: a per-user key-value store of texts, doubles,
// integers and booleans. Writes report nothing; a failure is logged by the
// implementation and the in-memory value stays.
class PreferencesBackend
{
public:
    virtual ~PreferencesBackend();

    virtual PreferenceValue value(const QString &key) const = 0;
    // A missing value removes the key.
    virtual void setValue(const QString &key, const PreferenceValue &value) = 0;
    virtual QStringList keys() const = 0;

    // Writes between the outermost begin and its end may be saved together;
    // nesting is allowed. The default saves every write on its own.
    virtual void beginUpdates() {}
    virtual void endUpdates() {}
};

// Groups writes for the life of the object.
class PreferencesUpdateGroup
{
public:
    explicit PreferencesUpdateGroup(PreferencesBackend &backend) : m_backend(backend) { m_backend.beginUpdates(); }
    ~PreferencesUpdateGroup() { m_backend.endUpdates(); }
    PreferencesUpdateGroup(const PreferencesUpdateGroup &) = delete;
    PreferencesUpdateGroup &operator=(const PreferencesUpdateGroup &) = delete;

private:
    PreferencesBackend &m_backend;
};
