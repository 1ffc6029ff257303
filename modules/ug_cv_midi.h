#pragma once
// "Trigger to MIDI": a gate, a pitch and a velocity to MIDI 2.0 notes. A rising gate sends a
// note-on at the exact sample, its note from the pitch (1 V per octave with 5 V at note 69, or
// 1 V per kHz) and its velocity sampled there; a falling gate sends the note-off of the note
// it started.
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::modules {

class ug_cv_midi : public engine::ug_base {
public:
    enum FreqScale : int16_t { kVoltPerOctave = 0, kVoltPerKHz = 1 };

    ug_cv_midi();
    static engine::ug_base* CreateObject() { return new ug_cv_midi; }
    engine::ug_base* Create() override { return new ug_cv_midi; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // The note number of a pitch in volts, 0 to 127. In 1 V/kHz a pitch at or below 0 V has
    // no frequency and gives note 0.
    static int NoteOf(float volts, int freqScale) noexcept;
    // The 16-bit velocity of a level (signal units, 1.0 = full): below 1/127, MIDI velocity 1.
    static uint16_t Velocity16(float level) noexcept;

private:
    void gate_changed() noexcept;
    void sub_process(int start, int count) noexcept;

    float* gate_ = nullptr;
    float* pitch_ = nullptr;
    float* velocity_ = nullptr;
    int16_t channel_ = 0;
    int16_t freqScale_ = kVoltPerOctave;
    int32_t lastNote_ = 0;
    bool gateState_ = false;
};

} // namespace kx::modules
