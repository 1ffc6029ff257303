#pragma once
// "KX MIDICVRedirect": the module the engine puts in front of a note-to-voltage module (one
// whose first pin is MIDI, such as "KX MIDI to CV 2") while it builds the graph. It takes
// the MIDI meant for that module, passes it through the channel filter and hands it to the
// container's patch manager in MIDI-CV mode; the manager allocates the voices and sets their
// host controls, which reach the module's voice clones. Its "MIDI Out" sends nothing: its
// cables only order it before the parameter setter and the module.
#include "engine/ug_midi_device.h"
#include "parameters/VoiceControlState.h"

namespace kx::engine {
class IDspPatchManager;
}

namespace kx::modules {

class ug_midi_to_cv_redirect : public engine::ug_midi_device {
public:
    static engine::ug_base* CreateObject() { return new ug_midi_to_cv_redirect; }
    engine::ug_base* Create() override { return new ug_midi_to_cv_redirect; }
    // Pins come from the module XML, not from the device's own list.
    void ListInterface2(std::vector<engine::InterfaceObject*>& /*list*/) override {}
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    void OnMidiData(int size, unsigned char* bytes) noexcept override;
    bool takesMidi(int pinIndex, const void* data, int size) noexcept override;

private:
    kx::parameters::VoiceControlState voiceState_;
    kx::engine::IDspPatchManager* manager_ = nullptr;
};

} // namespace kx::modules
