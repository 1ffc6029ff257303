// "Peak Follower": a level that follows the magnitude of the input, rising with the "Attack"
// time constant and falling with the "Decay" one: a rate of v volts is a time constant of
// v milliseconds (8 V gives 8 ms).
//
// With every input static the level settles on the input's magnitude (to within 1e-6), the
// output holds it for a block and the module sleeps. A level that a NaN or an infinite input
// made non-finite starts again from 0 after that block; a static non-finite input counts as 0.
#include <algorithm>
#include <cmath>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// The one-pole coefficient of a rate (signal units); rates below 0.001 (and NaN) count as 0.001.
double coefficient(float rate, double sampleRate) noexcept
{
    return std::exp(-100.0 / (sampleRate * std::max(0.001, static_cast<double>(rate))));
}

class ug_peak_det final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_peak_det; }
    ug_base* Create() override { return new ug_peak_det; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"Input signal", &input_);
        ListPin(list, nullptr, L"Attack", DR_IN, DT_FSAMPLE, L"8", L"", 1,
                L"Rate at which current_level rises to track input level", &attack_);
        ListPin(list, nullptr, L"Decay", DR_IN, DT_FSAMPLE, L"7", L"", 1,
                L"Rate at which current_level falls to track input level", &decay_);
        ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"current_level Signal", &output_);
    }

    int Open() override
    {
        ug_base::Open();
        SetSubProcess(&ug_peak_det::process_settle);
        return 0;
    }

    void onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept override
    {
        const double rate = getSampleRate();
        if (plug == plugs[kAttack] || plug == plugs[kDecay]) {
            attackCoefficient_ = coefficient(plugs[kAttack]->getValue(), rate);
            decayCoefficient_ = coefficient(plugs[kDecay]->getValue(), rate);
        }
        if (plugs[kAttack]->state == STATE_STREAMING || plugs[kDecay]->state == STATE_STREAMING)
            SetSubProcess(&ug_peak_det::process_rates);
        else if (plugs[kSignal]->state == STATE_STREAMING)
            SetSubProcess(&ug_peak_det::process_fixed);
        else
            SetSubProcess(&ug_peak_det::process_settle);
        plugs[kOut]->TransmitState(time, STATE_STREAMING);
    }

private:
    enum Plug { kSignal = 0, kAttack = 1, kDecay = 2, kOut = 3 };

    static double follow(double level, double x, double attack, double decay) noexcept
    {
        return (level - x) * (level < x ? attack : decay) + x;
    }

    void process_rates(int start, int count) noexcept
    {
        const double rate = getSampleRate();
        double level = level_;
        for (int i = start; i < start + count; ++i) {
            level = follow(level, std::fabs(input_[i]), coefficient(attack_[i], rate), coefficient(decay_[i], rate));
            output_[i] = static_cast<float>(level);
        }
        level_ = finiteOr(level);
    }

    void process_fixed(int start, int count) noexcept
    {
        double level = level_;
        for (int i = start; i < start + count; ++i) {
            level = follow(level, std::fabs(input_[i]), attackCoefficient_, decayCoefficient_);
            output_[i] = static_cast<float>(level);
        }
        level_ = finiteOr(level);
    }

    // Static input: follow it until the level is within 1e-6 of its magnitude.
    void process_settle(int start, int count) noexcept
    {
        const double x = std::fabs(finiteOr(input_[start]));
        double level = level_;
        for (int i = start; i < start + count; ++i) {
            if (std::fabs(level - x) < 1e-6) {
                level_ = x;
                ResetStaticOutput();
                SetSubProcess(&ug_peak_det::process_static);
                holdLevel(i, start + count - i, sampleClock + count);
                return;
            }
            level = follow(level, x, attackCoefficient_, decayCoefficient_);
            output_[i] = static_cast<float>(level);
        }
        level_ = finiteOr(level);
    }

    void process_static(int start, int count) noexcept { holdLevel(start, count, sampleClock + count); }

    // Writes the settled level; once a block of it is out, sleeps and says the output is
    // static from `spanEnd` (the end of the span being run).
    void holdLevel(int start, int count, int64_t spanEnd) noexcept
    {
        std::fill_n(output_ + start, count, static_cast<float>(level_));
        if (countDownStaticOutput(count))
            plugs[kOut]->TransmitState(spanEnd, STATE_STATIC);
    }

    float* input_ = nullptr;
    float* attack_ = nullptr;
    float* decay_ = nullptr;
    float* output_ = nullptr;
    double level_ = 0.0;
    double attackCoefficient_ = 0.0;
    double decayCoefficient_ = 0.0;
};

const bool registered = registerNumbered(L"Peak Follower", 441, 303, &ug_peak_det::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_peak_det)

} // namespace kx::modules
