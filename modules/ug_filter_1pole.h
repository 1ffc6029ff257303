#pragma once
// "1 Pole LP" and "1 Pole HP": a one-pole low-pass y = a y + (1 - a) x, with a =
// exp(-2 pi f / sr); the high-pass output is x - y. A static input lets the filter settle
// (y becomes the input) and sleep; a non-finite state is reset at the end of the block that
// made it.
#include <cstdint>

#include "modules/ug_filter_base.h"

namespace kx::modules {

class ug_filter_1pole : public ug_filter_base {
public:
    static ug_base* CreateObject() { return new ug_filter_1pole; }
    ug_base* Create() override { return new ug_filter_1pole; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // The coefficient a of a pitch value (table inside 0 to 10 V per octave, else exact).
    float coefficient(float pitch) const noexcept;

protected:
    explicit ug_filter_1pole(bool highPass = false) : highPass_(highPass) {}

private:
    bool OverflowCheck(bool) noexcept override { return false; }
    void OnFirstSample(engine::KestrixEvent*) noexcept;
    void StabilityCheck() noexcept;
    void sub_process_pitch(int start, int count) noexcept;
    void sub_process_fixed(int start, int count) noexcept;
    // The filter at its fixed coefficient over a span.
    void runFixed(int start, int count) noexcept;
    void sub_process_settling(int start, int count) noexcept;
    void sub_process_static(int start, int count) noexcept;

    const bool highPass_;
    float* signal_ = nullptr;
    float* pitch_ = nullptr;
    float* output_ = nullptr;
    const float* table_ = nullptr;
    float y_ = 0.0f;
    float a_ = 0.0f;
    int checkCounter_ = 0;
};

class ug_filter_1pole_hp : public ug_filter_1pole {
public:
    ug_filter_1pole_hp() : ug_filter_1pole(true) {}
    static ug_base* CreateObject() { return new ug_filter_1pole_hp; }
    ug_base* Create() override { return new ug_filter_1pole_hp; }
};

} // namespace kx::modules
