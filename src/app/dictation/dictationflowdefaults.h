#pragma once

#include <memory>

#include "systempasteservice.h"

class DictationPaster;
class SettingsStore;
struct DictationFlowDependencies;

// Fills every empty member of `dependencies` with the real service.
void completeDictationFlowDependencies(DictationFlowDependencies &dependencies);

// The process's settings store on the user's preferences file.
std::unique_ptr<SettingsStore> makeDefaultSettingsStore();

// The paste into the focused application, on the paste service's timers; a
// benchmark or test may hand the service its own parts.
std::unique_ptr<DictationPaster> makeSystemDictationPaster(PasteServiceDependencies dependencies = {});
