/*
 * Measures an audio input and sends the reading as a float at a limited rate. Two activities share
 * level_: a per-sample detector, chosen by selectProcess from the response, updates it, and
 * monitor, which reschedules itself every interval_ samples, converts and sends it when it has
 * changed. Open starts the first tick. Once the input is static and the reading settles, monitor
 * lets the chain of ticks end, and an event on the input restarts detector and ticks.
 * tickScheduled_ keeps a second chain from starting beside the first.
 */
#include "modules/ug_volts_to_float.h"

#include <algorithm>
#include <cmath>

#include "engine/Module_Info.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// These are positions in kPins, so the two must be reordered together.
enum Pin { kVoltsIn = 0, kResponsePin = 1, kUpdateRatePin = 2, kFloatOut = 3 };

constexpr int kDefaultRateHz = 10;

const pin_description kPins[] = {
    // The list text on the audio input means nothing; it is kept as the description has it.
    {L"Volts In", DR_IN, DT_FSAMPLE, L"", L"None,Fast (4 samp),Smooth (30ms)", 0x200, L""},
    {L"Response", DR_IN, DT_ENUM, L"4",
     L"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS, Clip Detect", 0, L""},
    {L"Update Rate", DR_IN, DT_ENUM, L"10", L"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40,60 Hz=60", 0, L""},
    {L"Float Out", DR_OUT, DT_FLOAT, L"", L"", 0, L""},
};

// A one-pole coefficient with time constant t seconds.
float timeConstant(float seconds, float sampleRate) noexcept
{
    // After that time the remaining distance to the target has shrunk to 1/e, about 37%. For 0.1 s
    // at 44100 Hz the coefficient is about 0.99977.
    return std::exp(-1.0f / (seconds * sampleRate));
}

} // namespace

ug_volts_to_float::ug_volts_to_float()
{
    setFlags(ugflag::kVoiceMonitorIgnore | ugflag::kPolyphonicAggregator);
}

// The base constructor has already run and set this flag, so it has to be cleared again here.
ug_volts_to_float2::ug_volts_to_float2() { clearFlags(ugflag::kPolyphonicAggregator); }

void ug_volts_to_float::assignPlugVariable(int pinId, UPlug* plug)
{
    switch (pinId) {
    case kVoltsIn:
        plug->audioBufferAddress = &voltsIn_;
        break;
    case kResponsePin:
        plug->ioVariable = &response_;
        break;
    case kUpdateRatePin:
        plug->ioVariable = &updateRate_;
        break;
    case kFloatOut:
        plug->ioVariable = &floatOut_;
        break;
    default:
        break;
    }
}

int32_t ug_volts_to_float::TickInterval(float sampleRate, int rate) noexcept
{
    // A rate outside the list could give no interval, or one in the past.
    const double samples = static_cast<double>(sampleRate) / (static_cast<double>(rate) + 0.03);
    // The negated test also catches NaN, and the cap below keeps the cast within int32. At 44100
    // Hz a rate of 10 gives 4396 samples, and a rate of 0 gives about 1.47 million.
    if (!(samples >= 1.0))
        return 1;
    return static_cast<int32_t>(std::min(samples, 1.0e9));
}

int ug_volts_to_float::Open()
{
    ug_base::Open();
    const float sampleRate = getSampleRate();
    rmsCoefficient_ = std::exp(-628.31854f / sampleRate);  // 100 Hz
    interval_ = TickInterval(sampleRate, kDefaultRateHz);   // until the rate's value arrives
    mode_change();
    // Far from ordinary readings, so the first tick sees a change and sends a value.
    last_ = -1000.0f;
    scheduleTick(sampleClock);
    return 0;
}

void ug_volts_to_float::mode_change() noexcept
{
    // Out-of-range codes go to the nearest end, so 9 becomes kClipDetect.
    response_ = static_cast<int16_t>(std::clamp<int>(response_, kVu, kClipDetect));
    const float sampleRate = getSampleRate();
    switch (response_) {
    case kVu:
    case kDcAverage:
    case kRms:
        attack_ = release_ = timeConstant(0.1f, sampleRate);
        break;
    case kPpm:
        attack_ = timeConstant(0.017f, sampleRate);
        release_ = timeConstant(0.65f, sampleRate);
        break;
    default:  // peak, headroom, DC (fast), clip: instant attack
        // A coefficient of 0 makes follow() jump straight to a higher input, and release_ then
        // governs the fall.
        attack_ = 0.0f;
        release_ = timeConstant(0.03f, sampleRate);
        break;
    }
    selectProcess();
}

void ug_volts_to_float::selectProcess() noexcept
{
    switch (response_) {
    case kVu:
    case kPpm:
    case kRms:
        SetSubProcess(&ug_volts_to_float::sub_process_rms);
        break;
    case kPeak:
    case kHeadroom:
        SetSubProcess(&ug_volts_to_float::sub_process_peak);
        break;
    case kDcAverage:
        SetSubProcess(&ug_volts_to_float::sub_process_dc);
        break;
    case kClipDetect:
        SetSubProcess(&ug_volts_to_float::sub_process_clip_detect);
        break;
    default:  // DC (fast): the tick reads the input itself
        SetSubProcess(&ug_base::process_nothing);
        break;
    }
}

