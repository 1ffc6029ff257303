/*
 * Passes each sample through four one-pole stages in step, which subtracts the fed-back last stage
 * from the input and limits the result. freq_change turns pitch and resonance into coefficients,
 * once per pin event into fixed_ or per sample when either pin streams. Both process functions
 * count down to StabilityCheck, which puts the filter to sleep when input and output stand still.
 * onSetPin clears settled_ and selects a running function again, which ends the sleep.
 */
#include "modules/ug_filter_biquad.h"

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

constexpr float kScaleExponent = 1.386249f;
enum Pin { kSignal, kPitch, kResonance, kOutput, kMode, kBoostCut, kFreqScale };

// The ladder's stage coefficient k of a normalised cutoff g = 2 f / sr.
double stageCoefficient(double g) { return -1.6 * g * g + 3.6 * g - 1.0; }

} // namespace

void ug_filter_biquad::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &signal_);
    ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"", &pitch_);
    ListPin(list, nullptr, L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"Emphasises the Cutoff frequency", &resonance_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    ListPin(list, &mode_, L"Mode", DR_IN, DT_ENUM, L"0", L"4 Pole LP", 0x100, L"Not used at present", nullptr);
    ListPin(list, nullptr, L"Boost/Cut", DR_IN, DT_FSAMPLE, L"0", L"10,-10,10,-10", 0x101,
            L"For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT", &boostCut_);
    ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", kFreqScaleList, 0x40001, kFreqScaleNote, nullptr);
}

int ug_filter_biquad::Open()
{
    const int rate = static_cast<int>(getSampleRate());
    const double sr = getSampleRate();
    // The cap at half the sample rate keeps g within 0 to 1, where k rises steadily from -1 to 1.
    // Both tables depend on the rate, so the rate is passed along with their names.
    auto kOf = [sr](int i) { return stageCoefficient(2.0 * std::min(pitchTableHz(i), 0.5 * sr) / sr); };
    tableK_ = sharedFloatTable(*this, L"Moog LP kp", rate, kPitchTableSize, [&](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>(kOf(i)));
    });
    tableScale_ = sharedFloatTable(*this, L"Moog LP Scale", rate, kPitchTableSize, [&](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>(std::exp((1.0 - (kOf(i) + 1.0) / 2.0) * kScaleExponent)));
    });
    x0_ = y1_ = y2_ = y3_ = y4_ = 0.0f;
    // A zero counter makes the first running call perform a check.
    checkCounter_ = 0;
    ug_base::Open();
    SetSubProcess(&ug_filter_biquad::sub_process_fixed);
    return 0;
}

// Example at 44100 Hz with pitch 0.5 (440 Hz): g is 0.01995, k is about -0.929, p about 0.0356 and
// the feedback scale about 3.81. The scale falls towards 1 as p nears 1. A NaN pitch fails the
// range test and takes the formula, where it counts as 0 V.
ug_filter_biquad::Coefficients ug_filter_biquad::freq_change(float pitch, float resonance) const noexcept
{
    float k;
    float scale;
    if (tableK_ && tableScale_ && freqScale_ == kVoltPerOctave && pitch >= 0.0f) {
        const float v = std::min(pitch, 1.0f);
        k = pitchTableAt(tableK_, v);
        scale = pitchTableAt(tableScale_, v);
    } else {
        const double sr = getSampleRate();
        k = static_cast<float>(stageCoefficient(2.0 * cappedPitchHz(pitch, freqScale_, 0.495 * sr) / sr));
        scale = std::exp((1.0f - (k + 1.0f) / 2.0f) * kScaleExponent);
    }
    return {k, (k + 1.0f) / 2.0f, finiteOr(resonance) * scale};
}

void ug_filter_biquad::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    // StabilityCheck returns early while settled_ is true, so the flag must be cleared for the
    // filter to be able to settle again after this event.
    settled_ = false;
    if (plug == plugs[kSignal])
        plugs[kOutput]->TransmitState(time, STATE_STREAMING);
    else if (plug == plugs[kPitch] || plug == plugs[kResonance] || plug == plugs[kFreqScale])
        fixed_ = freq_change(plugs[kPitch]->getValue(), plugs[kResonance]->getValue());

    if (plugs[kPitch]->state == STATE_STREAMING || plugs[kResonance]->state == STATE_STREAMING)
        SetSubProcess(&ug_filter_biquad::sub_process_moving);
    else
        SetSubProcess(&ug_filter_biquad::sub_process_fixed);
}

