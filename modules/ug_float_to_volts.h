#pragma once
// "FloatToVolts": a control float (volts) to an audio signal (volts / 10), with no smoothing,
// a 4-sample ramp or a 1/32 s ramp ("Smooth (30ms)"). The engine also inserts it where a float
// output feeds an audio input. The value present at start-up arrives without a ramp.
#include <cstdint>

#include "engine/ug_base.h"
#include "modules/smart_output.h"

namespace kx::modules {

class ug_float_to_volts : public engine::ug_base {
public:
    enum Smoothing : int16_t { kNone = 0, kFast = 1, kSmooth = 2 };

    static engine::ug_base* CreateObject() { return new ug_float_to_volts; }
    engine::ug_base* Create() override { return new ug_float_to_volts; }
    void assignPlugVariable(int pinId, engine::UPlug* plug) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    void Resume() noexcept override;

private:
    void sub_process(int start, int count) noexcept;

    smart_output out_{smart_output::kLinear, 4};
    float floatIn_ = 0.0f;
    int16_t smoothing_ = kSmooth;
};

} // namespace kx::modules
