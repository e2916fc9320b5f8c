#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct ActiveWindowInfo;

// The application that had the focus when a transcript was pasted, and when;
// and whether it got the text.
struct PasteTargetCapture
{
    QString appName;                 // trimmed; the "unknown target" text when there was none
    std::optional<QString> bundleID; // the application's desktop id, as reported
    QDateTime timestamp;             // taken before the desktop was asked

    enum class Outcome {
        // The application the keystroke went to asked for the text and was
        // served it, or the text went straight into a field of our own.
        read,
        // No keystroke went out: no keyboard to send it with, no key for it
        // in the layout, no field of ours had the focus (the text is then on
        // the clipboard for the user), or another program kept the clipboard.
        notSent,
        // Another program took the selection after the keystroke, before the
        // application asked for the text: it pasted that program's contents.
        taken,
        // Nobody asked for the text while the paste waited for it.
        unread,
    };
    // Nothing claims a paste until the application has read the text.
    Outcome outcome = Outcome::notSent;
    // When not sent: the transcript was left on the clipboard for the user to paste.
    bool textOnClipboard = false;

    // Only a text that was read went in: nobody may claim any other was
    // pasted. The history then names its target; any other outcome ends the
    // dictation as a failure that says where the text is.
    bool pasted() const { return outcome == Outcome::read; }

    friend bool operator==(const PasteTargetCapture &, const PasteTargetCapture &) = default;

    static PasteTargetCapture fromActiveWindow(const std::optional<ActiveWindowInfo> &window,
                                               const QDateTime &timestamp, const QString &fallbackName);
};
