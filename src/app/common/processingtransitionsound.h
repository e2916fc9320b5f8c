#pragma once

#include <QString>

#include <array>
#include <optional>

// The looping cue played while a dictation is being processed. Persisted by its case name.
enum class ProcessingTransitionSound {
    none,
    funk,
    submarine,
    blow,
    morse,
    pop,
    bottle,
    frog,
    purr,
    sosumi,
    tink,
    hero,
    glass,
    basso,
    ping,
};

inline constexpr std::array<ProcessingTransitionSound, 15> processingTransitionSoundAllCases()
{
    using S = ProcessingTransitionSound;
    return { S::none, S::funk,   S::submarine, S::blow, S::morse, S::pop,   S::bottle, S::frog,
             S::purr, S::sosumi, S::tink,      S::hero, S::glass, S::basso, S::ping };
}

inline QString rawValue(ProcessingTransitionSound sound)
{
    using S = ProcessingTransitionSound;
    switch (sound) {
    case S::none: return QStringLiteral("none");
    case S::funk: return QStringLiteral("funk");
    case S::submarine: return QStringLiteral("submarine");
    case S::blow: return QStringLiteral("blow");
    case S::morse: return QStringLiteral("morse");
    case S::pop: return QStringLiteral("pop");
    case S::bottle: return QStringLiteral("bottle");
    case S::frog: return QStringLiteral("frog");
    case S::purr: return QStringLiteral("purr");
    case S::sosumi: return QStringLiteral("sosumi");
    case S::tink: return QStringLiteral("tink");
    case S::hero: return QStringLiteral("hero");
    case S::glass: return QStringLiteral("glass");
    case S::basso: return QStringLiteral("basso");
    case S::ping: return QStringLiteral("ping");
    }
    return QStringLiteral("hero");
}

// Exact, case-sensitive match; no trimming.
inline std::optional<ProcessingTransitionSound> processingTransitionSoundFromRawValue(const QString &text)
{
    for (ProcessingTransitionSound sound : processingTransitionSoundAllCases()) {
        if (rawValue(sound) == text)
            return sound;
    }
    return std::nullopt;
}

// Unlike language and appearance, no lower-casing: "Funk" is not a stored name.
inline ProcessingTransitionSound processingTransitionSoundFromRawValueOrDefault(const QString &text)
{
    return processingTransitionSoundFromRawValue(text).value_or(ProcessingTransitionSound::hero);
}

// The name of the cue sound to play ("Funk", "Hero", ...), nothing for `none`.
// A fixed table, not derived from the raw text at run time.
inline std::optional<QString> systemSoundName(ProcessingTransitionSound sound)
{
    using S = ProcessingTransitionSound;
    switch (sound) {
    case S::none: return std::nullopt;
    case S::funk: return QStringLiteral("Funk");
    case S::submarine: return QStringLiteral("Submarine");
    case S::blow: return QStringLiteral("Blow");
    case S::morse: return QStringLiteral("Morse");
    case S::pop: return QStringLiteral("Pop");
    case S::bottle: return QStringLiteral("Bottle");
    case S::frog: return QStringLiteral("Frog");
    case S::purr: return QStringLiteral("Purr");
    case S::sosumi: return QStringLiteral("Sosumi");
    case S::tink: return QStringLiteral("Tink");
    case S::hero: return QStringLiteral("Hero");
    case S::glass: return QStringLiteral("Glass");
    case S::basso: return QStringLiteral("Basso");
    case S::ping: return QStringLiteral("Ping");
    }
    return std::nullopt;
}
