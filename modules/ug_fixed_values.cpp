/*
 * Publishes constants with no per-block work: the code runs when the module is registered, opened
 * or cloned. Open tells the receivers what the outputs hold and leaves the module asleep, and
 * Clone carries the constants over to another instance. Both walk plugs and branch on DT_FSAMPLE,
 * so another typed form needs no code here beyond its registration.
 */
#include "modules/ug_fixed_values.h"

#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

int ug_fixed_values_base::Open()
{
    ug_base::Open();
    SetSubProcess(&ug_base::process_sleep);
    for (UPlug* plug : plugs) {
        if (!plug->isOut())
            continue;
        if (plug->datatype == DT_FSAMPLE)
            plug->TransmitState(sampleClock, STATE_ONE_CHANGE);  // its buffer holds the constant
        else
            SendPinsCurrentValue(sampleClock, plug);
    }
    return 0;
}

ug_base* ug_fixed_values_base::Clone(CUGLookupList& list)
{
    ug_base* clone = ug_base::Clone(list);
    if (!clone)
        return nullptr;
    IKxAudioMaster* master = AudioMaster2();
    // Plugs are paired by index, and the shorter list sets the end, so neither is read out of
    // range.
    for (size_t i = 0; i < plugs.size() && i < clone->plugs.size(); ++i) {
        UPlug* from = plugs[i];
        UPlug* to = clone->plugs[i];
        if (from->datatype == DT_FSAMPLE) {
            if (master) {
                const float value = master->getConstantPinVal(from);
                // The clone's pin gives up its present registration before it takes the original's
                // value. With no master this step is skipped.
                master->UnRegisterPin(to);
                master->RegisterConstantPin(to, value);
            }
        } else {
            // The clone's storage is created before the value is copied into it.
            to->CreateBuffer();
            to->CloneBufferValue(*from);
        }
    }
    return clone;
}

void ug_fixed_values::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Spare Value", DR_OUT, DT_FSAMPLE, L"0", L"", 0x6c, L"Pre-Set Voltage", nullptr);
}

namespace {
const bool registered[] = {
    registerNumbered(L"Fixed Values", 462, 32828, &ug_fixed_values::CreateObject, 0x100),
    registerNamed(L"KX:Fixed Values_Text", L"Fixed Values (text)", L"Controls", &ug_fixed_values_text::CreateObject, 0x100),
    registerNamed(L"KX:Fixed Values_Float", L"Fixed Values (float)", L"Controls", &ug_fixed_values_float::CreateObject,
                  0x100),
    registerNamed(L"KX:Fixed Values_Int", L"Fixed Values (int)", L"Controls", &ug_fixed_values_int::CreateObject, 0x100),
    registerNamed(L"KX:Fixed Values_Bool", L"Fixed Values (bool)", L"Controls", &ug_fixed_values_bool::CreateObject, 0x100),
};
} // namespace

KX_MODULE_LINK_KEEPER(ug_fixed_values)

} // namespace kx::modules
