/*
 * Turns the notes of MPE member channels into channel 0 notes, each under the number of its slot.
 * processMidi is the entry: it applies a zone change first, then hands notes of non-member
 * channels to routePassingNote and packets of member channels to noteOn, noteOff or the channel's
 * stored expression. Keys and slots are linked both ways, through slot.key and slotOfKey_, and
 * noteOn keeps the two in step. A zone change is followed by endOrphanedSlots, or converted notes
 * would sound on for channels that are no longer members.
 */
#include "engine/FatMpeConverter.h"

#include <algorithm>
#include <utility>

#include "sdk/midi/UmpFormat.h"

namespace kx::engine {
using namespace kxmp::midi_2_0;

namespace {

constexpr std::uint8_t kMpeConfigurationIndex = 6;  // registered parameter 0/6
constexpr std::uint8_t kBrightnessController = 74;
constexpr float kTop24Scale = 1.0f / 16777216.0f;     // 2^-24

// The top 24 bits of a data word as 0..1; exact in single precision.
float unitFromData(const std::uint8_t* data) noexcept
{
    // Dropping the low 8 bits leaves 24, as many as a float's significand holds. The centre
    // 0x80000000 becomes 0x800000, which times 2^-24 is 0.5, the initial pitchBend.
    return static_cast<float>(readBig32(data) >> 8) * kTop24Scale;
}

} // namespace

FatMpeConverter::FatMpeConverter(Callback callback) : callback_(std::move(callback))
{
    slotOfKey_.fill(-1);
    for (int i = 0; i < kSlotCount; ++i)
        slots_[static_cast<size_t>(i)].slotNote = static_cast<std::uint8_t>(i);
}

int FatMpeConverter::slotOf(int channel, int note) const noexcept
{
    // activeSlotOf indexes without a check, so the range is tested here: channel 15, note 127
    // gives key 2047, the last entry of slotOfKey_.
    if (channel < 0 || channel > 15 || note < 0 || note > 127)
        return -1;
    const int i = activeSlotOf(channel * 128 + note);
    return i < 0 ? -1 : slots_[static_cast<size_t>(i)].slotNote;
}

bool FatMpeConverter::isMemberChannel(int channel) const noexcept
{
    if (channel == lowerMaster_ || channel == upperMaster_)
        return false;
    if (lowerMaster_ == 0 && channel >= 1 && channel <= lowerCount_)
        return true;
    return upperMaster_ == 15 && channel >= 15 - upperCount_ && channel <= 14;
}

void FatMpeConverter::processMidi(kxmp::midi::message_view packet, std::int32_t timestamp) noexcept
{
    // An empty std::function throws when called, which would end the program inside noexcept.
    // Returning here also means no slot becomes active, so setMpeMode then has nothing to send.
    if (!callback_)
        return;
    // Only whole group-0 channel-voice packets are ours to read; SysEx, utility and other
    // packets (and other groups, whose channels are not the ones tracked here) pass.
    if (packet.size() < static_cast<size_t>(kPacket64Bytes) || packet[0] != kChannelVoice64) {
        callback_(packet, timestamp);
        return;
    }
    const std::uint8_t kind = packet[1] >> 4;
    const int channel = packet[1] & 0x0F;
    const std::uint8_t* data = packet.data() + 4;

    if (kind == status::kRegisteredController && (channel == 0 || channel == 15) && packet[2] == 0 &&
        packet[3] == kMpeConfigurationIndex) {
        configureZone(channel, data);
        endOrphanedSlots(timestamp);
    }

    const int note = packet[2] & 0x7F;
    const auto velocity = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    if (!isMemberChannel(channel)) {
        if (!routePassingNote(kind, channel, note, velocity, timestamp, packet))
            callback_(packet, timestamp);
        return;
    }

    // Expression is stored even while no note of the channel sounds, because noteOn starts the
    // next note from it.
    ChannelState& state = channels_[static_cast<size_t>(channel)];
    switch (kind) {
    case status::kNoteOn:
        noteOn(channel, note, velocity, timestamp);
        break;
    case status::kNoteOff:
        noteOff(channel, note, velocity, timestamp);
        break;
    case status::kControlChange:
        if (packet[2] == kBrightnessController) {
            state.brightness = unitFromData(data);
            sendToChannelSlots(channel, status::kPerNoteRegisteredController, kBrightnessController, state.brightness,
                               timestamp);
        }
        break;
    case status::kChannelPressure:
        state.pressure = unitFromData(data);
        sendToChannelSlots(channel, status::kPolyPressure, 0, state.pressure, timestamp);
        break;
    case status::kPitchBend:
        state.pitchBend = unitFromData(data);
        sendToChannelSlots(channel, status::kPerNotePitchBend, 0, state.pitchBend, timestamp);
        break;
    default:
        // Poly pressure, program change, registered controllers and the rest have no
        // per-note meaning on a member channel.
        break;
    }
}

void FatMpeConverter::configureZone(int channel, const std::uint8_t* data) noexcept
{
    // A member count above 15 cannot be met; it would also turn the other zone's count negative.
    const int members = std::min(data[0] >> 1, 15);
    // Compares the top 14 bits of the word with 128: a first byte of 2 gives at least 128 and one
    // member, so on; a first byte of 1 gives at most 127 and no member, so off.
    const bool isOn = data[0] * 64 + data[1] / 4 >= 128;
    if (channel == 0) {
        lowerCount_ = members;
        // The zone set last wins: 10 lower members cut the upper count to 5 at most.
        upperCount_ = std::min(15 - members, upperCount_);
        lowerMaster_ = isOn ? 0 : kNoZone;
    } else {
        upperCount_ = members;
        lowerCount_ = std::min(15 - members, lowerCount_);
        upperMaster_ = isOn ? 15 : kNoZone;
    }
}

void FatMpeConverter::setMpeMode(int mode) noexcept
{
    if (mode == 1) {
        lowerMaster_ = kNoZone;
        lowerCount_ = 0;
    } else if (mode == 2) {
        lowerMaster_ = 0;
        lowerCount_ = 15;
    } else {
        return;
    }
    endOrphanedSlots(0);
}

int FatMpeConverter::activeSlotOf(std::int32_t key) const noexcept
{
    const int i = slotOfKey_[static_cast<size_t>(key)];
    // The map entry outlives the note-off, so the active flag decides whether the note still
    // sounds.
    return i >= 0 && slots_[static_cast<size_t>(i)].active ? i : -1;
}

bool FatMpeConverter::routePassingNote(std::uint8_t kind, int channel, int note, std::uint16_t velocity,
                                       std::int32_t timestamp, kxmp::midi::message_view packet) noexcept
{
    if (kind != status::kNoteOn && kind != status::kNoteOff)
        return false;
    const std::int32_t key = channel * 128 + note;
    const bool converted = activeSlotOf(key) >= 0;
    if (kind == status::kNoteOff) {
        if (converted) {
            // The note-on went out under the slot's number, so passing the packet on with its own
            // number would not end it.
            noteOff(channel, note, velocity, timestamp);
            return true;
        }
        // Counted per number across channels; a note-off without a counted note-on must not wrap 0
        // round to 255.
        if (passingNotes_[static_cast<size_t>(note)] > 0)
            --passingNotes_[static_cast<size_t>(note)];
        return false;
    }
    // A note-on: its own number, unless a converted note holds it while zones are set.
    if (converted || (hasZone() && slots_[static_cast<size_t>(note)].active)) {
        noteOn(channel, note, velocity, timestamp);
        // noteOn clears this flag, so it is set afterwards. It keeps endOrphanedSlots from ending
        // the note for being on a non-member channel.
        slots_[static_cast<size_t>(activeSlotOf(key))].passing = true;
        return true;
    }
    if (passingNotes_[static_cast<size_t>(note)] < 255)
        ++passingNotes_[static_cast<size_t>(note)];
    // Forwarded here, hence the true: on false processMidi would send the packet a second time.
    callback_(packet, timestamp);
    return true;
}

void FatMpeConverter::noteOn(int channel, int note, std::uint16_t velocity, std::int32_t timestamp) noexcept
{
    const std::int32_t key = channel * 128 + note;
    // A key keeps its slot after the note-off until another key takes it, so a repeated note
    // returns to the same number.
    int index = slotOfKey_[static_cast<size_t>(key)];
    if (index < 0)
        index = takeSlot(note, timestamp);

    Slot& slot = slots_[static_cast<size_t>(index)];
    // Unlinks the slot's former key; otherwise a late note-off for that key would find this slot
    // and end the wrong note.
    if (slot.key >= 0 && slotOfKey_[static_cast<size_t>(slot.key)] == index)
        slotOfKey_[static_cast<size_t>(slot.key)] = -1;
    slot.key = key;
    slotOfKey_[static_cast<size_t>(key)] = static_cast<std::int16_t>(index);
    slot.active = true;
    slot.passing = false;
    const ChannelState& state = channels_[static_cast<size_t>(channel)];
    // Expression goes out ahead of the note-on, so the voice starts with its channel's values and
    // not those left by the slot's previous note.
    send(status::kPerNotePitchBend, slot.slotNote, 0, unitToValue32(state.pitchBend), timestamp);
    send(status::kPerNoteRegisteredController, slot.slotNote, kBrightnessController, unitToValue32(state.brightness),
         timestamp);
    send(status::kPolyPressure, slot.slotNote, 0, unitToValue32(state.pressure), timestamp);
    if (slot.lastNote != note) {
        slot.lastNote = static_cast<std::int16_t>(note);
        send(status::kPerNoteRegisteredController, slot.slotNote, kPerNotePitchIndex,
             static_cast<std::uint32_t>(note) << 24, timestamp);
    }
    send(status::kNoteOn, slot.slotNote, 0, static_cast<std::uint32_t>(velocity) << 16, timestamp);
}

int FatMpeConverter::takeSlot(int note, std::int32_t timestamp) noexcept
{
    // A number that a passing note sounds on is taken only when nothing else is free.
    auto isFree = [this](int i, bool avoidPassing) {
        return !slots_[static_cast<size_t>(i)].active && !(avoidPassing && passingNotes_[static_cast<size_t>(i)] > 0);
    };
    int chosen = -1;
    if (isFree(note, true)) {
        chosen = note;
    } else {
        // The search starts after the slot given last and wraps: from 126 it tries 127, then 0.
        // The first pass skips numbers with passing notes; the second has an effect only if the
        // first found none.
        for (bool avoidPassing : {true, false})
            for (int step = 1; step <= kSlotCount && chosen < 0; ++step) {
                const int i = (nextSlot_ + step) % kSlotCount;
                if (isFree(i, avoidPassing))
                    chosen = i;
            }
        if (chosen < 0) {
            // Every slot sounds: the oldest position is taken over, and its note must end
            // first or it would hang in the patch.
            chosen = nextSlot_;
            Slot& old = slots_[static_cast<size_t>(chosen)];
            old.active = false;
            send(status::kNoteOff, old.slotNote, 0, 0, timestamp);
        }
    }
    nextSlot_ = chosen;
    return chosen;
}

void FatMpeConverter::noteOff(int channel, int note, std::uint16_t velocity, std::int32_t timestamp) noexcept
{
    const int index = activeSlotOf(channel * 128 + note);
    if (index < 0)
        return;
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot.active = false;
    send(status::kNoteOff, slot.slotNote, 0, static_cast<std::uint32_t>(velocity) << 16, timestamp);
}

void FatMpeConverter::endOrphanedSlots(std::int32_t timestamp) noexcept
{
    for (Slot& slot : slots_) {
        // The shift undoes channel * 128 + note: channel 3, note 60 is key 444, and 444 >> 7 is 3.
        // Testing active first keeps out unused slots, whose key is -1.
        if (slot.active && !slot.passing && !isMemberChannel(slot.key >> 7)) {
            slot.active = false;
            send(status::kNoteOff, slot.slotNote, 0, 0, timestamp);
        }
    }
}

void FatMpeConverter::sendToChannelSlots(int channel, std::uint8_t kind, std::uint8_t index, float value,
                                         std::int32_t timestamp) noexcept
{
    const std::uint32_t data = unitToValue32(value);
    for (const Slot& slot : slots_)
        if (slot.active && (slot.key >> 7) == channel)
            send(kind, slot.slotNote, index, data, timestamp);
}

void FatMpeConverter::send(std::uint8_t kind, std::uint8_t note, std::uint8_t index, std::uint32_t data,
                           std::int32_t timestamp) noexcept
{
    // The low four bits of the status byte stay 0, which puts converted packets on channel 0. The
    // array is local, so a receiver that keeps the bytes must copy them.
    std::uint8_t packet[kPacket64Bytes] = {kChannelVoice64, static_cast<std::uint8_t>(kind << 4), note, index};
    writeBig32(packet + 4, data);
    callback_(kxmp::midi::message_view(packet, sizeof packet), timestamp);
}

} // namespace kx::engine
