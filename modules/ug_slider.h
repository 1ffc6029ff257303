#pragma once
// "Slider": the DSP side of a panel slider, knob or button. The patch parameter's value (volts)
// arrives on "patchValue" and leaves as an audio signal that glides to each new value: over
// 1/32 s (1,378 samples at 44.1 kHz), over 4 samples for the button styles, and not at all for
// the value present at start-up. "Lo Value" and "Hi Value" are the editor's range only.
#include <cstdint>

#include "modules/PanelControlPins.h"
#include "modules/smart_output.h"
#include "modules/ug_control.h"

namespace kx::modules {

class ug_slider : public ug_control {
public:
    ug_slider();
    static ug_base* CreateObject() { return new ug_slider; }
    ug_base* Create() override { return new ug_slider; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    void Resume() noexcept override;

    // Samples a move takes: none at start-up (time <= 0), 4 for the button styles, else
    // trunc(sample rate) / 32.
    static int GlideSamples(int64_t time, int appearance, float sampleRate) noexcept;

private:
    void sub_process(int start, int count) noexcept;

    PanelControlPins midiPins_;
    smart_output out_{smart_output::kLinear, 4};
    float loValue_ = 0.0f;
    float hiValue_ = 10.0f;
    float patchValue_ = 0.0f;
    int16_t appearance_ = 1;
    bool showReadout_ = true;
    bool showTitle_ = true;
};

} // namespace kx::modules
