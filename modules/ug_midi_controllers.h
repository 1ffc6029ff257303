#pragma once
// "Controllers": MIDI controllers, channel pressure and pitch bend as control voltages. Four
// "Type" pins choose the controllers of the four "Controller" outputs (several may name the
// same one). MIDI 1.0 arrives converted to MIDI 2.0, whose 32-bit values are read to 24 bits
// (0 to 1; the bender -1 to +1 around its centre). Each output glides to a new value over
// 1/60 s, then holds it for a block; the module sleeps once none moves or fills.
#include <array>
#include <cstdint>

#include "engine/ug_midi_device.h"
#include "modules/smart_output.h"
#include "sdk/midi/MidiConverter2.h"
#include "sdk/midi/message_view.h"

namespace kx::modules {

class ug_midi_controllers : public engine::ug_midi_device {
public:
    ug_midi_controllers();
    static engine::ug_base* CreateObject() { return new ug_midi_controllers; }
    engine::ug_base* Create() override { return new ug_midi_controllers; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void Resume() noexcept override;
    void OnMidiData(int size, unsigned char* bytes) noexcept override;

private:
    enum Output { kAftertouch = 0, kBender = 1, kController1 = 2, kOutputCount = 6 };

    void onMidi2Message(kxmp::midi::message_view message) noexcept;
    void ChangeOutput(int output, float value) noexcept;
    void sub_process(int start, int count) noexcept;

    kxmp::midi_2_0::MidiConverter2 converter_;
    std::array<int16_t, 4> controllerTypes_{1, 2, 3, 4};  // -1: none
    std::array<smart_output, kOutputCount> outputs_;
};

} // namespace kx::modules
