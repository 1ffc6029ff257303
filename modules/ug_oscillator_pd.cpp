// "Phase Dist Osc": a phase-distortion oscillator. The linear phase m of each cycle is bent
// through a piecewise-linear curve whose breakpoints move with "Modulation Depth", and the
// bent phase reads a cosine table; the three resonance shapes instead window a cosine whose
// frequency rises with the depth. "Wave1" and "Wave2" alternate cycle by cycle ("None": Wave1
// every cycle). A 3.5 Hz one-pole tracker takes the DC off the output.
//
// The phase increment is worked out in double: a pitch whose increment would reach the
// table's upper bound (0.445 of the sample rate), or that is not a number, gives silence
// rather than a wrapped, aliased tone; so does 120 V and above, which the plain formula
// would have rested at 0 Hz. Bent phases beyond one cycle (Dbl Sine, the resonance
// shapes) are reduced modulo 2^32 in 64-bit integers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/SharedLookupTables.h"
#include "modules/ModuleRegistration.h"
#include "modules/ug_oscillator2.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr uint32_t kOverloadBound = ug_oscillator2::kFundamentalOnlyLimit;  // 1913190429
constexpr double kTwoTo32 = 4294967296.0;
constexpr float kMaxDepth = 0.97f;

// A breakpoint: input phase x at zero depth, output phase y, and d: the breakpoint's
// movement per unit of depth (plain shapes) or the window value (resonance shapes).
struct ShapePoint {
    float x;
    float y;
    float d;
};

struct Shape {
    int count;
    bool resonance;
    ShapePoint points[6];
};

// By the value of "Wave1" / "Wave2" (None is -1).
constexpr Shape kShapes[] = {
    {3, false, {{0, 0, 0}, {0.5f, 0.5f, -0.5f}, {1, 1, 0}}},                                           // Saw
    {6, false, {{0, 0, 0}, {0, 0, 0.25f}, {0.5f, 0.5f, -0.25f}, {0.5f, 0.5f, 0.25f}, {1, 1, -0.25f}, {1, 1, 0}}},  // Square
    {4, false, {{0, 0, 0}, {0, 0, 0.5f}, {1, 1, -0.5f}, {1, 1, 0}}},                                   // Pulse
    {3, false, {{0, 0, 0}, {0.5f, 1, -0.5f}, {1, 2, 0}}},                                              // Dbl Sine
    {4, false, {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, -0.5f}, {1, 1, 0}}},                                // Saw-Pulse
    {2, true, {{0, 0, 1}, {1, 1, 0}}},                                                                 // Reso1
    {3, true, {{0, 0, 0}, {0.5f, 0.5f, 1}, {1, 1, 0}}},                                                // Reso2
    {3, true, {{0, 0, 1}, {0.5f, 0.5f, 1}, {1, 1, 0}}},                                                // Reso3
};
constexpr int kShapeCount = 8;
constexpr int kDblSine = 3;

// A phase given as a fraction of a cycle (any non-negative size) as a 32-bit phase, whole
// cycles dropped.
uint32_t wrappedPhase(double cycles) noexcept
{
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(cycles * kTwoTo32)));
}

