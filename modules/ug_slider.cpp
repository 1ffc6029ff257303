/*
 * Turns the patch value into a gliding audio signal and sleeps between moves. A new value arriving
 * in onSetPin gives out_ a target and a glide length and makes sub_process current; sub_process
 * then runs out_ until it reports that it can sleep. Open has to attach out_ to its output pin
 * before any value is set or processed.
 */
#include "modules/ug_slider.h"

#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
// Pin positions follow the order of ListInterface2: after Signal Out at 6, the patchValue input is
// six pins on, at 12. Adding or moving a pin means changing both.
constexpr int kSignalOut = 6;
constexpr int kPatchValue = 12;
} // namespace

ug_slider::ug_slider() { SetSubProcess(&ug_base::process_sleep); }

void ug_slider::ListInterface2(std::vector<InterfaceObject*>& list)
{
    midiPins_.List(list);
    ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0x2000000, L"", nullptr);
    ListPin(list, &loValue_, L"Lo Value", DR_IN, DT_FLOAT, L"0", L"", 0x100, L"", nullptr);
    ListPin(list, &hiValue_, L"Hi Value", DR_IN, DT_FLOAT, L"10", L"", 0x100, L"", nullptr);
    ListPin(list, &appearance_, L"Appearance", DR_IN, DT_ENUM, L"1",
            L"None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button (toggle),Plain Button, Small Knob, "
            L"Small Button, Small Button (Toggle)",
            0x40000, L"Sets the appearance of the control", nullptr);
    ListPin(list, &showReadout_, L"Show Readout", DR_IN, DT_BOOL, L"1", L"", 0x40000, L"Adds text readout of value", nullptr);
    ListPin(list, &showTitle_, L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", 0x40000,
            L"Leaves control's title blank on Control Panel", nullptr);
    ListPin(list, &patchValue_, L"patchValue", DR_IN, DT_FLOAT, L"0", L"", 0x10100, L"", nullptr);
    ListPin(list, nullptr, L"patchValue", DR_OUT, DT_FLOAT, L"", L"", 0x10500, L"", nullptr);
    ListPin(list, nullptr, L"Hint", DR_OUT, DT_TEXT, L"", L"", 0x40400, L"", nullptr);
}

int ug_slider::Open()
{
    ug_base::Open();
    out_.Attach(plugAt(kSignalOut));
    out_.Jump(0.0f);
    SetSubProcess(&ug_slider::sub_process);
    return 0;
}

int ug_slider::GlideSamples(int64_t time, int appearance, float sampleRate) noexcept
{
    if (time <= 0)
        return 0;
    switch (appearance) {
    case 4:  // Button
    case 5:  // Button (toggle)
    case 6:  // Plain Button
    case 8:  // Small Button
        return 4;
    default:
        // Integer division drops the remainder: 48000 / 32 is 1500 samples.
        return static_cast<int>(sampleRate) / 32;
    }
}

void ug_slider::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    // The other inputs start no glide; a new Appearance counts only from the next patch value.
    if (plug != plugAt(kPatchValue))
        return;
    // The patch value is in volts, the signal in audio units (10 V is 1.0).
    out_.Set(sampleClock, patchValue_ * 0.1f, GlideSamples(time, appearance_, getSampleRate()));
    // An earlier glide may have left process_sleep selected, so each new value selects sub_process
    // again.
    SetSubProcess(&ug_slider::sub_process);
}

void ug_slider::Resume() noexcept
{
    ug_base::Resume();
    out_.Resume();
}

void ug_slider::sub_process(int start, int count) noexcept
{
    // Starts true because Process reports through this reference whether the output still needs
    // running.
    bool canSleep = true;
    out_.Process(start, count, canSleep);
    if (canSleep)
        SetSubProcess(&ug_base::process_sleep);
}

namespace {
const bool registered = registerNumbered(L"Slider", 405, 32828, &ug_slider::CreateObject, 0x180);
}

KX_MODULE_LINK_KEEPER(ug_slider)

} // namespace kx::modules
