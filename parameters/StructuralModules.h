#pragma once
// The modules the engine inserts by id (adders, voice monitor and splitter, voice mute,
// latency adjusters, DAW sample rate, default setter, container I/O stub) register
// themselves from static initialisers. kx_parameters is a static library, so a binary keeps
// those files only when something refers to them: whoever builds an engine calls
// linkStructuralModules() once (it does nothing at run time).

namespace kx::parameters {

void linkStructuralModules();

// One anchor per module file, called by linkStructuralModules.
void linkAdderModules();
void linkPolyToMonoModules();
void linkVoiceMonitorModules();
void linkVoiceMuteModule();
void linkLatencyAdjustModules();
void linkSystemModules();

} // namespace kx::parameters