void ug_volts_to_float::scheduleTick(int64_t time) noexcept
{
    tickScheduled_ = RunDelayed<ug_volts_to_float, &ug_volts_to_float::monitor>(time);
}

void ug_volts_to_float::sendFloatOut() noexcept { SendPinsCurrentValue(sampleClock, plugAt(kFloatOut)); }

void ug_volts_to_float::onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept
{
    if (plug == plugAt(kResponsePin)) {
        mode_change();
    } else if (plug == plugAt(kUpdateRatePin)) {
        interval_ = TickInterval(getSampleRate(), updateRate_);
    } else if (plug == plugAt(kVoltsIn)) {
        // A static value needs no metering, so it is sent at once in volts (0.5 becomes 5) and no
        // new tick is scheduled.
        if (response_ == kDcFast && state == STATE_ONE_CHANGE) {
            floatOut_ = plug->getValue() * 10.0f;
            sendFloatOut();
            return;
        }
        // Replaces the process_sleep that monitor may have set. A tick is added only when none is
        // pending, and clearing idle_ keeps the next tick from going straight to sleep.
        selectProcess();
        if (!tickScheduled_)
            scheduleTick(sampleClock + interval_);
        idle_ = false;
    }
}

void ug_volts_to_float::monitor(KestrixEvent* /*event*/) noexcept
{
    // Written as negated tests so that NaN fails them too. Both values feed back into their own
    // filters, where a NaN or infinity would otherwise never decay.
    if (!(level_ < 1000000.0f))
        level_ = 0.0f;
    if (!(meanSquare_ < 1000000.0f))
        meanSquare_ = 0.0f;

    const float a = response_ == kDcFast ? plugAt(kVoltsIn)->getValue() : level_;
    if (!(std::fabs(last_ - a) < 1e-8f)) {
        idle_ = false;
        last_ = a;
        // Relies on the order of the enum: codes from kDcFast up report volts, so the default case
        // of the switch below is left with headroom alone.
        if (response_ >= kDcFast) {
            floatOut_ = a * 10.0f;
        } else {
            // The floor avoids the logarithm of 0. A level of 0.5 gives about -6 dB, sent as -6
            // for peak and 6 for headroom.
            const float db = a < 1e-8f ? -160.0f : 20.0f * std::log10(a);
            switch (response_) {
            case kVu:
            case kPpm:
                floatOut_ = db + 3.0f;
                break;
            case kPeak:
                floatOut_ = db;
                break;
            default:
                floatOut_ = -db;
                break;
            }
        }
        sendFloatOut();
    }
    if (response_ == kClipDetect)
        level_ = 0.0f;  // each tick reports the clips since the last one

    // Sleep takes two ticks: one that finds the input static sets idle_ at the end, and the next
    // sleeps only if the reading has not moved, since a change clears idle_ above. This lets a
    // decaying level settle first.
    if (idle_) {
        tickScheduled_ = false;
        SetSubProcess(&ug_base::process_sleep);
    } else {
        selectProcess();
        scheduleTick(sampleClock + interval_);
    }
    if (plugAt(kVoltsIn)->state != STATE_STREAMING)
        idle_ = true;
}

void ug_volts_to_float::sub_process_rms(int start, int count) noexcept
{
    const float* in = voltsIn_ + start;
    const float r = rmsCoefficient_;
    for (int i = 0; i < count; ++i) {
        const float x2 = in[i] * in[i];
        // A one-pole average of the squared input. Its root then goes through follow(), which adds
        // the response's own attack and release.
        meanSquare_ = (meanSquare_ - x2) * r + x2;
        follow(std::sqrt(meanSquare_));
    }
}

void ug_volts_to_float::sub_process_peak(int start, int count) noexcept
{
    const float* in = voltsIn_ + start;
    for (int i = 0; i < count; ++i)
        follow(std::fabs(in[i]));
}

// Keeps the sign of the input, and needs only release_ because mode_change sets attack_ to the
// same value for this response.
void ug_volts_to_float::sub_process_dc(int start, int count) noexcept
{
    const float* in = voltsIn_ + start;
    const float c = release_;
    for (int i = 0; i < count; ++i)
        level_ = (level_ - in[i]) * c + in[i];
}

void ug_volts_to_float::sub_process_clip_detect(int start, int count) noexcept
{
    const float* in = voltsIn_ + start;
    // Latches level_ at 1 until monitor has read and cleared it, so a single clipped sample still
    // shows at the next tick, as 10 V.
    for (int i = 0; i < count; ++i)
        if (in[i] >= 1.0f || in[i] <= -1.0f)
            level_ = 1.0f;
}

namespace {
module_description_dsp v2f{"VoltsToFloat", 142, 144, &ug_volts_to_float::CreateObject, 0x100, kPins,
                           static_cast<int32_t>(std::size(kPins))};
module_description_dsp v2f2{"VoltsToFloat2", 156, 299, &ug_volts_to_float2::CreateObject, 0x100, kPins,
                            static_cast<int32_t>(std::size(kPins))};
// Objects at namespace scope are initialised in order of definition within a file, so both
// descriptions must stay above this line.
const bool registered[] = {CModuleFactory::Instance().RegisterModule(v2f), CModuleFactory::Instance().RegisterModule(v2f2)};
} // namespace

KX_MODULE_LINK_KEEPER(ug_volts_to_float)

} // namespace kx::modules
