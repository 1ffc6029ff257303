#pragma once
// "List Entry": the DSP side of a panel list (combo box, LED stack, selector, ...). The patch
// parameter's choice arrives on "patchValue" and is sent on "Choice" at the time it arrives,
// every time, changed or not. The module never renders: it sleeps between values.
#include <cstdint>

#include "modules/PanelControlPins.h"
#include "modules/ug_control.h"

namespace kx::modules {

class ug_combobox : public ug_control {
public:
    ug_combobox();
    static ug_base* CreateObject() { return new ug_combobox; }
    ug_base* Create() override { return new ug_combobox; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

private:
    PanelControlPins midiPins_;
    int16_t choice_ = 0;
    int16_t patchValue_ = 0;
    // The editor's; kept per instance.
    int16_t appearance_ = 0;
    bool showTitle_ = true;
};

} // namespace kx::modules
