/*
 * Forwards text from one input pin to one output pin: an event on the input copies patchValue_ to
 * textOut_ and sends it, while the constructor selects process_sleep so that no sample loop runs.
 */
#include "modules/ug_text_entry.h"

#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
// Both indices must match the listing order in ListInterface2, where patchValue comes two pins
// after Text Out. A pin added or moved ahead of them shifts both, and onSetPin would then react to
// the wrong plug.
constexpr int kTextOut = 6;
constexpr int kPatchValue = 8;
} // namespace

ug_text_entry::ug_text_entry() { SetSubProcess(&ug_base::process_sleep); }

void ug_text_entry::ListInterface2(std::vector<InterfaceObject*>& list)
{
    midiPins_.List(list);
    ListPin(list, &textOut_, L"Text Out", DR_OUT, DT_TEXT, L"0", L"", 0x2000000, L"", nullptr);
    ListPin(list, &showTitle_, L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", 0x40000,
            L"Leaves control's title blank on Control Panel", nullptr);
    ListPin(list, &patchValue_, L"patchValue", DR_IN, DT_TEXT, L"0", L"", 0x10100, L"", nullptr);
    ListPin(list, nullptr, L"patchValue", DR_OUT, DT_TEXT, L"", L"", 0x10500, L"", nullptr);
    ListPin(list, nullptr, L"Hint", DR_OUT, DT_TEXT, L"", L"", 0x40400, L"", nullptr);
}

void ug_text_entry::onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept
{
    if (plug != plugAt(kPatchValue))
        return;
    textOut_ = patchValue_;
    SendPinsCurrentValue(sampleClock, plugAt(kTextOut));
}

namespace {
const bool registered = registerNumbered(L"Text Entry", 406, 32828, &ug_text_entry::CreateObject, 0x180);
}

KX_MODULE_LINK_KEEPER(ug_text_entry)

} // namespace kx::modules
