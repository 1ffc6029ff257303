/*
 * Passes a list choice from an input pin to an output pin by events alone, with no work per
 * sample. The constructor and Open both select process_sleep, which leaves onSetPin as the only
 * active path. It copies the member behind the patchValue input to the one behind Choice, then
 * sends that pin. The pin numbers it uses hold only while ListInterface2 keeps its order.
 */
#include "modules/ug_combobox.h"

#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
// Choice follows the pins of midiPins_, which must therefore take numbers 0 to 5. Appearance is
// then 7, Show Title 8 and the patchValue input 9, so a pin added before these shifts both
// constants.
constexpr int kChoice = 6;
constexpr int kPatchValue = 9;
} // namespace

ug_combobox::ug_combobox() { SetSubProcess(&ug_base::process_sleep); }

void ug_combobox::ListInterface2(std::vector<InterfaceObject*>& list)
{
    midiPins_.List(list);
    ListPin(list, &choice_, L"Choice", DR_OUT, DT_ENUM, L"", L"", 0x2000000,
            L"Connect this to any input needing a list of values", nullptr);
    ListPin(list, &appearance_, L"Appearance", DR_IN, DT_ENUM, L"0",
            L"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, Rotary (No Text), Up/Down "
            L"Select",
            0x40000, L"Sets the appearance of the control", nullptr);
    ListPin(list, &showTitle_, L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", 0x40000,
            L"Leaves control's title blank on Control Panel", nullptr);
    ListPin(list, &patchValue_, L"patchValue", DR_IN, DT_ENUM, L"0", L"", 0x10100, L"", nullptr);
    ListPin(list, nullptr, L"patchValue", DR_OUT, DT_ENUM, L"", L"", 0x10500, L"", nullptr);
    ListPin(list, nullptr, L"Hint", DR_OUT, DT_TEXT, L"", L"", 0x40400, L"", nullptr);
}

int ug_combobox::Open()
{
    ug_base::Open();
    SetSubProcess(&ug_base::process_sleep);
    return 0;
}

void ug_combobox::onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept
{
    if (plug != plugAt(kPatchValue))
        return;
    // The copy must come before the send, which takes the value that choice_ holds at that moment.
    choice_ = patchValue_;
    SendPinsCurrentValue(sampleClock, plugAt(kChoice));
}

namespace {
const bool registered = registerNumbered(L"List Entry", 407, 32828, &ug_combobox::CreateObject, 0x180);
}

KX_MODULE_LINK_KEEPER(ug_combobox)

} // namespace kx::modules
