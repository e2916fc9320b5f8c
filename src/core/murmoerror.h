#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

// Common base of the typed errors of the core. Every error carries the text a
// user is shown (`description()`); catching `MurmoError` is enough to show any
// failure of an engine or a refiner, including the platform's own failures.
class MurmoError : public QException
{
public:
    ~MurmoError() override = default;

    virtual QString description() const = 0;

    // The description as UTF-8, stable for the life of the error object.
    const char *what() const noexcept override;

protected:
    mutable QByteArray m_whatCache;
};

// A failure reported by the platform itself (starting a child process,
// reading a file). It carries the platform's description unchanged.
class PlatformError : public MurmoError
{
public:
    enum class Kind { launchFailed, readFailed };

    PlatformError(Kind kind, const QString &description);

    Kind kind() const { return m_kind; }
    QString description() const override { return m_description; }

    void raise() const override { throw *this; }
    PlatformError *clone() const override { return new PlatformError(*this); }

private:
    Kind m_kind;
    QString m_description;
};
