/*
 * Turns host events into 8-byte MIDI 2.0 packets and the patch's MIDI back into host events.
 * Inbound, translate dispatches on the event type; a note-on records its id in the note table, and
 * later note-offs, pressure and expression look it up there to learn the channel and key to
 * address. Outbound, MidiToHost feeds each buffer entry through the converter, whose callback
 * builds an event and passes it to add. That side keeps the pitch announced for a key and the
 * number its note went out under, so packets must be handled in the order they arrive.
 */
#include "plugin/KxMidiTranslation.h"

#include <algorithm>
#include <cmath>

#include "parameters/MidiBuffer3.h"
#include "plugin/KxLinkProtocol.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "sdk/midi/UmpFormat.h"

namespace kx::plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace ump = kxmp::midi_2_0;

namespace {

constexpr unsigned char kType4 = ump::kChannelVoice64;
// Registered per-note controllers reset before every note-on: volume, pan, brightness.
constexpr unsigned char kPerNoteVolume = 7;
constexpr unsigned char kPerNotePan = 10;
constexpr unsigned char kPerNoteBrightness = 74;
// The host's tuning expression spans +-120 semitones; the engine's per-note bend +-24.
constexpr double kHostTuningRange = 120.0;
constexpr double kPerNoteBendRange = 24.0;
// The largest float below 128: per-note pitch stays a valid 8.24 key.
constexpr float kHighestPitch = 127.99999237060546875f;

// NaN is tested first because clamp would let it through, and converting NaN to an integer is
// undefined.
double unit(double v) noexcept { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// The fraction is cut off, not rounded: 0.5 gives 32767 and 1.0 gives 65535.
uint16_t velocity16(float v) noexcept { return static_cast<uint16_t>(static_cast<float>(unit(v)) * 65535.0f); }

// Lays out one channel-voice packet: type and group, status and channel, two index bytes, then the
// data word with its high byte first. Status 9 on channel 2 makes the second byte 0x92.
void packet4(unsigned char (&p)[8], unsigned status, unsigned channel, unsigned b2, unsigned b3, uint32_t data) noexcept
{
    p[0] = kType4;
    p[1] = static_cast<unsigned char>(status << 4 | (channel & 0x0F));
    p[2] = static_cast<unsigned char>(b2);
    p[3] = static_cast<unsigned char>(b3);
    ump::writeBig32(p + 4, data);
}

} // namespace

uint32_t unitValue32(double value) noexcept { return ump::unitToValue32(static_cast<float>(unit(value))); }

// -----------------------------------------------------------------------------------------
// Host events to packets

KxNoteTranslator::KxNoteTranslator()
{
    for (int c = 0; c < kChannels; ++c)
        for (int k = 0; k < kKeys; ++k) {
            Note& n = notes_[index(c, k)];
            // Starting at the key's own pitch means that a first note without tuning sends no
            // pitch packet.
            n.pitch = static_cast<float>(k);
            // Channel and key never change after this; the other methods take a packet's address
            // from them.
            n.channel = static_cast<uint8_t>(c);
            n.key = static_cast<uint8_t>(k);
        }
}

bool KxNoteTranslator::controllerPacket(ParamID id, double value, unsigned char packet[8]) noexcept
{
    if (id < link::kMidiControllerBase)
        return false;
    // Id 10267 gives 267, which is controller 7 on channel 2, as 267 = 2 * 130 + 7. The channel
    // wraps at 16, so id 12080 lands on channel 0, controller 0 again.
    const uint32_t r = id - link::kMidiControllerBase;
    const uint32_t controller = r % link::kControllersPerChannel;
    const uint32_t channel = (r / link::kControllersPerChannel) % 16;
    // An array parameter is really a pointer; the cast restores the array type that packet4 takes,
    // so the caller must supply 8 bytes.
    unsigned char (&p)[8] = *reinterpret_cast<unsigned char (*)[8]>(packet);
    const uint32_t data = unitValue32(value);
    if (controller < 128)
        packet4(p, ump::status::kControlChange, channel, controller, 0, data);
    else if (static_cast<int32_t>(controller) == link::kChannelPressureController)
        packet4(p, ump::status::kChannelPressure, channel, 0, 0, data);
    else
        packet4(p, ump::status::kPitchBend, channel, 0, 0, data);
    return true;
}

void KxNoteTranslator::translate(const Event& event, IPacketSink& sink) noexcept
{
    const int32_t offset = event.sampleOffset;
    switch (event.type) {
    case Event::kNoteOnEvent:
        noteOn(event.noteOn, offset, sink);
        break;
    case Event::kNoteOffEvent: {
        const NoteOffEvent& e = event.noteOff;
        // Only the channel is checked here, since it indexes the table. DoNoteOff checks the pitch
        // itself before using it.
        if (e.channel < 0 || e.channel >= kChannels)
            break;
        // A note without an id is known by its key, matching the id noteOn stores for it.
        DoNoteOff(e.channel, e.noteId == -1 ? e.pitch : e.noteId, e.pitch, e.velocity, offset, sink);
        break;
    }
    case Event::kDataEvent:
        sysex(event.data, offset, sink);
        break;
    case Event::kPolyPressureEvent:
        polyPressure(event.polyPressure, offset, sink);
        break;
    case Event::kNoteExpressionValueEvent:
        expression(event.noteExpressionValue, offset, sink);
        break;
    default:
        break;
    }
}

void KxNoteTranslator::noteOn(const NoteOnEvent& e, int32_t offset, IPacketSink& sink) noexcept
{
    if (e.channel < 0 || e.channel >= kChannels || e.pitch < 0 || e.pitch >= kKeys)
        return;
    // A note-on with velocity 0 ends the note, as in MIDI 1.0, and leaves the key's stored pitch
    // alone.
    if (e.velocity == 0.0f) {
        DoNoteOff(e.channel, e.noteId == -1 ? e.pitch : e.noteId, e.pitch, 0.0f, offset, sink);
        return;
    }
    Note& n = notes_[index(e.channel, e.pitch)];
    // A second note-on at a key that still sounds replaces the id held there, as each key has one
    // entry.
    setSounding(n, true, e.noteId < 0 ? e.pitch : e.noteId);
    const float tuning = std::isfinite(e.tuning) ? e.tuning : 0.0f;
    // Tuning is in cents: key 60 with a tuning of 50 gives 60.5.
    const float p = std::clamp(static_cast<float>(e.pitch) + tuning * 0.01f, 0.0f, kHighestPitch);
    unsigned char packet[8];
    // The stored pitch outlives the note, so a packet goes out only on a change. After a note at
    // 60.5, an untuned note on key 60 sends 60.0 again; without that it would keep the old tuning.
    if (p != n.pitch) {
        n.pitch = p;
        // The pitch is sent as 8.24 fixed point: 60.5 * 2^24 is 0x3C800000.
        packet4(packet, ump::status::kPerNoteRegisteredController, n.channel, n.key, ump::kPerNotePitchIndex,
                static_cast<uint32_t>(static_cast<double>(p) * 16777216.0));
        sink.midiPacket(offset, packet);
    }
    for (unsigned char controller : {kPerNoteVolume, kPerNotePan, kPerNoteBrightness}) {
        packet4(packet, ump::status::kPerNoteRegisteredController, n.channel, n.key, controller, 0);
        sink.midiPacket(offset, packet);
    }
    // 0x80000000 is the centre, so a bend left by an earlier note on this key does not carry over.
    packet4(packet, ump::status::kPerNotePitchBend, n.channel, n.key, 0, 0x80000000u);
    sink.midiPacket(offset, packet);
    const uint16_t v = velocity16(e.velocity);
    // The velocity fills the upper half of the data word. The note-on comes last, after the
    // packets that set up its key.
    packet4(packet, ump::status::kNoteOn, n.channel, n.key, 0, static_cast<uint32_t>(v) << 16);
    sink.midiPacket(offset, packet);
}

// Updates the entry and its bit together. Key 70 is bit 6 of word 1; the bit is set while the note
// sounds under an id such as 1234, and cleared when it stops or when its id is 70.
void KxNoteTranslator::setSounding(Note& n, bool sounding, int32_t noteId) noexcept
{
    n.sounding = sounding;
    n.noteId = noteId;
    uint64_t& word = foreignIds_[n.channel][static_cast<size_t>(n.key >> 6)];
    const uint64_t bit = uint64_t{1} << (n.key & 63);
    word = sounding && noteId != n.key ? word | bit : word & ~bit;
}

// Avoids scanning all 128 keys by testing one direct entry and then the marked keys. If id 64
// sounds at key 64 and also at key 10, key 10 is returned. A negative id finds nothing, because
// noteOn never stores one. The channel is not checked here, so callers must pass 0 to 15.
KxNoteTranslator::Note* KxNoteTranslator::findKey(int channel, int32_t noteId) noexcept
{
    // The entry at the key the id names, if it sounds under that id, unless a key before it
    // sounds under the same id.
    int found = noteId >= 0 && noteId < kKeys && notes_[index(channel, noteId)].sounding &&
                        notes_[index(channel, noteId)].noteId == noteId
                    ? noteId
                    : kKeys;
    // Clearing the lowest set bit each round visits the marked keys in rising order, so the search
    // can stop at the first key not below the best match.
    for (size_t w = 0; w < 2; ++w)
        for (uint64_t bits = foreignIds_[static_cast<size_t>(channel)][w]; bits; bits &= bits - 1) {
            const int k = static_cast<int>(w * 64) + __builtin_ctzll(bits);
            if (k >= found)
                break;
            if (notes_[index(channel, k)].noteId == noteId)
                found = k;
        }
    return found < kKeys ? &notes_[index(channel, found)] : nullptr;
}

void KxNoteTranslator::DoNoteOff(int channel, int32_t noteId, int pitch, float velocity, int32_t offset,
                                 IPacketSink& sink) noexcept
{
    unsigned char packet[8];
    const uint32_t v = static_cast<uint32_t>(velocity16(velocity)) << 16;
    // The matched entry's own key is used, even when the event's pitch differs. The entry keeps
    // its id but no longer counts as sounding.
    if (Note* n = findKey(channel, noteId)) {
        setSounding(*n, false, n->noteId);
        packet4(packet, ump::status::kNoteOff, n->channel, n->key, 0, v);
        sink.midiPacket(offset, packet);
    } else if (pitch >= 0 && pitch < kKeys) {
        // With no match the note-off is still sent to the key given, and the table stays as it is.
        // An unknown id with a pitch outside 0 to 127 sends nothing.
        packet4(packet, ump::status::kNoteOff, static_cast<unsigned>(channel), static_cast<unsigned>(pitch), 0, v);
        sink.midiPacket(offset, packet);
    }
}

void KxNoteTranslator::sysex(const DataEvent& e, int32_t offset, IPacketSink& sink) noexcept
{
    if (e.type != DataEvent::kMidiSysEx || !e.bytes || e.size == 0)
        return;
    // The framing bytes are dropped where present; the rest is the message's data.
    uint32_t begin = e.bytes[0] == 0xF0 ? 1 : 0;
    uint32_t end = e.size;
    if (end > begin && e.bytes[end - 1] == 0xF7)
        --end;
    // Six data bytes fit in one packet. F0, 14 data bytes and F7 become packets of 6, 6 and 2
    // bytes, and F0 F7 alone sends none.
    for (uint32_t at = begin; at < end;) {
        const uint32_t left = end - at;
        const uint32_t count = std::min<uint32_t>(left, 6);
        const bool first = at == begin, last = left <= 6;
        // The status tells where a packet stands in the message: 0 complete, 1 start, 2 continue,
        // 3 end. In the 14-byte case the second header bytes are 0x16, 0x26 and 0x32.
        const unsigned status = first && last ? 0x0 : first ? 0x1 : last ? 0x3 : 0x2;
        unsigned char packet[8] = {ump::kData64, static_cast<unsigned char>(status << 4 | count), 0, 0, 0, 0, 0, 0};
        std::copy_n(e.bytes + at, count, packet + 2);
        sink.midiPacket(offset, packet);
        at += count;
    }
}

void KxNoteTranslator::polyPressure(const PolyPressureEvent& e, int32_t offset, IPacketSink& sink) noexcept
{
    if (e.channel < 0 || e.channel >= kChannels)
        return;
    const Note* n = findKey(e.channel, e.noteId == -1 ? e.pitch : e.noteId);
    // Pressure for a note that is not sounding is dropped; there is no fallback to the event's
    // pitch as in DoNoteOff.
    if (!n)
        return;
    unsigned char packet[8];
    packet4(packet, ump::status::kPolyPressure, n->channel, n->key, 0, unitValue32(e.pressure));
    sink.midiPacket(offset, packet);
}

void KxNoteTranslator::expression(const NoteExpressionValueEvent& e, int32_t offset, IPacketSink& sink) noexcept
{
    // Expression events carry no channel: the note is looked for on every channel.
    const Note* n = nullptr;
    // The search stops at the first match, so when an id sounds on several channels the lowest one
    // gets the expression.
    for (int c = 0; c < kChannels && !n; ++c)
        n = findKey(c, e.noteId);
    if (!n)
        return;
    unsigned char packet[8];
    switch (e.typeId) {
    case kVolumeTypeID:
    case kPanTypeID:
    case kBrightnessTypeID: {
        const unsigned controller = e.typeId == kVolumeTypeID ? kPerNoteVolume : e.typeId == kPanTypeID ? kPerNotePan
                                                                                                         : kPerNoteBrightness;
        packet4(packet, ump::status::kPerNoteRegisteredController, n->channel, n->key, controller, unitValue32(e.value));
        break;
    }
    case kTuningTypeID: {
        // Rescales from the host's range to the engine's, with 0.5 as no bend in both. A value of
        // 0.55 is +12 semitones and gives 0.75; 0.6 is +24 and gives 1.0. Wider tunings leave [0,
        // 1] and are held at the end by unitValue32.
        const double bend = (e.value - 0.5) * 2.0 * kHostTuningRange * 0.5 / kPerNoteBendRange + 0.5;
        packet4(packet, ump::status::kPerNotePitchBend, n->channel, n->key, 0, unitValue32(bend));
        break;
    }
    default:
        // Returning here keeps the unfilled packet from being sent.
        return;
    }
    sink.midiPacket(offset, packet);
}

// -----------------------------------------------------------------------------------------
// The patch's MIDI to host events

KxMidiToHost::KxMidiToHost()
    : converter_([this](kxmp::midi::message_view packet, int32_t offset) { onMidiFromEngine(packet, offset); })
{
    // Both tables start with each key mapped to itself, so a note whose pitch was never announced
    // goes out under its own key. The converter's callback holds this object's address, so the
    // object must stay where it was built.
    for (auto& row : pitch_)
        for (int k = 0; k < 128; ++k)
            row[static_cast<size_t>(k)] = static_cast<float>(k);
    for (auto& row : noteMap_)
        for (int k = 0; k < 128; ++k)
            row[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
}

void KxMidiToHost::MidiToHost(parameters::MidiBuffer3& buffer, int64_t blockStart, int32_t frames, int32_t offsetShift,
                              IEventList* out) noexcept
{
    // The list and the shift are members because the converter's callback has no parameters for
    // them. They are set before reading starts, since the callback uses both.
    out_ = out;
    offsetShift_ = offsetShift;
    buffer.readBlock(blockStart, frames, [this](int offset, const unsigned char* bytes, int n) {
        if (out_)
            converter_.processMidi(bytes, n, offset);
    });
    // The host's list is not kept beyond this call; a packet that arrived with no list set would
    // be ignored.
    out_ = nullptr;
}

// Fills the fields common to all events and applies the block's shift. It uses out_ unchecked,
// relying on the test at the top of onMidiFromEngine.
void KxMidiToHost::add(Event& e, int32_t offset) noexcept
{
    e.busIndex = 0;
    e.sampleOffset = offset + offsetShift_;
    e.ppqPosition = 0.0;
    e.flags = 0;
    out_->addEvent(e);
}

void KxMidiToHost::onMidiFromEngine(kxmp::midi::message_view packet, int32_t offset) noexcept
{
    // The low nibble of the first byte, the group, is ignored. The size test covers the fixed byte
    // positions read below.
    if (!out_ || packet.size() < 8 || (packet[0] & 0xF0) != 0x40)
        return;
    const unsigned opcode = packet[1] >> 4;
    const auto channel = static_cast<size_t>(packet[1] & 0x0F);
    const unsigned key = packet[2] & 0x7F;
    const uint32_t velocity = static_cast<uint32_t>(packet[4]) << 8 | packet[5];
    const uint32_t value24 = static_cast<uint32_t>(packet[4]) << 16 | static_cast<uint32_t>(packet[5]) << 8 | packet[6];
    // The top 24 bits of the data word are scaled by their own maximum, so 0xFFFFFFFF gives
    // exactly 1.0.
    const double x = value24 / 16777215.0;
    Event e{};
    switch (opcode) {
    case ump::status::kPerNoteRegisteredController:
        // Sends no event. The pitch is kept for the key's next note-on, so it has to arrive before
        // that note.
        if (packet[3] == ump::kPerNotePitchIndex)
            pitch_[channel][key] = static_cast<float>(ump::readBig32(&packet[4]) / 16777216.0);
        return;
    case ump::status::kNoteOff: {
        // The note-off must carry the number its note-on used, even if the key's pitch has changed
        // since. The entry then returns to the key itself.
        const uint8_t sent = noteMap_[channel][key];
        noteMap_[channel][key] = static_cast<uint8_t>(key);
        e.type = Event::kNoteOffEvent;
        e.noteOff.channel = static_cast<int16>(channel);
        e.noteOff.pitch = sent;
        e.noteOff.velocity = static_cast<float>(velocity / 65535.0);
        e.noteOff.noteId = sent;
        e.noteOff.tuning = 0.0f;
        break;
    }
    case ump::status::kNoteOn: {
        // The announced pitch is rounded to the nearest note: key 60 at pitch 64.3 goes out as 64,
        // and its note-off is sent as 64 too. The fraction is not passed on, as tuning is set to
        // 0.
        const auto n = static_cast<uint8_t>(static_cast<int>(std::floor(pitch_[channel][key] + 0.5f)) & 0x7F);
        noteMap_[channel][key] = n;
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = static_cast<int16>(channel);
        e.noteOn.pitch = n;
        e.noteOn.velocity = static_cast<float>(velocity / 65535.0);
        e.noteOn.noteId = n;
        e.noteOn.tuning = 0.0f;
        e.noteOn.length = 0;
        break;
    }
    case ump::status::kPolyPressure:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure.channel = static_cast<int16>(channel);
        e.polyPressure.pitch = static_cast<int16>(key);
        e.polyPressure.noteId = static_cast<int32>(key);
        e.polyPressure.pressure = static_cast<float>(x);
        break;
    case ump::status::kControlChange: {
        // The cache has 128 entries per channel and this index byte is used unmasked, so larger
        // values have to stop here.
        if (packet[2] >= 128)
            return;
        const auto x7 = static_cast<uint8_t>(127.0 * x + 0.5);
        CachedController& cached = controllers_[channel][packet[2]];
        // Drops an exact repeat only: a value that moves within the same 7-bit step is still sent.
        // The starting values -1 and 0xFF cannot occur in a message, so a controller's first value
        // gets through.
        if (cached.last7 == x7 && cached.last == static_cast<float>(x))
            return;
        cached = {static_cast<float>(x), x7};
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut.controlNumber = packet[2];
        e.midiCCOut.channel = static_cast<int8>(channel);
        e.midiCCOut.value = static_cast<int8>(x7);
        e.midiCCOut.value2 = 0;
        break;
    }
    case ump::status::kChannelPressure:
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut.controlNumber = kAfterTouch;
        e.midiCCOut.channel = static_cast<int8>(channel);
        e.midiCCOut.value = static_cast<int8>(127.0 * x + 0.5);
        e.midiCCOut.value2 = 0;
        break;
    case ump::status::kPitchBend: {
        // Rounded to 14 bits, then split with the low 7 bits in value and the high 7 in value2.
        // The centre, 0x80000000, gives 8192, sent as 0 and 64.
        const auto x14 = static_cast<uint32_t>(16383.0 * x + 0.5);
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut.controlNumber = kPitchBend;
        e.midiCCOut.channel = static_cast<int8>(channel);
        e.midiCCOut.value = static_cast<int8>(x14 & 0x7F);
        e.midiCCOut.value2 = static_cast<int8>((x14 >> 7) & 0x7F);
        break;
    }
    default:
        // Other opcodes return before add, so no event without a type reaches the host.
        return;
    }
    add(e, offset);
}

} // namespace kx::plugin
