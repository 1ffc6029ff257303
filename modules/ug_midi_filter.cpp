/*
 * Sends each MIDI packet to exactly one of two output pins. OnMidiData feeds the incoming bytes to
 * the converter, whose callback onMidi2Message asks passes() for a verdict and transmits the
 * packet unchanged on the chosen pin. The verdict on a note-off reads what passes() stored at the
 * note-on, so packets have to be judged once each and in the order they arrive.
 */
#include "modules/ug_midi_filter.h"

#include <cmath>

#include "modules/ModuleRegistration.h"
#include "sdk/midi/UmpFormat.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
// Positions in the ListPin order of ListInterface2; moving a pin there means changing these.
constexpr int kMidiOut = 1;
constexpr int kMidiExcluded = 9;
} // namespace

ug_midi_filter::ug_midi_filter()
    : converter_([this](kxmp::midi::message_view packet, int32_t) { onMidi2Message(packet); })
{
}

void ug_midi_filter::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"", L"", 0, L"MIDI Input Plug", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"MIDI Output Plug", nullptr);
    ListPin(list, &channelLo_, L"Channel Lo", DR_IN, DT_ENUM, L"1", L"range 1,16", 1, L"MIDI Channel Low", nullptr);
    ListPin(list, &channelHi_, L"Channel Hi", DR_IN, DT_ENUM, L"16", L"range 1,16", 1, L"MIDI Channel Hi", nullptr);
    ListPin(list, &noteLo_, L"Note Lo", DR_IN, DT_ENUM, L"0", L"range 0,127", 1, L"Note Low", nullptr);
    ListPin(list, &noteHi_, L"Note Hi", DR_IN, DT_ENUM, L"127", L"range 0,127", 1, L"Note Hi", nullptr);
    ListPin(list, &velocityLo_, L"Velocity Lo", DR_IN, DT_ENUM, L"0", L"range 0,127", 1, L"Velocity Low", nullptr);
    ListPin(list, &velocityHi_, L"Velocity Hi", DR_IN, DT_ENUM, L"127", L"range 0,127", 1, L"Velocity Hi", nullptr);
    ListPin(list, &programChange_, L"Program Change", DR_IN, DT_ENUM, L"1", L"Off,On", 0, L"Program Change", nullptr);
    ListPin(list, nullptr, L"MIDI Excluded", DR_OUT, DT_MIDI2, L"", L"", 0, L"MIDI Output Plug", nullptr);
}

int ug_midi_filter::NoteOnVelocity(uint16_t velocity16) noexcept
{
    // Adding 0.5 before truncating rounds to nearest: 65535 gives 127 and 32768 gives 64. Inputs
    // up to 258 round to 0 and are raised to 1.
    const int v = static_cast<int>(std::trunc(velocity16 / 65535.0 * 127.0 + 0.5));
    return v == 0 ? 1 : v;
}

void ug_midi_filter::OnMidiData(int size, unsigned char* bytes) noexcept
{
    converter_.processMidi(bytes, size, -1);
}

bool ug_midi_filter::passes(kxmp::midi::message_view m) noexcept
{
    // Whole channel-voice packets only; anything else (system, utility, SysEx, a cut packet)
    // is excluded.
    if (m.size() < kxmp::midi_2_0::kPacket64Bytes || (m[0] >> 4) != 4)
        return false;
    const int channel = m[1] & 0x0F;
    const int opcode = m[1] >> 4;
    // The packet counts channels from 0 and the pins from 1: Lo 3 and Hi 5 accept 2 to 4 here.
    // With Lo above Hi nothing passes.
    if (channel < channelLo_ - 1 || channel >= channelHi_)
        return false;
    const int note = m[2] & 0x7F;
    uint8_t& remembered = noteOnVelocity_[static_cast<size_t>(channel)][static_cast<size_t>(note)];
    const bool noteInRange = note >= noteLo_ && note <= noteHi_;
    switch (opcode) {
    case kxmp::midi_2_0::status::kProgramChange:
        return programChange_ != 0;
    case kxmp::midi_2_0::status::kNoteOn: {
        const int velocity = NoteOnVelocity(static_cast<uint16_t>(m[4] << 8 | m[5]));
        // Stored before the range test, so a rejected note is remembered too: with Velocity Lo at
        // 64, a note-on at 40 is excluded and its note-off finds 40 and follows it.
        remembered = static_cast<uint8_t>(velocity);
        return noteInRange && velocity >= velocityLo_ && velocity <= velocityHi_;
    }
    case kxmp::midi_2_0::status::kNoteOff:
        // A note-off without an earlier note-on finds 0, which a Velocity Lo above 0 rejects.
        return noteInRange && remembered >= velocityLo_ && remembered <= velocityHi_;
    default:
        return true;
    }
}

void ug_midi_filter::onMidi2Message(kxmp::midi::message_view m) noexcept
{
    UPlug* out = plugAt(passes(m) ? kMidiOut : kMidiExcluded);
    if (out)
        out->Transmit(sampleClock, static_cast<int>(m.size()), m.data());
}

namespace {
const bool registered = registerNumbered(L"MIDI Filter", 492, 292, &ug_midi_filter::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_midi_filter)

} // namespace kx::modules
