#pragma once

#include <memory>

class SettingsStore;
struct DictationFlowDependencies;

// Fills every empty member of `dependencies` with the real service.
void completeDictationFlowDependencies(DictationFlowDependencies &dependencies);

// The process's settings store on the user's preferences file.
std::unique_ptr<SettingsStore> makeDefaultSettingsStore();
