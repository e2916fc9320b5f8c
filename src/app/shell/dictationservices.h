#pragma once

#include <functional>
#include <memory>

#include "common/appappearance.h"
#include "desktop/globalhotkeymanager.h"
#include "desktop/systempasteservice.h"

class DictationHotkey;
class DictationPaster;
struct DictationFlowDependencies;

// Fills every empty member of `dependencies` with the real service: the
// desktop-facing ones (global key, paste, overlay, transition sound) made
// here, the rest by the dictation pipeline itself.
void completeDictationFlowDependencies(DictationFlowDependencies &dependencies);

// The global key of the desktop. `manager`, when given, is set to the key's
// watch inside it, which tells when a press is heard; it lives as long as
// the returned object. `source` makes the watch's key source (default: the
// platform's).
std::unique_ptr<DictationHotkey> makeSystemDictationHotkey(GlobalHotkeyManager **manager = nullptr,
                                                           GlobalHotkeyManager::SourceFactory source = {});

// The paste into the focused application, on the paste service's timers; a
// benchmark or test may hand the service its own parts.
std::unique_ptr<DictationPaster> makeSystemDictationPaster(PasteServiceDependencies dependencies = {});

// The palette repaints every widget when the scheme in effect changes; for
// `system` it follows the desktop's preference.
void applyAppearanceToApplication(AppAppearance appearance);

class SettingsStore;
// Applies the stored appearance now and on every change, for as long as
// `settings` lives.
void followAppearance(SettingsStore &settings,
                      std::function<void(AppAppearance)> apply = applyAppearanceToApplication);