// All five values are cleared together, since the feedback and the chain of stages would carry one
// bad value into the others.
void ug_filter_biquad::clearIfNotFinite() noexcept
{
    if (!std::isfinite(x0_) || !std::isfinite(y1_) || !std::isfinite(y2_) || !std::isfinite(y3_) || !std::isfinite(y4_))
        x0_ = y1_ = y2_ = y3_ = y4_ = 0.0f;
}

void ug_filter_biquad::StabilityCheck() noexcept
{
    clearIfNotFinite();
    UPlug* signal = plugs[kSignal];
    if (settled_ || signal->state == STATE_STREAMING)
        return;
    constexpr float kTiny = 1.5e-6f;
    // Once the first stage's input has died away, tiny remainders become exactly 0, so a fading
    // tail can reach a constant output.
    if (std::fabs(x0_) < kTiny) {
        x0_ = 0.0f;
        for (float* y : {&y1_, &y2_, &y3_})
            if (std::fabs(*y) < kTiny)
                *y = 0.0f;
        // Return here, because the buffer still holds samples from before y4_ was cleared; a later
        // check can find the zeros.
        if (y4_ != 0.0f && std::fabs(y4_) < kTiny && signal->getValue() == 0.0f) {
            y4_ = 0.0f;
            return;
        }
    }
    const int block = audioMaster ? audioMaster->BlockSize() : 0;
    for (int i = 1; i < block; ++i)
        if (output_[i] != output_[0])
            return;
    // The buffer may still hold a block from before the input changed: only a state that
    // the present input keeps where it is has settled.
    const float x0 = x0_, y1 = y1_, y2 = y2_, y3 = y3_, y4 = y4_;
    // This is a trial: step overwrites all five state values, so they are saved above and restored
    // below. A NaN result compares unequal to y4 and keeps the filter running.
    const float next = step(signal->getValue(), freq_change(plugs[kPitch]->getValue(), plugs[kResonance]->getValue()));
    x0_ = x0, y1_ = y1, y2_ = y2, y3_ = y3, y4_ = y4;
    // The buffer must already hold y4, because a filter that settles returns without writing its
    // span.
    if (next != y4 || output_[0] != y4)
        return;
    settled_ = true;
    plugs[kOutput]->TransmitState(sampleClock, STATE_STATIC);
    SetSubProcess(&ug_base::process_sleep);
}

// The feedback uses the output of the previous sample. Each stage has unit gain for a constant
// input, since 2p = k + 1. The limited y4 is what gets stored, so the limit also acts on the
// feedback and on the next fourth-stage value.
float ug_filter_biquad::step(float in, const Coefficients& c) noexcept
{
    const float x = in - c.feedback * y4_;
    const float y1 = (x0_ + x) * c.p - y1_ * c.k;
    const float y2 = (y1_ + y1) * c.p - y2_ * c.k;
    const float y3 = (y2_ + y2) * c.p - y3_ * c.k;
    const float t = (y3_ + y3) * c.p - y4_ * c.k;
    float y4 = t - t * t * t / 6.0f;
    // Beyond about 2.45 in size the cubic changes sign: t = 3 gives 3 - 4.5 = -1.5, which becomes
    // 0. A moderate t = 0.6 gives 0.564 and passes.
    if ((y4 < 0.0f) != (t < 0.0f))
        y4 = 0.0f;
    x0_ = x;
    y1_ = y1;
    y2_ = y2;
    y3_ = y3;
    y4_ = y4;
    return y4;
}

void ug_filter_biquad::sub_process_moving(int start, int count) noexcept
{
    // The check runs before any sample of this span is written, so it judges what earlier calls
    // left in the buffer.
    if (checkCounter_-- <= 0) {
        StabilityCheck();
        checkCounter_ = 50;
        if (settled_)
            return;
    }
    for (int i = start; i < start + count; ++i)
        output_[i] = step(signal_[i], freq_change(pitch_[i], resonance_[i]));
    clearIfNotFinite();
}

void ug_filter_biquad::sub_process_fixed(int start, int count) noexcept
{
    if (checkCounter_-- <= 0) {
        StabilityCheck();
        checkCounter_ = 50;
        if (settled_)
            return;
    }
    const Coefficients c = fixed_;
    for (int i = start; i < start + count; ++i)
        output_[i] = step(signal_[i], c);
    clearIfNotFinite();
}

namespace {
const bool registered = registerNumbered(L"Moog Filter", 448, 301, &ug_filter_biquad::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_filter_biquad)

} // namespace kx::modules
