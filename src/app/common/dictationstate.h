#pragma once

#include <QMetaType>
#include <QString>

// The state of the current dictation. Five plain cases; `idle`, which may
// carry a notice of why the key starts nothing now; `done`, which may carry
// a notice; and `error`, whose message it always carries. All are
// user-facing texts in the interface language.
class DictationState
{
public:
    enum class Kind { idle, recording, transcribing, optimizingQuality, refining, pasting, done, error };

    constexpr DictationState() = default;
    // `notice`: the key is not heard (its watch is reconnecting), so only
    // the Studio's buttons start a dictation.
    static DictationState idle(const QString &notice = {}) { return DictationState(Kind::idle, notice); }
    static DictationState recording() { return DictationState(Kind::recording); }
    static DictationState transcribing() { return DictationState(Kind::transcribing); }
    static DictationState optimizingQuality() { return DictationState(Kind::optimizingQuality); }
    static DictationState refining() { return DictationState(Kind::refining); }
    static DictationState pasting() { return DictationState(Kind::pasting); }
    // `notice`: what the user should know of a dictation that was still
    // handled (its recording was cut short); shown as an error's message is.
    static DictationState done(const QString &notice = {}) { return DictationState(Kind::done, notice); }
    static DictationState error(const QString &message) { return DictationState(Kind::error, message); }

    Kind kind() const { return m_kind; }
    bool isError() const { return m_kind == Kind::error; }
    bool is(Kind k) const { return m_kind == k; }
    // The error's text or the notice of `idle` or `done`; empty for every
    // other case.
    QString message() const { return m_message; }

    friend bool operator==(const DictationState &a, const DictationState &b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message;
    }

private:
    explicit DictationState(Kind k, QString message = {}) : m_kind(k), m_message(std::move(message)) {}
    Kind m_kind = Kind::idle;
    QString m_message;
};

Q_DECLARE_METATYPE(DictationState)
