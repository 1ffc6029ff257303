/*
 * Multiplies a signal by a gain taken from a volume input and switches to the cheapest sample loop
 * that fits the state of both inputs. Open fetches the curve tables and then settles the curve,
 * after which each pin event makes onSetPin choose again between static, copy, fixed, linear and
 * table processing. A static volume goes through CalcGain into fixedGain_, while a streaming one
 * is looked up in curveTable_ sample by sample. lastStaticValue_ and forcedZero_ carry the static
 * output's state between events.
 */
#include "modules/ug_vca.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/SharedLookupTables.h"
#include "modules/ModuleRegistration.h"
#include "modules/SharedTables.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr float kExpScale = 1.0523957f;  // 1 / (1 - e^-3): the curve runs from 0 at 0 V to 1 at 10 V
constexpr float kHalfPi = 1.5707964f;
// A value no static output matches: announced while the output streams.
constexpr float kStreamingMarker = 888888896.0f;

// With v = 0.5 this gives 1 - 1.0524 * (1 - 0.2231), about 0.18. Above 1 it keeps growing, to
// about 424 at v = 3.
float expCurve(float v) noexcept { return 1.0f - kExpScale * (1.0f - std::exp(3.0f * (v - 1.0f))); }

} // namespace

float calcDecibelGainCurve(float v) noexcept
{
    float gain = std::pow(10.0f, (v - 1.0f) * 3.8888888f * 0.5f);
    // The sine rises from 0 at v = 0 to 1 at v = 0.1, so the gain reaches a true 0 and joins the
    // plain exponential without a step. Without it the gain at v = 0 would still be about 0.011.
    if (v < 0.1f)
        gain *= std::sin(v * kHalfPi * 10.0f);
    return gain;
}

float volumeLookup(const float* table, float v) noexcept
{
    const float d = v * 400.0f;
    if (!(d > 0.0f))  // negative, -0 and NaN
        return table[0];
    if (d >= 1200.0f)
        return table[1200];
    return interpolate(table, d);
}

// ---------------------------------------------------------------------------------------
// Tables

const float* ug_vca::InitVolTable(ug_base& module)
{
    return sharedFloatTable(module, L"db Curve", -1, kVolumeTableSize, [](ULookup& t) {
        for (int i = 1; i < kVolumeTableSize; ++i)
            t.SetValue(i, calcDecibelGainCurve(static_cast<float>(i) / 400.0f));
    });
}

const float* ug_vca::InitVolTable_old(ug_base& module)
{
    return sharedFloatTable(module, L"db Curve - old", -1, kVolumeTableSize, [](ULookup& t) {
        for (int i = 1; i < kVolumeTableSize; ++i) {
            // Tenths of a decade: 0 at 10 V, -40 at 2 V, then three times as steep.
            float a = static_cast<float>(i) * 50.0f / 400.0f - 50.0f;
            // Entry 80 (2 V) gives a = -40 and a gain of 0.0001. Entry 40 (1 V) gives a = -45,
            // which becomes -5 * 3 - 40 = -55, a gain of 10^-5.5.
            if (a < -40.0f)
                a = (a + 40.0f) * 3.0f - 40.0f;
            t.SetValue(i, std::pow(10.0f, a / 10.0f));
        }
    });
}

const float* ug_vca::InitExpTable(ug_base& module)
{
    return sharedFloatTable(module, L"UVCA Trunc Exp Curve", -1, kVolumeTableSize, [](ULookup& t) {
        for (int i = 1; i < kVolumeTableSize; ++i)
            t.SetValue(i, expCurve(static_cast<float>(i) / 400.0f));
    });
}

// ---------------------------------------------------------------------------------------
// Module

void ug_vca::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"Audio Input Signal", &signal_);
    ListPin(list, nullptr, L"Volume", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"", &volume_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    ListPin(list, &curve_, L"Response Curve", DR_IN, DT_ENUM, L"1", L"Exponential=1,Linear,Decibel,Decibel (old)=0", 0,
            L"In db mode: 10V to 2V gives 0 to -40db, 2V to 0v gives -40db to -70db (silence)", nullptr);
}

int ug_vca::Open()
{
    // The tables must be in place before OnCurveChange, which copies one of these pointers to
    // curveTable_. If that pointer is null, onSetPin uses the linear loop for a streaming volume.
    tables_[kCurveDecibelOld] = InitVolTable_old(*this);
    tables_[kCurveExponential] = InitExpTable(*this);
    tables_[kCurveDecibel] = InitVolTable(*this);
    ug_base::Open();
    OnCurveChange();
    // Silent until the first pin event says otherwise.
    SetSubProcess(&ug_vca::sub_process_static);
    return 0;
}

