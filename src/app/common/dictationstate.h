#pragma once

#include <QMetaType>
#include <QString>

// The state of the current dictation. Seven plain cases and `error`, whose
// message is already a user-facing text in the interface language.
class DictationState
{
public:
    enum class Kind { idle, recording, transcribing, optimizingQuality, refining, pasting, done, error };

    constexpr DictationState() = default;
    static DictationState idle() { return DictationState(Kind::idle); }
    static DictationState recording() { return DictationState(Kind::recording); }
    static DictationState transcribing() { return DictationState(Kind::transcribing); }
    static DictationState optimizingQuality() { return DictationState(Kind::optimizingQuality); }
    static DictationState refining() { return DictationState(Kind::refining); }
    static DictationState pasting() { return DictationState(Kind::pasting); }
    static DictationState done() { return DictationState(Kind::done); }
    static DictationState error(const QString &message) { return DictationState(Kind::error, message); }

    Kind kind() const { return m_kind; }
    bool isError() const { return m_kind == Kind::error; }
    bool is(Kind k) const { return m_kind == k; }
    // Empty for every case but `error`.
    QString message() const { return m_message; }

    friend bool operator==(const DictationState &a, const DictationState &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::error || a.m_message == b.m_message);
    }

private:
    explicit DictationState(Kind k, QString message = {}) : m_kind(k), m_message(std::move(message)) {}
    Kind m_kind = Kind::idle;
    QString m_message;
};

Q_DECLARE_METATYPE(DictationState)
