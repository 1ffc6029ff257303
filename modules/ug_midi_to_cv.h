#pragma once
// "Midi to CV": the notes of a polyphonic container as control voltages for one voice. It
// parses no MIDI: a "KX MIDICVRedirect" that the engine puts in front of it hands its MIDI to
// the container's patch manager, which allocates the voices and sets their host controls
// ("Voice/Gate", "Voice/Trigger", "Voice/Pitch", ...); each voice clone reads them on its
// host-connected pins and shapes its outputs:
//   Gate        opens 3 samples after the note (10 V), closing first for 3 samples when the
//               note retriggers; held by the sustain pedal;
//   Pitch       1 V per octave, 5 V at A 440; glides (constant time, or constant rate of one
//               octave per glide time) and bends (Bend Range semitones, slewed over 1/60 s);
//   Velocity    jumps on a retriggered note, glides on a legato one;
//   Aftertouch  a 4-sample ramp.
// Its mono, retrigger, priority and polyphony settings go to the container as the
// voice-allocation mode.
#include <cstdint>

#include "modules/smart_output.h"
#include "modules/ug_notesource.h"

namespace kx::engine {
struct KestrixEvent;
}

namespace kx::modules {

class ug_midi_to_cv : public ug_notesource {
public:
    ug_midi_to_cv();
    static ug_base* CreateObject() { return new ug_midi_to_cv; }
    ug_base* Create() override { return new ug_midi_to_cv; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void BuildHelperModule() override;
    int Open() override;
    void Resume() noexcept override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    void sub_process(int start, int count) noexcept override;

    // Audio thread: what the voice host controls start, end and change (velocity and
    // aftertouch 0 to 1, pitch and bend in signal units).
    void NoteOn2(int note, float velocity, float pitch) noexcept;
    void NoteOff(int note, float velocity) noexcept;
    virtual void Retune(float pitch) noexcept;
    void PitchBend(float value) noexcept;
    void Aftertouch(float value) noexcept;
    // Bend Range x value / 120: semitones of the range as signal units.
    float bender_to_voltage(float value) const noexcept { return static_cast<float>(bendRange_) * value / 120.0f; }

    // Seconds a glide takes for a "Portamento Time" in signal units: 2^(V - 26/3) for V volts.
    static double GlideSeconds(float portamentoTime) noexcept;

private:
    void delay_gate_on(engine::KestrixEvent* event) noexcept;
    void delay_gate_off(engine::KestrixEvent* event) noexcept;
    void scheduleGateOff(int64_t time) noexcept;
    void setBendTarget(float target) noexcept;
    void computeGlideRate() noexcept;
    void announcePitch() noexcept;
    void writePitch(float* out, int count) noexcept;

    // Pins the module reads.
    float* pitchOut_ = nullptr;
    float* portamentoTime_ = nullptr;
    int16_t bendRange_ = 2;
    int32_t polyphony_ = 6;
    int32_t polyphonyReserve_ = 3;
    float voiceActive_ = 0.0f;
    float voiceGate_ = 0.0f;
    float voiceTrigger_ = 0.0f;
    float voiceVelocity_ = 0.0f;
    float voicePitch_ = 0.0f;
    float voiceAftertouch_ = 0.0f;
    int32_t voiceVirtualId_ = 0;
    float bender_ = 0.0f;
    float portamentoEnable_ = 0.0f;
    float holdPedal_ = 0.0f;

    smart_output gate_{smart_output::kJump, 4};
    smart_output velocity_{smart_output::kCubic, 8};
    smart_output aftertouch_{smart_output::kLinear, 4};

    // Pitch motion, signal units per sample.
    float glideTarget_ = 0.5f;
    float glideRate_ = 0.0f;
    float glidePosition_ = 0.5f;
    float bendPosition_ = 0.0f;
    float bendTarget_ = 0.0f;
    float bendRate_ = 0.0f;

    int64_t gateOnTime_ = -1;
    float lastBender_ = 0.0f;
    bool firstNote_ = true;
    bool triggered_ = false;
    bool noteHeld_ = false;
    bool pedalHold_ = false;
};

} // namespace kx::modules
