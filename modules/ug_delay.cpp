// "Delay" and "Delay2": a delay line of up to 10 s with a modulated read position and
// feedback from the previous output sample. They differ only in the modulation range
// ("Delay": -5 V no delay, +5 V the full delay; "Delay2": 0 V and 10 V) and the default time.
//
// The ring holds N = D + 1 samples plus a copy of slot 0 after the last slot, so the
// interpolating read never wraps between its two taps. A read at distance d behind the write
// index gives a delay of N - d samples: d = 1 is the full delay D, d = N none at all.
//
// The per-sample loop is one of eight instances of subProcess, chosen when an input changes:
// modulation read per sample or once per span, linear interpolation or none, feedback read
// per sample or once per span. While the input is static a wrapper lets the line run out and
// puts the module to sleep once its output has been silent for D plus one block.
//
// A sample written to the line that is not finite (a NaN or infinite input or feedback, or
// feedback grown past the float range) becomes 0 at the end of the span that wrote it: the
// line would otherwise give it back for ever, even with the feedback at 0 (0 x NaN is NaN).
// Within that span it may still come round (a line shorter than the span); the check runs
// once a span, over what the span wrote, not in the sample loop.
//
// Memory: the ring is sized at open for the longest line, 10 s (1.9 MB at 48 kHz per
// instance). A patch's delay time arrives as an event after open, on the audio thread, and a
// delay-time change clears and resizes the line within that ring without allocating.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/ug_base.h"
#include "foundation/FiniteSamples.h"
#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr float kMaxDelaySeconds = 10.0f;

class ug_delay : public ug_base {
public:
    ug_delay() : ug_delay(0.5f, 0.25f) {}
    static ug_base* CreateObject() { return new ug_delay; }
    ug_base* Create() override { return new ug_delay; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        const bool delay2 = offset_ == 1.0f;
        ListPin(list, nullptr, L"Signal In", DR_IN, DT_FSAMPLE, L"", L"", 0x200, L"", &input_);
        ListPin(list, nullptr, L"Modulation", DR_IN, DT_FSAMPLE, delay2 ? L"10" : L"5",
                delay2 ? L"10,0,10,0" : L"5,-5,5,-5", 1,
                delay2 ? L"Varies the delay time dynamically ( 0 to 10V )" : L"Varies the delay time dynamically ( -5V to +5V )",
                &modulation_);
        ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
        ListPin(list, &delaySeconds_, L"Delay Time (secs)", DR_IN, DT_FLOAT, delay2 ? L"1.0" : L"0.25", L"", 0x40000,
                L"Max delay time in Seconds. Limited to maximum 10s.", nullptr);
        ListPin(list, &interpolate_, L"Interpolate Output", DR_IN, DT_BOOL, L"0", L"", 0x40000,
                L"Provides smoother modulation of delay time, but increases CPU load", nullptr);
        ListPin(list, nullptr, L"Feedback", DR_IN, DT_FSAMPLE, L"0", L"10,0,10,0", 1, L"", &feedback_);
    }

    int Open() override
    {
        ug_base::Open();
        plugs[kSignalOut]->TransmitState(sampleClock, STATE_STREAMING);
        if (!ring_) {
            const float rate = getSampleRate();
            const size_t longest = static_cast<size_t>(std::max(1, truncToInt32(rate * kMaxDelaySeconds)));
            ring_.reset(new float[longest + 2]);
            capacity_ = longest + 2;
            CreateBuffer();
        }
        return 0;
    }

    void onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept override
    {
        if (plug == plugs[kDelayTime]) {
            CreateBuffer();
            return;
        }
        const ug_process_function chosen = choose();
        if (plug == plugs[kSignalIn]) {
            staticOutputCountdown = delaySamples_ + blockSize();
            plugs[kSignalOut]->TransmitState(time, STATE_STREAMING);
        }
        if (plugs[kSignalIn]->state == STATE_STREAMING) {
            SetSubProcess(chosen);
        } else {
            saved_ = chosen;
            SetSubProcess(&ug_delay::process_run_out);
        }
    }

protected:
    ug_delay(float modulationOffset, float defaultSeconds) : delaySeconds_(defaultSeconds), offset_(modulationOffset) {}

private:
    enum Plug { kSignalIn = 0, kModulation = 1, kSignalOut = 2, kDelayTime = 3, kInterpolate = 4, kFeedback = 5 };

    int blockSize() const noexcept { return audioMaster ? audioMaster->BlockSize() : 0; }

    // A new, cleared line for the delay time, within the ring. A non-finite time is refused:
    // the line stays. Audio thread (pin events) and open.
    void CreateBuffer() noexcept
    {
        if (!std::isfinite(delaySeconds_))
            return;
        const float rate = getSampleRate();
        const int32_t longest = std::max(1, truncToInt32(rate * kMaxDelaySeconds));
        int32_t d = truncToRange(rate * delaySeconds_, 1, longest);
        if (capacity_ < 3)
            return;
        d = std::min(d, static_cast<int32_t>(capacity_) - 2);  // the ring was sized at open for this rate
        delaySamples_ = d;
        ringLength_ = d + 1;
        std::fill_n(ring_.get(), static_cast<size_t>(d) + 2, 0.0f);
        writeIndex_ = 0;
        lastOut_ = 0.0f;
        staticOutputCountdown = d + blockSize();
    }

