/*
 * Turns an arriving float into a target for out_, which renders the way there. onSetPin picks the
 * ramp length, sets the target and installs sub_process, which runs until out_ reports that it can
 * rest and then gives way to process_sleep.
 */
#include "modules/ug_float_to_volts.h"

#include "engine/Module_Info.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

enum Pin { kSmoothingPin = 0, kFloatIn = 1, kVoltsOut = 2 };

// The order must match Pin, whose values index the plugs, and the list entries must match
// Smoothing: the default 2 is kSmooth.
const pin_description kPins[] = {
    {L"Smoothing", DR_IN, DT_ENUM, L"2", L"None,Fast (4 samp),Smooth (30ms)", 0, L""},
    {L"Float In", DR_IN, DT_FLOAT, L"", L"", 0, L""},
    {L"Volts Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

} // namespace

void ug_float_to_volts::assignPlugVariable(int pinId, UPlug* plug)
{
    if (pinId == kSmoothingPin)
        plug->ioVariable = &smoothing_;
    else if (pinId == kFloatIn)
        plug->ioVariable = &floatIn_;
}

int ug_float_to_volts::Open()
{
    ug_base::Open();
    out_.Attach(plugAt(kVoltsOut));
    out_.Jump(0.0f);
    // Nothing to render until a value arrives.
    SetSubProcess(&ug_base::process_sleep);
    return 0;
}

void ug_float_to_volts::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    // A change of Smoothing alone starts nothing; it takes effect with the next float.
    if (plug != plugAt(kFloatIn))
        return;
    // Stays 0, a jump, for kNone and at time 0. At 44100 Hz kSmooth gives 44100 / 32 = 1378
    // samples.
    int samples = 0;
    if (time != 0) {
        if (smoothing_ == kFast)
            samples = 4;
        else if (smoothing_ == kSmooth)
            samples = static_cast<int>(getSampleRate()) / 32;
    }
    // Volts become signal units here: a float of 5 is sent as 0.5.
    out_.Set(time, floatIn_ * 0.1f, samples);
    SetSubProcess(&ug_float_to_volts::sub_process);
}

void ug_float_to_volts::Resume() noexcept
{
    ug_base::Resume();
    out_.Resume();
}

void ug_float_to_volts::sub_process(int start, int count) noexcept
{
    // Starts true; Process clears it while the output still needs rendering.
    bool canSleep = true;
    out_.Process(start, count, canSleep);
    if (canSleep)
        SetSubProcess(&ug_base::process_sleep);
}

namespace {
module_description_dsp record{"FloatToVolts", 141, 299, &ug_float_to_volts::CreateObject, 0x100, kPins,
                              static_cast<int32_t>(std::size(kPins))};
const bool registered = CModuleFactory::Instance().RegisterModule(record);
} // namespace

KX_MODULE_LINK_KEEPER(ug_float_to_volts)

} // namespace kx::modules
