/*
 * Declares the text-refiner failure, which only its three factories can build because the
 * constructor is private. Through raise and clone, code holding it as a MurmoError can throw it
 * again or copy it without losing its kind or message.
 */
#pragma once

#include "core/murmoerror.h"

#include <QString>

// The failures of a text refiner; thrown only by OllamaRefiner.
class TextRefinerError : public MurmoError
{
public:
    enum class Kind { serviceUnavailable, refinementFailed, timeout };

    static TextRefinerError serviceUnavailable(const QString &message);
    static TextRefinerError refinementFailed(const QString &message);
    static TextRefinerError timeout();

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; } // empty for timeout

    QString description() const override;

    // Throws by value, so the thrown object is a TextRefinerError even when raise is called
    // through a MurmoError reference.
    void raise() const override { throw *this; }
    // Returns a heap copy; the caller owns it and must delete it.
    TextRefinerError *clone() const override { return new TextRefinerError(*this); }

private:
    TextRefinerError(Kind kind, const QString &message) : m_kind(kind), m_message(message) {}

    Kind m_kind;
    QString m_message;
};
