#pragma once
// The host I/O modules ("VST Input", "VST Output") and the MIDI automators ("MIDI
// Automator", "MIDI Automator Output") register themselves from static initialisers.
// kx_parameters is a static library, so a binary keeps those files only when something
// refers to them: whoever builds an engine calls linkHostIoModules() once (it does nothing
// at run time).
#include <cstddef>

#include "engine/UPlug.h"

namespace kx::engine {
class ug_base;
}

namespace kx::parameters {

void linkHostIoModules();

// One anchor per module file, called by linkHostIoModules.
void linkVstInModule();
void linkVstOutModule();
void linkMidiAutomatorModules();

// Build thread. Adds one more plug of an auto-duplicating audio pin (its description by pin
// id from the module's type, else a bare plug of that direction), with its buffer set up.
kx::engine::UPlug* addDuplicateAudioPlug(kx::engine::ug_base& module, int pinId, kx::engine::EDirection direction);

// Audio thread. The host channel that the module's audio plug k uses: channel k, or the
// first channel for plugs beyond the host's count (inputs only: "VST Output" leaves its
// plugs beyond the count unconnected); null when the host has no channels.
template <class T>
T* hostChannelFor(T* const* buffers, int count, size_t k) noexcept
{
    if (!buffers || count <= 0)
        return nullptr;
    return k < static_cast<size_t>(count) ? buffers[k] : buffers[0];
}

} // namespace kx::parameters