float ug_vca::CalcGain(int curve, float x) noexcept
{
    if (!(x > 0.0f))
        return 0.0f;
    // The same ceiling as volumeLookup, so static and streaming volumes top out alike. The linear
    // curve has no ceiling here or in its sample loop.
    if (curve != kCurveLinear)
        x = std::min(x, 3.0f);
    float gain;
    switch (curve) {
    case kCurveDecibelOld: {
        const float c = 5.0f * (x - 1.0f);
        // c counts decades: x = 0.2 gives c = -4, and x = 0.1 gives c = -4.5, steepened to -5.5,
        // which matches entry 40 of the old table.
        gain = c < -4.0f ? std::pow(10.0f, (c + 4.0f) * 3.0f - 4.0f) : std::pow(10.0f, c);
        break;
    }
    case kCurveLinear:
        gain = x;
        break;
    case kCurveDecibel:
        gain = calcDecibelGainCurve(x);
        break;
    default:
        gain = expCurve(x);
        break;
    }
    // Fades the last stretch to 0, since the old decibel curve alone would still give about 1e-7
    // there. At x = 0.0005 the curve's gain is halved.
    if (x < 0.001f)
        gain = x * gain * 1000.0f;
    return gain;
}

void ug_vca::OnCurveChange() noexcept
{
    // The corrected code is written back because it indexes tables_, which has four slots. For the
    // linear curve curveTable_ keeps its earlier pointer, so users must test curve_ first.
    if (curve_ < kCurveDecibelOld || curve_ > kCurveDecibel)
        curve_ = kCurveExponential;
    if (curve_ != kCurveLinear)
        curveTable_ = tables_[curve_];
}

void ug_vca::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    UPlug* signal = plugs[0];
    UPlug* volume = plugs[1];
    UPlug* output = plugs[2];
    // fixedGain_ depends on curve and volume, so an event on either pin refreshes it before the
    // loop is chosen. OnCurveChange comes first because it may correct curve_.
    if (plug == plugs[3]) {
        OnCurveChange();
        fixedGain_ = CalcGain(curve_, volume->getValue());
    } else if (plug == volume && state != STATE_STREAMING) {
        fixedGain_ = CalcGain(curve_, volume->getValue());
    }

    const bool signalStreams = signal->state == STATE_STREAMING;
    const bool volumeStreams = volume->state == STATE_STREAMING;
    // Only a static input can force silence: a signal of exactly 0, or a volume that is 0,
    // negative or NaN. This holds even while the other input streams.
    const bool zero = (!signalStreams && signal->getValue() == 0.0f) || (!volumeStreams && !(volume->getValue() > 0.0f));

    if ((signalStreams || volumeStreams) && !zero) {
        if (volumeStreams)
            SetSubProcess(curve_ == kCurveLinear || !curveTable_ ? &ug_vca::sub_process_linear : &ug_vca::sub_process_curve);
        else
            SetSubProcess(fixedGain_ == 1.0f ? &ug_vca::sub_process_copy : &ug_vca::sub_process_fixed);
        output->TransmitState(time, STATE_STREAMING);
        lastStaticValue_ = kStreamingMarker;
        return;
    }

    // A static 0 already announced stays as it is: no second announcement, no extra block.
    if (zero && output->state != STATE_STREAMING && lastStaticValue_ == 0.0f)
        return;
    // Tells sub_process_static to write 0 without reading the signal, which may still be streaming
    // when the volume is what silences the output.
    forcedZero_ = zero;
    SetSubProcess(&ug_vca::sub_process_static);
    ResetStaticOutput();
    output->TransmitState(time, STATE_ONE_CHANGE);
    lastStaticValue_ = zero ? 0.0f : signal->getValue() * fixedGain_;
}

void ug_vca::sub_process_static(int start, int count) noexcept
{
    const float value = forcedZero_ ? 0.0f : signal_[start] * fixedGain_;
    std::fill_n(output_ + start, count, value);
    countDownStaticOutput(count);
}

void ug_vca::sub_process_copy(int start, int count) noexcept
{
    std::memcpy(output_ + start, signal_ + start, sizeof(float) * static_cast<size_t>(count));
}

void ug_vca::sub_process_fixed(int start, int count) noexcept
{
    const float gain = fixedGain_;
    const float* in = signal_ + start;
    float* out = output_ + start;
    for (int i = 0; i < count; ++i)
        out[i] = in[i] * gain;
}

void ug_vca::sub_process_linear(int start, int count) noexcept
{
    const float* in = signal_ + start;
    const float* vol = volume_ + start;
    float* out = output_ + start;
    // The order of the arguments matters: std::max returns its first one when the comparison
    // fails, so a NaN volume gives 0 just as a negative one does.
    for (int i = 0; i < count; ++i)
        out[i] = in[i] * std::max(0.0f, vol[i]);
}

void ug_vca::sub_process_curve(int start, int count) noexcept
{
    const float* in = signal_ + start;
    const float* vol = volume_ + start;
    const float* table = curveTable_;
    float* out = output_ + start;
    for (int i = 0; i < count; ++i)
        out[i] = in[i] * volumeLookup(table, vol[i]);
}

// Both Signal and Volume must carry the flag; one alone is not enough.
bool ug_vca::PPGetActiveFlag()
{
    const auto marked = [](const UPlug* p) { return (p->flags & plugflag::kPPDownstream) != 0; };
    return marked(plugs[0]) && marked(plugs[1]);
}

namespace {
const bool registered = registerNumbered(L"VCA", 413, 303, &ug_vca::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_vca)

} // namespace kx::modules
