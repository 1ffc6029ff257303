#pragma once
// The six pins that open every panel control ("Slider", "List Entry", "Text Entry"): the MIDI
// learn and program-change options the editor and the patch file keep with the control. The
// DSP keeps their values and acts on none of them: MIDI learn of the control's value belongs to
// the patch parameter that feeds its "patchValue" input.
#include <cstdint>
#include <vector>

#include "engine/ug_base.h"
#include "engine/ug_midi_device.h"

namespace kx::modules {

struct PanelControlPins {
    // Build thread: lists the six pins, in order, at the front of the control's pins.
    void List(std::vector<engine::InterfaceObject*>& list)
    {
        // The channel is not kept.
        kx::engine::ug_base::ListPin(list, nullptr, L"Channel", kx::engine::DR_IN, kx::foundation::DT_ENUM, L"-1", kx::engine::kMidiChannelList, 0x103, L"MIDI Channel", nullptr);
        kx::engine::ug_base::ListPin(list, nullptr, L"MIDI In", kx::engine::DR_IN, kx::foundation::DT_MIDI2, L"0", L"", 0x100, L"", nullptr);
        kx::engine::ug_base::ListPin(list, nullptr, L"MIDI Out", kx::engine::DR_OUT, kx::foundation::DT_MIDI2, L"", L"", 0x100, L"", nullptr);
        kx::engine::ug_base::ListPin(list, &controllerId, L"MIDI Controller ID", kx::engine::DR_IN, kx::foundation::DT_ENUM, L"-1", L"", 0x101, L"", nullptr);
        kx::engine::ug_base::ListPin(list, &ignoreProgramChange, L"Ignore Program Change", kx::engine::DR_IN, kx::foundation::DT_BOOL, L"0", L"", 0x100, L"", nullptr);
        kx::engine::ug_base::ListPin(list, &nrpn, L"MIDI NRPN", kx::engine::DR_IN, kx::foundation::DT_ENUM, L"0", L"range 0,16255", 0x100, L"", nullptr);
    }

    int16_t controllerId = -1;
    int16_t nrpn = 0;
    bool ignoreProgramChange = false;
};

} // namespace kx::modules
