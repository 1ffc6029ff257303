#pragma once
// ug_generic_1_1: the base of the one-input, one-output signal modules ("Rectifier", "Ceil",
// "Floor", the denormal detector and cleaner, and the NOT gate). The derived class supplies
// the per-sample operation as sub_process; the base passes the input's state on to the
// output and, while the input is static, runs sub_process for one block and then sleeps.
#include "engine/ug_base.h"

namespace kx::modules {

class ug_generic_1_1 : public engine::ug_base {
public:
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // The operation over the samples start .. start + count - 1. Audio thread.
    virtual void sub_process(int start, int count) noexcept = 0;

protected:
    void process_static(int start, int count) noexcept;

    float* input_ = nullptr;
    float* output_ = nullptr;
};

// "Rectifier": the absolute value (sign bit cleared).
class ug_rectifier final : public ug_generic_1_1 {
public:
    static engine::ug_base* CreateObject() { return new ug_rectifier; }
    engine::ug_base* Create() override { return new ug_rectifier; }
    void sub_process(int start, int count) noexcept override;
};

// "Denormal Detector": 5 V while the input's magnitude bits lie in 1 .. 0xfffff, else 0.
class ug_denormal_detect final : public ug_generic_1_1 {
public:
    static engine::ug_base* CreateObject() { return new ug_denormal_detect; }
    engine::ug_base* Create() override { return new ug_denormal_detect; }
    void sub_process(int start, int count) noexcept override;
};

// "Denormal Cleaner": the input, or 0 where (bits & 0x7ff00000) is 0.
class ug_denormal_stop final : public ug_generic_1_1 {
public:
    static engine::ug_base* CreateObject() { return new ug_denormal_stop; }
    engine::ug_base* Create() override { return new ug_denormal_stop; }
    void sub_process(int start, int count) noexcept override;
};

// "Ceil": the next whole volt above (a whole volt goes up one: 3 V gives 4 V, 0 V gives 1 V).
class ug_math_ceil final : public ug_generic_1_1 {
public:
    static engine::ug_base* CreateObject() { return new ug_math_ceil; }
    engine::ug_base* Create() override { return new ug_math_ceil; }
    void sub_process(int start, int count) noexcept override;
};

// "Floor": the whole volt at or below.
class ug_math_floor final : public ug_generic_1_1 {
public:
    static engine::ug_base* CreateObject() { return new ug_math_floor; }
    engine::ug_base* Create() override { return new ug_math_floor; }
    void sub_process(int start, int count) noexcept override;
};

// The operations on one sample (signal units), for the modules above.
float ceilVolts(float x) noexcept;
float floorVolts(float x) noexcept;
float detectDenormal(float x) noexcept;
float cleanDenormal(float x) noexcept;

} // namespace kx::modules
