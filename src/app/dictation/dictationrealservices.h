#pragma once

struct DictationFlowDependencies;

// Fills every empty member of `dependencies` that the dictation pipeline
// provides itself with the real service: the history file, the microphone and
// the live capture, the audio cache, the clock, the quit's cancellation, the
// transcription and the refiners (which watch it), the settings store and
// the transcript folder. The desktop-facing services (key, paste, overlay,
// sound) are made by the application shell.
void completeDictationPipelineDependencies(DictationFlowDependencies &dependencies);
