#pragma once
// "KX CPU Meter": a GUI-only module that draws a level bar rising from the bottom of its
// rectangle (green, red when over full scale) and a number, redrawn every 20 ms. Nothing in
// the system feeds it a level yet: it shows an empty bar and 0.0. The level decays by 0.011
// per drawing pass.
//
// UI thread only.
#include "sdk/gui/MpGuiBase2.h"
#include "sdk/gui/TimerManager.h"

namespace kx::modules {

class CpuMeterGui : public kxmp_gui::MpGuiGfxBase, public kx_sdk_timers::TimerClient {
public:
    static constexpr int kRedrawPeriodMs = 20;

    // The registered factory: a meter with its redraw timer running, one reference for the
    // caller.
    static kxmp::IMpUnknown* create();

    // Asks the host to redraw the module; keeps the timer running.
    bool OnTimer() override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;

    // A level source (none yet) sets it: 1.0 fills the bar, above it the bar turns red.
    void setLevel(float level) noexcept { level_ = level; }
    float level() const noexcept { return level_; }

private:
    float level_ = 0.0f;
};

} // namespace kx::modules
