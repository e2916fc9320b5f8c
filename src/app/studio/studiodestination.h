#pragma once

#include "common/applanguage.h"

#include <QString>

#include <array>
#include <optional>

// The seven pages of the Studio window, in the order of its sidebar. Never
// stored: the Studio opens on the command center at every launch.
enum class StudioDestination { commandCenter, profile, dictationLive, history, templates, health, settings };

namespace StudioDestinations {

inline constexpr std::array<StudioDestination, 7> allCases{
    StudioDestination::commandCenter, StudioDestination::profile, StudioDestination::dictationLive,
    StudioDestination::history,       StudioDestination::templates, StudioDestination::health,
    StudioDestination::settings,
};

// The case name, e.g. "dictationLive"; also the destination's id.
QString rawValue(StudioDestination destination);
// Exact and case-sensitive: "history" gives history, "History" nothing.
std::optional<StudioDestination> fromRawValue(const QString &text);
// The sidebar title in `language`.
QString title(StudioDestination destination, AppLanguage language);
// The symbol name of the sidebar row.
QString icon(StudioDestination destination);

} // namespace StudioDestinations
