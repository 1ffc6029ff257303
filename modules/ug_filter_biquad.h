#pragma once
// "Moog Filter": a four-stage transistor-ladder low-pass (24 dB per octave) with resonance
// feedback from the last stage and a soft cubic limit on it. Coefficients come from the
// "Moog LP kp" and "Moog LP Scale" tables (0 to 10 V per octave) or their formula. A
// non-finite state is reset at the end of the block that made it, and a non-finite
// resonance counts as 0. Every 51 calls the filter checks whether its output has been
// constant for a block, and then sleeps.
#include <cstdint>

#include "modules/ug_filter_base.h"

namespace kx::modules {

class ug_filter_biquad : public ug_filter_base {
public:
    static ug_base* CreateObject() { return new ug_filter_biquad; }
    ug_base* Create() override { return new ug_filter_biquad; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    struct Coefficients {
        float k = 0.0f;
        float p = 0.0f;
        float feedback = 0.0f;
    };
    Coefficients freq_change(float pitch, float resonance) const noexcept;

private:
    bool OverflowCheck(bool) noexcept override { return false; }
    void StabilityCheck() noexcept;
    // Audio thread, after each block: a state that is not finite starts again from 0.
    void clearIfNotFinite() noexcept;
    float step(float in, const Coefficients& c) noexcept;
    void sub_process_moving(int start, int count) noexcept;
    void sub_process_fixed(int start, int count) noexcept;

    float* signal_ = nullptr;
    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* output_ = nullptr;
    float* boostCut_ = nullptr;  // listed for the patch; not read
    int16_t mode_ = 0;           // listed for the patch; not read
    const float* tableK_ = nullptr;
    const float* tableScale_ = nullptr;
    Coefficients fixed_;
    float x0_ = 0.0f;
    float y1_ = 0.0f;
    float y2_ = 0.0f;
    float y3_ = 0.0f;
    float y4_ = 0.0f;
    int checkCounter_ = 0;
};

} // namespace kx::modules
