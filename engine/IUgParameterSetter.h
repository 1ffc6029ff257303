#pragma once
// What the container and the graph passes ask of the engine modules whose classes live
// with the patch parameters (parameter setter and watcher, patch automator, MIDI
// Automator Output). Build thread unless noted.
#include "foundation/HostControls.h"

namespace kx::engine {

class UPlug;
class IUgContainer;

// "KX Patch Parameter Setter".
class IUgParameterSetter {
public:
    // Moves the output plug (and what it drives) to the container's secondary setter, whose
    // values run one block later, after the patch automator.
    virtual void TransferConnectiontoSecondary(UPlug* plug) = 0;
    // A per-voice host control (Voice/Active, Voice/VirtualVoiceId) of a voice-control
    // container, delivered to `destination`.
    virtual void ConnectVoiceHostControl(IUgContainer* voiceControlContainer, kx::foundation::HostControls hostControl,
                                         UPlug* destination) = 0;
    // The module parameter (by module handle and parameter id) drives `destination`.
    virtual void ConnectParameter(int moduleHandle, int moduleParamId, UPlug* destination) = 0;

protected:
    ~IUgParameterSetter() = default;
};

// "KX Patch Parameter Watcher".
class IUgParameterWatcher {
public:
    virtual void CreatePlug(int hostControl, UPlug* source) = 0;
    virtual void CreateParameterPlug(int moduleHandle, int moduleParamId, UPlug* source) = 0;
    virtual void RemoveDuplicateConnections() = 0;

protected:
    ~IUgParameterWatcher() = default;
};

// The patch automator and the MIDI Automator Output: the MIDI channel they listen on
// (-1 all, 0-15). Audio thread.
class IUgMidiChannelTarget {
public:
    virtual void setMidiChannel(int channel) noexcept = 0;

protected:
    ~IUgMidiChannelTarget() = default;
};

} // namespace kx::engine
