#pragma once
// "ADSR": a gated envelope on a general segment engine. The engine (ug_envelope_base, with
// the per-segment plug tables of ug_envelope) runs linear segments, each heading for a
// target level at a rate set by a pin: a full-scale change takes 2^(V - 20/3) seconds at
// V volts (9.84 ms at 0 V, 10.08 s at 10 V). It holds at the sustain segment while the gate
// is high and goes to the release from the present level when the gate falls; a new rise
// after a release starts the attack from the present level. Edges of a streaming gate are
// sample-accurate; a settled envelope sleeps. A sustain or overall level that is NaN or
// infinite counts as 0 where the envelope keeps it (a streaming one passes to the output).
//
// Segment functions render part of a stretch and return how much; the runner advances the
// module's clock over what they wrote, so a segment change inside a stretch is announced at
// its own sample.
#include <cstdint>

#include "modules/ug_control.h"

namespace kx::modules {

// out[k] = value after k + 1 steps of `value += increment`, for k < count; `value` ends as
// the last. Bit for bit the serial sum; where a stretch of it stays inside one binary
// exponent range, each step there adds the same amount, so that stretch is written in
// closed form (no chain of dependent adds).
void linearRamp(float& value, float increment, float* out, int count) noexcept;

class ug_envelope_base : public ug_control {
public:
    int Open() override;
    void Resume() noexcept override;

    // Audio thread. The gate steps for a gate value (rising: start from the first segment
    // unless not released; falling: to the release).
    void OnGateChange(float gate) noexcept;
    virtual void ChooseSubProcess() noexcept = 0;
    virtual void next_segment() noexcept;

    // Seconds of a full-scale change (level 0 to 1.0) at a rate value (signal units).
    static double segmentSeconds(float rate) noexcept;

    using SegmentFunction = int (ug_envelope_base::*)(int start, int count) noexcept;
    static constexpr int kMaxSegments = 8;

    // Process functions.
    void sub_process(int start, int count) noexcept;
    void process_with_gate(int start, int count) noexcept;

    // Segment functions: render from start, at most count samples; return how many.
    int sub_process3(int start, int count) noexcept;   // static
    int sub_process4(int start, int count) noexcept;   // hold times a streaming overall level
    int sub_process5(int start, int count) noexcept;   // per-sample rate
    int sub_process5b(int start, int count) noexcept;  // ramp times a streaming overall level
    int sub_process6(int start, int count) noexcept;   // constant ramp
    int sub_process7(int start, int count) noexcept;   // idle
    int sub_process8(int start, int count) noexcept;   // moving target
    int sub_process9(int start, int count) noexcept;   // follow the level plug

protected:
    // Runs the segment functions over a stretch, advancing the clock as they go; a segment
    // function that finished its segment sets segmentEnded_ and the runner calls
    // next_segment at the sample after it.
    void runSegments(int start, int count) noexcept;
    void VoiceReset(engine::KestrixEvent*) noexcept;
    // The per-sample step of a rate value; a non-finite or zero time is an instant segment.
    float stepOf(float rate) const noexcept;
    bool isIdle() const noexcept { return slope_ == 0.0f && current_ >= lastIndex_; }
    void selectSegment(SegmentFunction f) noexcept { segment_ = f; }

    int16_t sustainIndex_ = 0;
    int16_t lastIndex_ = 0;
    int16_t current_ = 0;
    float slope_ = 0.0f;
    float level_ = 0.0f;
    float target_ = 0.0f;
    float overall_ = 1.0f;
    float outValue_ = 0.0f;
    float outIncrement_ = 0.0f;
    int32_t remaining_ = 0;
    bool lastGate_ = false;
    bool released_ = true;
    bool segmentEnded_ = false;
    engine::UPlug* outPlug_ = nullptr;
    engine::UPlug* gatePlug_ = nullptr;
    engine::UPlug* overallPlug_ = nullptr;
    // Per segment: the rate plug, the level plug (null: a constant target), the constant.
    engine::UPlug* ratePlug_[kMaxSegments] = {};
    engine::UPlug* levelPlug_[kMaxSegments] = {};
    float levelConstant_[kMaxSegments] = {};
    SegmentFunction segment_ = &ug_envelope_base::sub_process7;
};

class ug_envelope : public ug_envelope_base {
public:
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    void ChooseSubProcess() noexcept override;
};

class ug_adsr : public ug_envelope {
public:
    ug_adsr();
    static ug_base* CreateObject() { return new ug_adsr; }
    ug_base* Create() override { return new ug_adsr; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
};

} // namespace kx::modules
