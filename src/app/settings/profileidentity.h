#pragma once

#include <QString>

// The rules of the profile's identity that other parts of the app share: the
// display-name clean-up and the time stamps of profile and onboarding changes.
class ProfileIdentity
{
public:
    // The longest display name, in user-perceived characters.
    static constexpr int maximumDisplayNameLength = 40;

    // Trims white space and line breaks (NBSP, line and paragraph separators
    // included), turns every run of white space inside into one space, gives
    // "User" for what is left empty, and cuts to the first 40 user-perceived
    // characters (an accented letter or an emoji sequence is one). The cut is
    // not trimmed again, so the result may end in a space.
    static QString sanitizedDisplayName(const QString &name);

    // The current time in UTC as ISO 8601 with three fractional digits and
    // the zone written Z: "2026-03-04T05:06:07.089Z".
    static QString nowISO8601();

    // A new profile identifier: a random UUID, 36 upper-case characters.
    static QString newProfileID();

    // Whether a text is empty once white space and line breaks are trimmed.
    static bool isBlank(const QString &text);
    // The text without leading and trailing white space and line breaks.
    static QString trimmed(const QString &text);
};
