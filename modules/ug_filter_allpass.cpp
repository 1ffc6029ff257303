/*
 * Runs a two-state recursion whose numerator mirrors its denominator, so the phase turns while the
 * level stays. Open builds two tables from which freq_change makes the coefficients c1 and c2.
 * onSetPin stores them for steady pins and picks the process function, while a streaming pitch or
 * resonance makes process<true> work them out for each sample. The states s1_ and s2_ carry the
 * filter from call to call. OverflowCheck hands a filter at rest over to sub_process_static, and
 * the next pin event decides whether it runs again.
 */
#include "modules/ug_filter_allpass.h"

#include <algorithm>
#include <cmath>

#include "engine/SharedLookupTables.h"
#include "modules/ModuleRegistration.h"
#include "modules/SharedTables.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr double kPi = 3.141592653589793;
// The values index plugs and match the order of the ListPin calls.
enum Pin { kSignal, kPitch, kResonance, kOutput, kFreqScale };

} // namespace

void ug_filter_allpass::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &signal_);
    ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"Controls the Filter's 'Cutoff'. 1 Volt per Octave",
            &pitch_);
    ListPin(list, nullptr, L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"Controls the rollover frequency band width",
            &resonance_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", kFreqScaleList, 0x40001, kFreqScaleNote, nullptr);
}

int ug_filter_allpass::Open()
{
    // Both tables depend only on the position i / 512, not on the sample rate. Reading position 1
    // touches entries 512 and 513, hence 514 entries.
    tableA_ = sharedFloatTable(*this, L"ug_filter_allpass A", -1, kPitchTableSize, [](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>(std::exp(-2.0 * kPi * i / 512.0)));
    });
    tableB_ = sharedFloatTable(*this, L"ug_filter_allpass B", -1, kPitchTableSize, [](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>(2.0 * std::cos(2.0 * kPi * i / 512.0)));
    });
    s1_ = s2_ = 0.0f;
    ug_base::Open();
    SetSubProcess(&ug_filter_allpass::sub_process_moving);
    return 0;
}

void ug_filter_allpass::freq_change(float pitch, float resonance, float& c1, float& c2) const noexcept
{
    const double sr = getSampleRate();
    const double hz = pitchHz(pitch, freqScale_);
    // The order of the arguments matters: std::min returns its first one when hz / sr is NaN, so a
    // NaN pitch gives 0.5 and not a NaN coefficient.
    const float fn = static_cast<float>(std::min(0.5, hz / sr));
    const float r = 1.5f * resonance + 0.5f;
    const float bw = r > 0.5f ? std::min(r, 4.0f) : 0.5f;  // NaN counts as the narrowest
    if (pitch < 0.0f || !tableA_ || !tableB_) {
        c1 = static_cast<float>(std::exp(-kPi * fn * bw) * 2.0 * std::cos(2.0 * kPi * fn));
        c2 = static_cast<float>(std::exp(-2.0 * kPi * fn * bw));
        return;
    }
    // Example at 44100 Hz with pitch 0.5 (440 Hz) and resonance 0.5: fn is 0.00998, bw is 1.25 and
    // b is 0.01247, which gives c1 of about 1.919 and c2 of about 0.925.
    const float b = std::min(1.0f, bw * fn);
    c1 = unitTableAt(tableA_, 0.5f * b) * unitTableAt(tableB_, fn);
    c2 = unitTableAt(tableA_, b);
}

void ug_filter_allpass::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    if (plug == plugs[kSignal])
        plugs[kOutput]->TransmitState(time, STATE_STREAMING);
    else if (plug == plugs[kPitch] || plug == plugs[kResonance] || plug == plugs[kFreqScale])
        freq_change(plugs[kPitch]->getValue(), plugs[kResonance]->getValue(), c1_, c2_);

    if (plugs[kPitch]->state == STATE_STREAMING || plugs[kResonance]->state == STATE_STREAMING)
        SetSubProcess(&ug_filter_allpass::sub_process_moving);
    else
        SetSubProcess(&ug_filter_allpass::sub_process_fixed);
    // This comes after the process function is chosen, because a successful check replaces that
    // choice with the static function.
    pinEventSettleCheck();
}

bool ug_filter_allpass::OverflowCheck(bool periodic) noexcept
{
    if (!std::isfinite(s1_) || !std::isfinite(s2_))
        s1_ = s2_ = 0.0f;
    UPlug* signal = plugs[kSignal];
    if (signal->state == STATE_STREAMING)
        return false;
    const float x = finiteOr(signal->getValue());
    const float w = x + c1_ * s1_ - c2_ * s2_;
    if (s1_ != w && !(periodic && std::fabs(s1_ - s2_) < 1.5e-6f))
        return false;
    // The gain for a constant input is (c2 - c1 + 1) / (1 - c1 + c2) = 1, so the settled output
    // equals the input, and sub_process_static writes it from s1_.
    s1_ = s2_ = x;
    settled_ = true;
    SetSubProcess(&ug_filter_allpass::sub_process_static);
    ResetStaticOutput();
    return true;
}

template <bool Moving>
void ug_filter_allpass::process(int start, int count) noexcept
{
    // The check has only swapped the function for later calls; this span still has to be written
    // here.
    if (periodicSettleCheck(count)) {
        sub_process_static(start, count);
        return;
    }
    // Per-sample coefficients stay in locals, so c1_ and c2_ keep the values of the last pin
    // event, which OverflowCheck reads.
    float c1 = c1_;
    float c2 = c2_;
    float s1 = s1_;
    float s2 = s2_;
    for (int i = start; i < start + count; ++i) {
        if constexpr (Moving)
            freq_change(pitch_[i], resonance_[i], c1, c2);
        const float w = signal_[i] + c1 * s1 - c2 * s2;
        output_[i] = c2 * w - c1 * s1 + s2;
        s2 = s1;
        s1 = w;
    }
    // A non-finite input leaves the block it came in.
    if (!std::isfinite(s1) || !std::isfinite(s2))
        s1 = s2 = 0.0f;
    s1_ = s1;
    s2_ = s2;
}

void ug_filter_allpass::sub_process_moving(int start, int count) noexcept { process<true>(start, count); }

void ug_filter_allpass::sub_process_fixed(int start, int count) noexcept { process<false>(start, count); }

void ug_filter_allpass::sub_process_static(int start, int count) noexcept
{
    std::fill_n(output_ + start, count, s1_);
    if (countDownStaticOutput(count))
        plugs[kOutput]->TransmitState(sampleClock + count, STATE_STATIC);
}

namespace {
const bool registered = registerNumbered(L"All Pass", 467, 301, &ug_filter_allpass::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_filter_allpass)

} // namespace kx::modules
