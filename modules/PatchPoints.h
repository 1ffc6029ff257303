#pragma once
// "KX Patch Point in" and "KX Patch Point out": the sockets between which the user draws patch
// cables on the panel. The audio part of both, PatchPoint, passes its input to its output
// unchanged; the GUI parts are in PatchPointsGui. The module XML declares one patch point per
// module: on the input of "in", on the output of "out".
//
// Audio thread (construction anywhere). In its own namespace: the engine's module
// descriptions have a PatchPoint record of their own.
#include "sdk/MpPins.h"

namespace kx::modules {

class PatchPoint : public MpBase2 {
public:
    PatchPoint();
    int32_t open() override;
    void onSetPins() noexcept override;
    void subProcess(int32_t sampleFrames) noexcept;

private:
    AudioInPin input_;
    AudioOutPin output_;
};

} // namespace kx::modules
