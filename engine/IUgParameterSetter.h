#pragma once
// What the engine's passes ask of a container's parameter setter ("KX Patch Parameter
// Setter"), whose class lives with the patch parameters. Build thread.
#include "foundation/HostControls.h"

class UPlug;
class IUgContainer;

class IUgParameterSetter {
public:
    // Moves the output plug (and what it drives) to the container's secondary setter, whose
    // values run one block later, after the patch automator.
    virtual void TransferConnectiontoSecondary(UPlug* plug) = 0;
    // A per-voice host control (Voice/Active, Voice/VirtualVoiceId) of a voice-control
    // container, delivered to `destination`.
    virtual void ConnectVoiceHostControl(IUgContainer* voiceControlContainer, HostControls hostControl,
                                         UPlug* destination) = 0;

protected:
    ~IUgParameterSetter() = default;
};
