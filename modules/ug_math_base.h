#pragma once
// ug_math_base: the base of the two-input arithmetic modules ("Subtract", "Multiply",
// "Divide", "Ring Modulator" / "Level Adj", "Quantiser").
//
// The derived class supplies the operation three times: both inputs streaming, only input 1
// streaming (input 2 read once per span), only input 2 streaming. While neither streams the
// output is computed once and held for one block, then the module sleeps. With the zero
// shortcut (the products) a static input of exactly 0 makes the output a static 0 whatever
// the other input does, so the module sleeps even when the other input streams.
#include "engine/ug_base.h"

namespace kx::modules {

class ug_math_base : public engine::ug_base {
public:
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    // Polyphonic only when both inputs carry per-voice signals.
    bool PPGetActiveFlag() override;

    // Audio thread.
    virtual void process_both_run(int start, int count) noexcept = 0;
    virtual void process_A_run(int start, int count) noexcept = 0;
    virtual void process_B_run(int start, int count) noexcept = 0;

protected:
    explicit ug_math_base(bool zeroShortcut) : zeroShortcut_(zeroShortcut) {}

    // The choice of process function from the inputs' states, and the output's state.
    void chooseProcess(int64_t time) noexcept;
    // A static 0: the output is held at 0 for a block, then the module sleeps.
    void chooseStaticZero(int64_t time) noexcept;
    void process_static(int start, int count) noexcept;
    void process_copy_A(int start, int count) noexcept;
    void process_copy_B(int start, int count) noexcept;

    // Pins in the order input 1, input 2, output; the derived class lists them.
    float* input1_ = nullptr;
    float* input2_ = nullptr;
    float* output_ = nullptr;

private:
    bool zeroShortcut_;
    bool forcedZero_ = false;
    bool staticComputed_ = false;
    float staticValue_ = 0.0f;
};

// A module of the family: the three loops over one operation on a sample pair.
template <class Op>
class ug_math_op : public ug_math_base {
public:
    void process_both_run(int start, int count) noexcept override
    {
        for (int i = start; i < start + count; ++i)
            output_[i] = Op::apply(input1_[i], input2_[i]);
    }
    void process_A_run(int start, int count) noexcept override
    {
        const float b = input2_[start];
        for (int i = start; i < start + count; ++i)
            output_[i] = Op::apply(input1_[i], b);
    }
    void process_B_run(int start, int count) noexcept override
    {
        const float a = input1_[start];
        for (int i = start; i < start + count; ++i)
            output_[i] = Op::apply(a, input2_[i]);
    }

protected:
    using ug_math_base::ug_math_base;
};

struct SubtractOp {
    static float apply(float a, float b) noexcept { return a - b; }
};
struct MultiplyVoltsOp {
    static float apply(float a, float b) noexcept { return 10.0f * a * b; }
};
struct DivideVoltsOp {
    static float apply(float a, float b) noexcept { return 0.1f * a / b; }
};
struct ProductOp {
    static float apply(float a, float b) noexcept { return a * b; }
};
// The nearest multiple of max(1e-9, step) to x, halves rounding up (signal units); NaN
// gives 0.
float quantise(float x, float step) noexcept;
struct QuantiseOp {
    static float apply(float x, float step) noexcept { return quantise(x, step); }
};

// "Subtract": input 1 - input 2.
class ug_math_sub final : public ug_math_op<SubtractOp> {
public:
    ug_math_sub() : ug_math_op(false) {}
    static engine::ug_base* CreateObject() { return new ug_math_sub; }
    engine::ug_base* Create() override { return new ug_math_sub; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
};

// "Multiply": volts times volts (2 V x 3 V = 6 V).
class ug_math_mult final : public ug_math_op<MultiplyVoltsOp> {
public:
    ug_math_mult() : ug_math_op(true) {}
    static engine::ug_base* CreateObject() { return new ug_math_mult; }
    engine::ug_base* Create() override { return new ug_math_mult; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
};

// "Divide": volts by volts (8 V / 2 V = 4 V). Division by 0 gives an infinite or NaN output.
// With only input 1 streaming it multiplies by 0.1 / input 2, worked out once per span.
class ug_math_div final : public ug_math_op<DivideVoltsOp> {
public:
    ug_math_div() : ug_math_op(false) {}
    static engine::ug_base* CreateObject() { return new ug_math_div; }
    engine::ug_base* Create() override { return new ug_math_div; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void process_A_run(int start, int count) noexcept override;
};

// "Ring Modulator" and "Level Adj": the plain product of the signals (5 V x 2 V = 1 V). A
// static input of exactly 10 V passes the other input through untouched.
class ug_multiplier final : public ug_math_op<ProductOp> {
public:
    ug_multiplier() : ug_math_op(true) {}
    static engine::ug_base* CreateObject() { return new ug_multiplier; }
    engine::ug_base* Create() override { return new ug_multiplier; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
};

// "Quantiser": the nearest multiple of the step (halves round up); a step at or below 0
// passes a streaming input through.
class ug_quantiser final : public ug_math_op<QuantiseOp> {
public:
    ug_quantiser() : ug_math_op(false) {}
    static engine::ug_base* CreateObject() { return new ug_quantiser; }
    engine::ug_base* Create() override { return new ug_quantiser; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
};

} // namespace kx::modules
