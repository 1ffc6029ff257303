#pragma once
// "Text Entry": the DSP side of a panel text field. The patch parameter's text arrives on
// "patchValue" and is sent on "Text Out" at the time it arrives, every time. The module never
// renders: it sleeps between values. The text is copied on the audio thread (a wide string).
#include <cstdint>
#include <string>

#include "modules/PanelControlPins.h"
#include "modules/ug_control.h"

namespace kx::modules {

class ug_text_entry : public ug_control {
public:
    ug_text_entry();
    static ug_base* CreateObject() { return new ug_text_entry; }
    ug_base* Create() override { return new ug_text_entry; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

private:
    PanelControlPins midiPins_;
    std::wstring textOut_;
    std::wstring patchValue_;
    bool showTitle_ = true;
};

} // namespace kx::modules
