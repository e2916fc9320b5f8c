/*
 * Maps each Studio destination to its raw id, localisation key and symbol name through one
 * constant table. Lookups by destination index the table directly by the enumerator's value, while
 * fromRawValue scans the rows in order and returns nothing when no raw string matches.
 */
#include "studio/studiodestination.h"

#include "settings/l10n/l10n.h"

namespace {

struct Row
{
    StudioDestination destination;
    const char *raw;
    L10n::Key title;
    const char *icon;
};

// The rows must stay in the enum's declaration order, because rowOf indexes by the enumerator's
// integer value: settings, the seventh case, reads rows[6].
constexpr Row rows[] = {
    {StudioDestination::commandCenter, "commandCenter", L10n::Key::routeCommandCenter, "command.circle"},
    {StudioDestination::profile, "profile", L10n::Key::routeProfile, "person.crop.circle"},
    {StudioDestination::dictationLive, "dictationLive", L10n::Key::routeDictationLive, "waveform.circle"},
    {StudioDestination::history, "history", L10n::Key::routeHistory, "clock.arrow.circlepath"},
    {StudioDestination::templates, "templates", L10n::Key::routeTemplates, "wand.and.stars"},
    {StudioDestination::health, "health", L10n::Key::routeHealth, "stethoscope"},
    {StudioDestination::settings, "settings", L10n::Key::routeSettings, "gearshape"},
};

const Row &rowOf(StudioDestination destination)
{
    return rows[static_cast<int>(destination)];
}

} // namespace

namespace StudioDestinations {

QString rawValue(StudioDestination destination)
{
    return QString::fromLatin1(rowOf(destination).raw);
}

std::optional<StudioDestination> fromRawValue(const QString &text)
{
    for (const Row &row : rows) {
        if (text == QLatin1String(row.raw))
            return row.destination;
    }
    return std::nullopt;
}

QString title(StudioDestination destination, AppLanguage language)
{
    return L10n::text(rowOf(destination).title, language);
}

QString icon(StudioDestination destination)
{
    return QString::fromLatin1(rowOf(destination).icon);
}

} // namespace StudioDestinations