    ug_process_function choose() const noexcept
    {
        const bool changing = plugs[kModulation]->state == STATE_STREAMING;
        const bool modulated = plugs[kFeedback]->state == STATE_STREAMING;
        if (interpolate_) {
            if (changing)
                return modulated ? fn<true, true, true>() : fn<true, true, false>();
            return modulated ? fn<false, true, true>() : fn<false, true, false>();
        }
        if (changing)
            return modulated ? fn<true, false, true>() : fn<true, false, false>();
        return modulated ? fn<false, false, true>() : fn<false, false, false>();
    }

    template <bool kModulationChanging, bool kInterpolateLinear, bool kFeedbackModulated>
    static ug_process_function fn() noexcept
    {
        void (ug_delay::*f)(int, int) = &ug_delay::subProcess<kModulationChanging, kInterpolateLinear, kFeedbackModulated>;
        return static_cast<ug_process_function>(f);
    }

    // The read position for modulation m (signal units): N - D + (offset - m) D, kept in
    // [0, N]. A non-finite m is refused: the last position holds.
    float position(float m, float last) const noexcept
    {
        if (!std::isfinite(m))
            return last;
        const float d = static_cast<float>(delaySamples_);
        const float pos = static_cast<float>(ringLength_ - delaySamples_) + (offset_ - m) * d;
        return std::clamp(pos, 0.0f, static_cast<float>(ringLength_));
    }

    // Distance behind the write index (1 .. N) and, interpolating, the fraction towards the
    // next slot.
    template <bool kInterpolateLinear>
    void locate(float pos, int32_t& d, float& fraction) const noexcept
    {
        d = static_cast<int32_t>(pos);  // pos lies in [0, N]
        fraction = 0.0f;
        if (d <= 0) {
            d = 1;
        } else if (d >= ringLength_) {
            d = ringLength_;
        } else if constexpr (kInterpolateLinear) {
            fraction = pos - static_cast<float>(d);
        }
    }

    template <bool kModulationChanging, bool kInterpolateLinear, bool kFeedbackModulated>
    void subProcess(int start, int count) noexcept
    {
        float* ring = ring_.get();
        const int32_t n = ringLength_;
        const float* in = input_ + start;
        const float* mod = modulation_ + start;
        const float* fb = feedback_ + start;
        float* out = output_ + start;
        int32_t w = writeIndex_;
        float y = lastOut_;
        float pos = position(mod[0], lastPosition_);
        float g = fb[0];
        int32_t d = 1;
        float fraction = 0.0f;
        locate<kInterpolateLinear>(pos, d, fraction);
        for (int i = 0; i < count; ++i) {
            if constexpr (kFeedbackModulated)
                g = fb[i];
            if constexpr (kModulationChanging) {
                pos = position(mod[i], pos);
                locate<kInterpolateLinear>(pos, d, fraction);
            }
            const float e = y * g + in[i];
            ring[w] = e;
            if (w == 0)
                ring[n] = e;
            int32_t r = w + d;
            if (r >= n)
                r -= n;
            if constexpr (kInterpolateLinear)
                y = ring[r] + fraction * (ring[r + 1] - ring[r]);
            else
                y = ring[r];
            out[i] = y;
            if (++w == n)
                w = 0;
        }
        clearNonFinite(writeIndex_, count);
        writeIndex_ = w;
        lastOut_ = finiteOr(y);  // also an interpolation between huge samples that overflowed
        lastPosition_ = pos;
    }

    // The `count` slots written from slot `from` on (wrapping at N), and the copy of slot 0.
    void clearNonFinite(int32_t from, int count) noexcept
    {
        float* ring = ring_.get();
        const int32_t n = ringLength_;
        if (count >= n) {
            foundation::replaceNonFinite(ring, n + 1);
            return;
        }
        const int32_t first = std::min(count, n - from);
        foundation::replaceNonFinite(ring + from, first);
        foundation::replaceNonFinite(ring, count - first);
        foundation::replaceNonFinite(ring + n, 1);
    }

    // Static input: the line runs out; once the output has been exactly 0 for D plus a block
    // the module sleeps.
    void process_run_out(int start, int count) noexcept
    {
        (this->*saved_)(start, count);
        const float* out = output_ + start;
        for (int i = 0; i < count; ++i)
            if (!(out[i] == 0.0f)) {  // NaN counts as sound
                staticOutputCountdown = delaySamples_ + blockSize();
                return;
            }
        if (countDownStaticOutput(count))
            plugs[kSignalOut]->TransmitState(sampleClock + count, STATE_ONE_CHANGE);
    }

    float* input_ = nullptr;
    float* modulation_ = nullptr;
    float* output_ = nullptr;
    float* feedback_ = nullptr;
    float delaySeconds_;
    bool interpolate_ = false;
    const float offset_;

    std::unique_ptr<float[]> ring_;
    size_t capacity_ = 0;
    int32_t delaySamples_ = 1;
    int32_t ringLength_ = 2;
    int32_t writeIndex_ = 0;
    float lastOut_ = 0.0f;
    float lastPosition_ = 1.0f;
    ug_process_function saved_ = &ug_base::process_nothing;
};

class ug_delay2 final : public ug_delay {
public:
    ug_delay2() : ug_delay(1.0f, 1.0f) {}
    static ug_base* CreateObject() { return new ug_delay2; }
    ug_base* Create() override { return new ug_delay2; }
};

const bool registered[] = {
    registerNumbered(L"Delay", 417, 32829, &ug_delay::CreateObject, 0x100),
    registerNumbered(L"Delay2", 517, 317, &ug_delay2::CreateObject, 0x100),
};

} // namespace

KX_MODULE_LINK_KEEPER(ug_delay)

} // namespace kx::modules