class ug_oscillator_pd final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_oscillator_pd; }
    ug_base* Create() override { return new ug_oscillator_pd; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 1, L"1 Volt per Octave, 5V = Middle A", &pitch_);
        ListPin(list, nullptr, L"Modulation Depth", DR_IN, DT_FSAMPLE, L"5", L"", 1,
                L"Controls Waveshape distortion. 0 to 10 Volts = 0 to 100%", &depth_);
        ListPin(list, nullptr, L"Audio Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
        ListPin(list, &wave1_, L"Wave1", DR_IN, DT_ENUM, L"0", L"Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3", 1,
                L"Selects different wave shapes", nullptr);
        ListPin(list, &wave2_, L"Wave2", DR_IN, DT_ENUM, L"0", L"None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3",
                1, L"Selects different wave shapes", nullptr);
        ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", 0x40000,
                L"Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
    }

    int Open() override
    {
        const float rate = getSampleRate();
        ug_oscillator2::InitPitchTable(static_cast<int>(rate), AudioMaster2());
        if (cosine_.empty())
            ug_oscillator2::FillWaveTable(-1, cosine_, ug_oscillator2::kCosineKind, true);
        ug_base::Open();
        fixedIncrement_ = 0;
        samples_ = !cosine_.empty() && cosine_[0].table ? ug_oscillator2::tableSamples(cosine_[0].table) : nullptr;
        FillSegmentTable();
        dcCoefficient_ = 2.0f * std::sin(21.99115f / rate);
        ChooseProcessFunction();
        plugs[kAudioOut]->TransmitState(sampleClock, STATE_STREAMING);
        return 0;
    }

    void onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept override
    {
        if ((plug == plugs[kPitch] || plug == plugs[kFreqScale]) && plugs[kPitch]->state != STATE_STREAMING) {
            uint32_t increment = 0;
            overload_ = !incrementOf(plugs[kPitch]->getValue(), increment);
            fixedIncrement_ = overload_ ? 0 : increment;
        }
        if (plug == plugs[kWave1] || plug == plugs[kWave2])
            FillSegmentTable();
        ChooseProcessFunction();
    }

