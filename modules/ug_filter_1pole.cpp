/*
 * Runs a one-pole low-pass, y = (y - x) * a + x, and gives x - y instead when highPass_ is set.
 * onSetPin picks the loop: a coefficient per sample while the pitch streams, a fixed one while
 * only the signal does, and a settling loop when both are static. Settling goes on until y_ has
 * reached the input, then hands over to a constant fill. The loops share y_, so a change of loop
 * continues from the same state.
 */
#include "modules/ug_filter_1pole.h"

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

constexpr double kTwoPi = 6.283185307179586;
// Follows the order of the ListPin calls below.
enum Pin { kSignal, kPitch, kOutput, kFreqScale };

} // namespace

void ug_filter_1pole::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &signal_);
    ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", 1,
            L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable", &pitch_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", kFreqScaleList, 0x40001, kFreqScaleNote, nullptr);
}

int ug_filter_1pole::Open()
{
    const int rate = static_cast<int>(getSampleRate());
    const double sr = getSampleRate();
    // The coefficients depend on the sample rate, so the rate is passed along with the table's
    // name. The cutoff is capped at 0.495 of the rate, just below half: at 48 kHz that is 23760
    // Hz, where the coefficient is about 0.045.
    table_ = sharedFloatTable(*this, L"1 pole l", rate, kPitchTableSize, [sr](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>(std::exp(-kTwoPi * std::min(pitchTableHz(i), 0.495 * sr) / sr)));
    });
    ug_base::Open();
    // Starts the countdown between 0 and 63, so instances with different handles check on
    // different calls.
    checkCounter_ = Handle() & 0x3F;
    SetSubProcess(&ug_filter_1pole::sub_process_settling);
    RunDelayed<ug_filter_1pole, &ug_filter_1pole::OnFirstSample>(sampleClock);
    return 0;
}

void ug_filter_1pole::OnFirstSample(KestrixEvent*) noexcept
{
    // A static input gives no start-up transient.
    if (plugs[kSignal]->state != STATE_STREAMING)
        y_ = finiteOr(plugs[kSignal]->getValue());
}

float ug_filter_1pole::coefficient(float pitch) const noexcept
{
    // A pitch outside the table, or a missing table, takes the direct formula with the same 0.495
    // cap.
    if (table_ && inTableRange(pitch))
        return pitchTableAt(table_, pitch);
    const double sr = getSampleRate();
    return static_cast<float>(std::exp(-kTwoPi * cappedPitchHz(pitch, freqScale_, 0.495 * sr) / sr));
}

void ug_filter_1pole::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    // Even a change to a static signal makes the output stream, because y_ still has to travel to
    // the new value.
    if (plug == plugs[kSignal])
        plugs[kOutput]->TransmitState(time, STATE_STREAMING);
    else if (plug == plugs[kPitch] || plug == plugs[kFreqScale])
        a_ = coefficient(plugs[kPitch]->getValue());

    // The pitch is tested first: while it streams, the coefficient must follow it whatever the
    // signal does.
    if (plugs[kPitch]->state == STATE_STREAMING)
        SetSubProcess(&ug_filter_1pole::sub_process_pitch);
    else if (plugs[kSignal]->state == STATE_STREAMING)
        SetSubProcess(&ug_filter_1pole::sub_process_fixed);
    else
        SetSubProcess(&ug_filter_1pole::sub_process_settling);
}

void ug_filter_1pole::StabilityCheck() noexcept
{
    // y_ feeds back into itself, so a NaN or infinity would otherwise persist for ever.
    if (!std::isfinite(y_))
        y_ = 0.0f;
}

void ug_filter_1pole::sub_process_pitch(int start, int count) noexcept
{
    // The old value is tested, so after a reset to 50 the check comes on the 51st call.
    if (checkCounter_-- <= 0) {
        StabilityCheck();
        checkCounter_ = 50;
    }
    float y = y_;
    for (int i = start; i < start + count; ++i) {
        const float x = signal_[i];
        // The distance to the input shrinks by the coefficient each sample: from y 0 towards x 1
        // with 0.9, y becomes 0.1.
        y = (y - x) * coefficient(pitch_[i]) + x;
        output_[i] = highPass_ ? x - y : y;
    }
    y_ = finiteOr(y);
}

void ug_filter_1pole::sub_process_fixed(int start, int count) noexcept
{
    if (checkCounter_-- <= 0) {
        StabilityCheck();
        checkCounter_ = 50;
    }
    runFixed(start, count);
}

void ug_filter_1pole::runFixed(int start, int count) noexcept
{
    const float a = a_;
    float y = y_;
    for (int i = start; i < start + count; ++i) {
        const float x = signal_[i];
        y = (y - x) * a + x;
        output_[i] = highPass_ ? x - y : y;
    }
    y_ = finiteOr(y);
}

void ug_filter_1pole::sub_process_settling(int start, int count) noexcept
{
    // Each call here counts as two steps of the other loops' countdown. From 1 the second step
    // does the check and leaves 50; from 0 the first does, and the second leaves 49.
    const int was = checkCounter_;
    if (was > 0)
        checkCounter_ -= 2;
    if (was == 1 || was <= 0) {
        StabilityCheck();
        checkCounter_ = was == 1 ? 50 : 49;
    }
    runFixed(start, count);

    const float a = a_;
    const float x = signal_[start];
    // Settled means within 1e-6, or that another step would change nothing. The second test is
    // needed for large values: near 20 adjacent floats are about 2e-6 apart, so y_ could stop
    // short and never meet the first.
    const bool settled = highPass_ ? (y_ - x) * a == 0.0f || std::fabs(x - y_) < 1e-6f
                                   : (y_ - x) * a + x == y_ || std::fabs(x - y_) < 1e-6f;
    if (settled) {
        // Removes the last small difference, so the low-pass fill repeats the input exactly.
        y_ = x;
        SetSubProcess(&ug_filter_1pole::sub_process_static);
        ResetStaticOutput();
    }
}

void ug_filter_1pole::sub_process_static(int start, int count) noexcept
{
    std::fill_n(output_ + start, count, highPass_ ? 0.0f : y_);
    // The state changes at the first sample after this span, as the span itself has been written.
    if (countDownStaticOutput(count))
        plugs[kOutput]->TransmitState(sampleClock + count, STATE_STATIC);
}

namespace {
const bool lpRegistered = registerNumbered(L"1 Pole LP", 458, 301, &ug_filter_1pole::CreateObject, 0x100);
const bool hpRegistered = registerNumbered(L"1 Pole HP", 501, 301, &ug_filter_1pole_hp::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_filter_1pole)

} // namespace kx::modules
