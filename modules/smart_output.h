#pragma once
// smart_output: an audio output driven by events. A module sets a new target and the output
// moves to it at once (curve 0), along a straight line (curve 1) or along an S-curve (curve 2,
// 3x^2 - 2x^3) over a number of samples; it tells the connected modules when it starts
// streaming and when it has settled, and then writes the settled value for one more block so
// that every buffer downstream holds it. The owning module renders it from its process
// function and may sleep once no output is moving or filling.
//
// Used by the MIDI-to-voltage modules, the panel controls, the float-to-volts converter and
// the clocked logic modules.
//
// The S-curve is stepped with forward differences (three additions per sample); the last
// sample of every move is the target itself, so rounding never leaves it off by a bit. A
// target that is NaN or infinite is ignored: the output keeps its last value, as a control
// left where it was.
//
// Audio thread, but Attach and Jump (Open, build thread).
#include <cstdint>

namespace kx::engine {
class UPlug;
}

namespace kx::modules {

class smart_output {
public:
    enum Curve : int32_t { kJump = 0, kLinear = 1, kCubic = 2 };

    smart_output() = default;
    smart_output(int32_t curve, int32_t samples) noexcept : curve_(curve), samples_(samples) {}

    // Binds the output plug (an audio output of the owning module).
    void Attach(engine::UPlug* plug) noexcept { plug_ = plug; }
    void SetCurve(int32_t curve) noexcept { curve_ = curve; }
    void SetTransitionSamples(int32_t samples) noexcept { samples_ = samples; }
    int32_t TransitionSamples() const noexcept { return samples_; }

    // Makes the output show `value` from the next processed sample, even when it already
    // rests there: that sample announces a single change and a block of the value follows.
    // Modules call it from Open, so their output starts defined and announced. A non-finite
    // value shows the last one again.
    void Jump(float value) noexcept;

    // Starts a move to `target` over `samples` samples (the configured curve; a jump when
    // samples < 1) from the next processed sample; `clock` is that sample's time. Nothing
    // happens when the output rests on the target already, or when the target is not finite.
    void Set(int64_t clock, float target, int32_t samples) noexcept;
    // The same over the configured transition length.
    void Set(int64_t clock, float target) noexcept { Set(clock, target, samples_); }

    // Writes samples start .. start + count - 1 of the current block. Clears canSleep while
    // the output moves or still fills.
    void Process(int start, int count, bool& canSleep) noexcept;

    // The settled value is written for one more block from now.
    void RefillBlock() noexcept;
    // A voice taken into use again: an output that was still filling fills one more block.
    void Resume() noexcept
    {
        if (fillCountdown_ > 0)
            RefillBlock();
    }

    float Value() const noexcept { return value_; }
    float Target() const noexcept { return target_; }
    bool IsMoving() const noexcept { return !static_; }
    bool IsFilling() const noexcept { return fillCountdown_ > 0; }
    engine::UPlug* Plug() const noexcept { return plug_; }

private:
    int blockSize() const noexcept;

    engine::UPlug* plug_ = nullptr;
    float value_ = 0.0f;
    float next_ = 0.0f;
    float target_ = 0.0f;
    float d1_ = 0.0f;
    float d2_ = 0.0f;
    float d3_ = 0.0f;
    int32_t curve_ = kLinear;
    int32_t samples_ = 4;
    int32_t fillCountdown_ = 0;
    int32_t remaining_ = 0;
    bool static_ = true;
};

} // namespace kx::modules