private:
    enum Plug { kPitch = 0, kDepth = 1, kAudioOut = 2, kWave1 = 3, kWave2 = 4, kFreqScale = 5 };

    // The increment of a pitch sample; false (silence) when it would reach the overload
    // bound or is not a number. Below -110 V the increment is 0: the phase rests.
    bool incrementOf(float pitch, uint32_t& increment) const noexcept
    {
        const double rate = getSampleRate();
        double hz = 0.0;
        if (std::isnan(pitch))
            return false;
        if (freqScale_ == 1) {
            hz = std::clamp(static_cast<double>(pitch) * 10000.0, 0.0, rate * 0.5);
        } else if (!(pitch < 12.0f)) {
            return false;  // 120 V and up (infinity too) is far above the bound, not a rest at 0 Hz
        } else if (pitch > -11.0f) {
            hz = 440.0 * std::exp2(static_cast<double>(pitch) * 10.0 - 5.0);
        }
        const double x = hz * kTwoTo32 / rate + 0.5;
        if (!(x < kOverloadBound))
            return false;
        increment = static_cast<uint32_t>(x);
        return true;
    }

    void FillSegmentTable() noexcept
    {
        point_ = 0;
        slot_ = 0;
        slotCount_ = 0;
        int n = 0;
        const auto add = [&](int wave) {
            const Shape& shape = kShapes[wave];
            slotFirst_[slotCount_] = n;
            slotLast_[slotCount_] = n + shape.count - 1;
            slotResonance_[slotCount_] = shape.resonance;
            ++slotCount_;
            for (int k = 0; k < shape.count; ++k) {
                ShapePoint p = shape.points[k];
                if (wave != kDblSine)
                    p.y = p.x;
                points_[n++] = p;
            }
        };
        add(std::clamp<int>(wave1_, 0, kShapeCount - 1));
        if (wave2_ >= 0 && wave2_ < kShapeCount)
            add(wave2_);
        point_ = slotFirst_[0];
    }

    void ChooseProcessFunction() noexcept
    {
        const bool streams = plugs[kPitch]->state == STATE_STREAMING;
        if (overload_ || !samples_)
            SetSubProcess(streams ? &ug_oscillator_pd::sub_process_overload_pitch : &ug_oscillator_pd::sub_process_overload);
        else
            SetSubProcess(streams ? &ug_oscillator_pd::sub_process : &ug_oscillator_pd::sub_process_fp);
    }

    // One sample of the current slot at linear phase `phase` and depth f.
    float shapeSample(uint32_t phase, float f) noexcept
    {
        const uint32_t top = phase & ~0x1FFu;  // the phase as the table resolves it: 23 bits
        const float m = static_cast<float>(top >> 9) * (1.0f / 8388608.0f);
        const int first = slotFirst_[slot_];
        const int last = slotLast_[slot_];
        int i = std::clamp(point_, first, last - 1);
        if (slotResonance_[slot_]) {
            while (i + 1 < last && m >= points_[i + 1].x)
                ++i;
            while (i > first && m < points_[i].x)
                --i;
            point_ = i;
            const ShapePoint& a = points_[i];
            const ShapePoint& b = points_[i + 1];
            const float w = a.d + (m - a.x) * (b.d - a.d) / (b.x - a.x);
            const float wave = ug_oscillator2::readTable(samples_, wrappedPhase(static_cast<double>(top) / kTwoTo32 *
                                                                                (10.0 * static_cast<double>(f) + 1.0)));
            return 0.5f - 0.5f * w + w * wave;
        }
        const auto X = [&](int k) { return points_[k].x + points_[k].d * f; };
        while (i + 1 < last && m >= X(i + 1))
            ++i;
        while (i > first && m < X(i))
            --i;
        point_ = i;
        const float x0 = X(i);
        const float p = points_[i].y + (m - x0) * (points_[i + 1].y - points_[i].y) / (X(i + 1) - x0);
        return ug_oscillator2::readTable(samples_, wrappedPhase(static_cast<double>(p)));
    }

    template <bool kPitchStreams>
    void render(int start, int count) noexcept
    {
        uint32_t phase = phase_;
        uint32_t increment = fixedIncrement_;
        float dc = dc_;
        for (int i = start; i < start + count; ++i) {
            if constexpr (kPitchStreams) {
                if (!incrementOf(pitch_[i], increment)) {
                    // Too high from here: silence, and the overload process from the next span.
                    overload_ = true;
                    ChooseProcessFunction();
                    std::fill(output_ + i, output_ + start + count, 0.0f);
                    break;
                }
            }
            const float depth = depth_[i];
            const float f = depth > 0.0f ? std::min(depth, kMaxDepth) : 0.0f;  // NaN as 0
            const float a = shapeSample(phase, f);
            output_[i] = a - dc;
            dc -= (dc - a) * dcCoefficient_;
            const uint32_t before = phase;
            phase += increment;
            if (phase < before) {  // a new cycle: the next shape
                slot_ = slot_ + 1 < slotCount_ ? slot_ + 1 : 0;
                point_ = slotFirst_[slot_];
            }
        }
        phase_ = phase;
        dc_ = dc;
    }

    void sub_process(int start, int count) noexcept { render<true>(start, count); }
    void sub_process_fp(int start, int count) noexcept { render<false>(start, count); }

    void sub_process_overload(int start, int count) noexcept { std::fill_n(output_ + start, count, 0.0f); }

    void sub_process_overload_pitch(int start, int count) noexcept
    {
        std::fill_n(output_ + start, count, 0.0f);
        uint32_t increment = 0;
        if (incrementOf(pitch_[start], increment)) {
            overload_ = false;
            ChooseProcessFunction();
        }
    }

    float* pitch_ = nullptr;
    float* depth_ = nullptr;
    float* output_ = nullptr;
    int16_t wave1_ = 0;
    int16_t wave2_ = 0;
    int16_t freqScale_ = 0;

    ShapePoint points_[12] = {};
    int slotFirst_[2] = {};  // each slot's points: first .. last
    int slotLast_[2] = {};
    bool slotResonance_[2] = {};
    int slotCount_ = 1;
    int point_ = 0;
    int slot_ = 0;
    uint32_t phase_ = 0;
    uint32_t fixedIncrement_ = 0;
    bool overload_ = false;
    std::vector<SharedOscWaveTable> cosine_;
    const float* samples_ = nullptr;
    float dc_ = 0.0f;
    float dcCoefficient_ = 0.0f;
};

const bool registered = registerNumbered(L"Phase Dist Osc", 32822, 32820, &ug_oscillator_pd::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_oscillator_pd)

} // namespace kx::modules
