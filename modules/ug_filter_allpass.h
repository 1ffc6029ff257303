#pragma once
// "All Pass": a second-order all-pass (unit magnitude at every frequency, a phase turn
// around the cutoff) whose bandwidth follows "Resonance". A settled filter sleeps; a
// non-finite state is reset at the end of the block that made it.
#include <cstdint>

#include "modules/ug_filter_base.h"

namespace kx::modules {

class ug_filter_allpass : public ug_filter_base {
public:
    static ug_base* CreateObject() { return new ug_filter_allpass; }
    ug_base* Create() override { return new ug_filter_allpass; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // The coefficients c1, c2 of a pitch and a resonance value.
    void freq_change(float pitch, float resonance, float& c1, float& c2) const noexcept;

private:
    bool OverflowCheck(bool periodic) noexcept override;
    // The coefficients per sample (Moving) or fixed.
    template <bool Moving>
    void process(int start, int count) noexcept;
    void sub_process_moving(int start, int count) noexcept;
    void sub_process_fixed(int start, int count) noexcept;
    void sub_process_static(int start, int count) noexcept;

    float* signal_ = nullptr;
    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* output_ = nullptr;
    const float* tableA_ = nullptr;  // exp(-2 pi x)
    const float* tableB_ = nullptr;  // 2 cos(2 pi x)
    float c1_ = 0.0f;
    float c2_ = 0.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

} // namespace kx::modules
