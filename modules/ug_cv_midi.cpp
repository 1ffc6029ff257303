/*
 * Turns a gate's crossings of zero into eight-byte note messages. While the gate streams,
 * sub_process looks for crossings sample by sample; otherwise onSetPin handles the change and the
 * module sleeps. Both paths end in gate_changed and share gateState_, so a level that is already
 * known sends nothing. lastNote_ carries the note number from the note-on to its note-off, even if
 * the pitch has moved since.
 */
#include "modules/ug_cv_midi.h"

#include <algorithm>
#include <cmath>

#include "engine/ug_midi_device.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
enum Pin { kGate = 0, kPitch = 1, kVelocity = 2, kChannel = 3, kMidiOut = 4, kFreqScale = 5 };

int clampNote(float n) noexcept
{
    if (!(n > 0.0f))  // NaN as well
        return 0;
    // The cap is tested before the cast, since converting a float beyond the range of int is
    // undefined.
    return n >= 127.0f ? 127 : static_cast<int>(n);
}
} // namespace

ug_cv_midi::ug_cv_midi() { SetSubProcess(&ug_base::process_sleep); }

void ug_cv_midi::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Gate", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"Triggers the Note on message", &gate_);
    ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"Sets the note pitch", &pitch_);
    ListPin(list, nullptr, L"Velocity", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"Sets the note velocity", &velocity_);
    ListPin(list, &channel_, L"Channel", DR_IN, DT_ENUM, L"0", kMidiChannelList, 3, L"MIDI Channel", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
    ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", 0x40000,
            L"Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

int ug_cv_midi::NoteOf(float volts, int freqScale) noexcept
{
    if (freqScale == kVoltPerKHz) {
        if (!(volts > 0.0f))
            return 0;
        // 2.2727273 is 1000 / 440, so the logarithm counts octaves from 440 Hz, note 69. At 1 V,
        // or 1 kHz, this gives 83.2 and so note 83.
        return clampNote(std::trunc(std::log2(volts * 2.2727273f) * 12.0f + 69.0f));
    }
    // The extra 0.5 makes the truncation round to the nearest semitone: 5.04 V gives 69.98 and
    // note 69, 5.05 V gives 70.1 and note 70.
    return clampNote(std::trunc((volts - 5.0f) * 12.0f + 69.5f));
}

uint16_t ug_cv_midi::Velocity16(float level) noexcept
{
    // Written as a negation so that NaN lands here too. 516 is 65535 / 127 rounded down, so the
    // result joins the scaled range without a step.
    if (!(level >= 1.0f / 127.0f))
        return 516;
    return static_cast<uint16_t>(std::min(level, 1.0f) * 65535.0f);
}

void ug_cv_midi::onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept
{
    if (plug != plugAt(kGate))
        return;
    // No message is sent from here for a streaming gate: the loop finds the crossing at its own
    // sample.
    if (state == STATE_STREAMING) {
        SetSubProcess(&ug_cv_midi::sub_process);
    } else {
        gate_changed();
        SetSubProcess(&ug_base::process_sleep);
    }
}

void ug_cv_midi::gate_changed() noexcept
{
    const bool gate = plugAt(kGate)->getValue() > 0.0f;
    if (gate == gateState_)
        return;
    gateState_ = gate;
    // "All" sends on the first channel; a value outside the list keeps to the channel nibble.
    const uint8_t channel = channel_ < 0 ? 0 : static_cast<uint8_t>(channel_ & 0x0F);
    uint8_t packet[8] = {0x40, 0, 0, 0, 0, 0, 0, 0};
    if (gate) {
        // The pin's value is in signal units, a tenth of a volt figure, hence the factor of 10.
        lastNote_ = NoteOf(plugAt(kPitch)->getValue() * 10.0f, freqScale_);
        const uint16_t velocity = Velocity16(plugAt(kVelocity)->getValue());
        packet[1] = static_cast<uint8_t>(0x90 | channel);
        packet[2] = static_cast<uint8_t>(lastNote_);
        packet[4] = static_cast<uint8_t>(velocity >> 8);
        packet[5] = static_cast<uint8_t>(velocity & 0xFF);
    } else {
        packet[1] = static_cast<uint8_t>(0x80 | channel);
        packet[2] = static_cast<uint8_t>(lastNote_);
        // A note-off has no measured velocity, so it carries a fixed 0x7FFF, about half of full
        // scale.
        packet[4] = 0x7F;
        packet[5] = 0xFF;
    }
    if (UPlug* out = plugAt(kMidiOut))
        out->Transmit(sampleClock, 8, packet);
}

void ug_cv_midi::sub_process(int start, int count) noexcept
{
    // Each crossing is handled at its own sample: the module's time moves there so that the
    // inputs are read and the message is sent at that sample.
    const int64_t spanStart = sampleClock;
    const float* gate = gate_ + start;
    for (int i = 0; i < count; ++i) {
        if ((gate[i] > 0.0f) != gateState_) {
            sampleClock = spanStart + i;
            gate_changed();
        }
    }
    // The clock was moved only for the messages; without this the module's time would stay at the
    // last crossing.
    sampleClock = spanStart;
}

namespace {
const bool registered = registerNumbered(L"Trigger to MIDI", 484, 292, &ug_cv_midi::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_cv_midi)

} // namespace kx::modules
