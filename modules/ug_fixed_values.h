#pragma once
// "Fixed Values" and its typed forms: constant sources. The patch file lists the outputs
// (copies of the one auto-duplicated pin), each with its default as the constant. At open
// every output announces its value once; the module never processes and sleeps from then on.
//
// An audio output's constant lives in the audio master's shared constant buffers; a typed
// output keeps its value in the plug's own storage. A voice clone copies both from the module
// it was cloned from.
#include "engine/ug_base.h"

namespace kx::modules {

class ug_fixed_values_base : public engine::ug_base {
public:
    int Open() override;
    engine::ug_base* Clone(engine::CUGLookupList& list) override;
};

// Audio constants ("Fixed Values").
class ug_fixed_values : public ug_fixed_values_base {
public:
    static engine::ug_base* CreateObject() { return new ug_fixed_values; }
    engine::ug_base* Create() override { return new ug_fixed_values; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
};

// The typed forms keep every output's value in its plug.
template <foundation::EPlugDataType Datatype>
class ug_fixed_values_typed : public ug_fixed_values_base {
public:
    static engine::ug_base* CreateObject() { return new ug_fixed_values_typed; }
    engine::ug_base* Create() override { return new ug_fixed_values_typed; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Spare Value", engine::DR_OUT, Datatype, L"", L"", 0x6c, L"", nullptr);
    }
    void SetupDynamicPlugs() override { SetupDynamicPlugs2(); }
};

using ug_fixed_values_text = ug_fixed_values_typed<foundation::DT_TEXT>;
using ug_fixed_values_float = ug_fixed_values_typed<foundation::DT_FLOAT>;
using ug_fixed_values_int = ug_fixed_values_typed<foundation::DT_INT>;
using ug_fixed_values_bool = ug_fixed_values_typed<foundation::DT_BOOL>;

} // namespace kx::modules
