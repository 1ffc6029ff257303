#include "sdk/midi/MidiConverter2.h"

#include "sdk/midi/UmpFormat.h"

#include <algorithm>
#include <utility>

namespace kxmp::midi_2_0 {

namespace {

// Bytes a MIDI 1.0 channel message needs, status included, by its high nibble.
constexpr std::size_t channelMessageBytes(std::uint8_t statusByte) noexcept
{
    switch (statusByte & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    default:
        return 3;
    }
}

// 7-bit value to 16-bit velocity: trunc(v x (1/127) x 65535) in single precision,
// left to right, so 1 gives 516, 64 gives 33025 and 127 gives 65535.
std::uint16_t velocity16(std::uint8_t v) noexcept
{
    const float x = float(v) * (1.0f / 127.0f) * 65535.0f;
    return std::uint16_t(std::min(x, 65535.0f));
}

std::uint32_t sevenBitToValue32(std::uint8_t v) noexcept
{
    return unitToValue32(float(v) * (1.0f / 127.0f));
}

// 14-bit bend: ((msb x 128 + lsb) - 8192) x (1/16382) + 0.5, limited to 0: the centre
// 0x2000 gives 0.5, 0x3FFF gives 1.0, and 0x0000 and 0x0001 both give 0.
std::uint32_t bendToValue32(std::uint8_t lsb, std::uint8_t msb) noexcept
{
    const int bend = (int(msb) << 7 | int(lsb)) - 8192;
    return unitToValue32(float(bend) * (1.0f / 16382.0f) + 0.5f);
}

// 14-bit data entry to 32 bits: the value in the top 14 bits, and from 16 on three of
// its low bits copied below them.
std::uint32_t dataEntryToValue32(std::uint16_t a) noexcept
{
    return std::uint32_t(a) << 18 | (a >= 16 ? std::uint32_t(a & 0x0E) << 5 : 0u);
}

// RPN and NRPN 127/127 is the standard "null" parameter: it deselects, as does the
// converter's own "none" above it.
constexpr std::uint16_t kNullParameter = 0x3FFF;

bool isSelected(std::uint16_t parameter) noexcept
{
    return parameter < kNullParameter;
}

} // namespace

MidiConverter2::MidiConverter2(Callback callback) : callback_(std::move(callback))
{
    rpn_.fill(kNoneSelected);
    nrpn_.fill(kNoneSelected);
}

void MidiConverter2::processMidi(kxmp::midi::message_view message, std::int32_t timestamp) noexcept
{
    if (message.empty())
        return;
    const std::uint8_t statusByte = message[0];
    if (message.size() > 3 && statusByte <= 0x5F) {
        if (callback_)
            callback_(message, timestamp);
        return;
    }
    if (statusByte < 0x80)
        return; // running status or stray data
    if (statusByte == 0xF0) {
        sysEx(message, timestamp);
        return;
    }
    if (statusByte > 0xF0)
        return; // other system messages have no channel-voice form
    if (message.size() < channelMessageBytes(statusByte))
        return; // truncated

    const std::uint8_t channel = statusByte & 0x0F;
    const std::uint8_t d1 = message[1] & 0x7F;
    const std::uint8_t d2 = message.size() > 2 ? message[2] & 0x7F : 0;

    std::uint8_t packet[8] = {kChannelVoice64, 0, 0, 0, 0, 0, 0, 0};
    switch (statusByte & 0xF0) {
    case 0x90:
        if (d2 > 0) {
            packet[1] = status::kNoteOn << 4 | channel;
            packet[2] = d1;
            const std::uint16_t velocity = velocity16(d2);
            packet[4] = std::uint8_t(velocity >> 8);
            packet[5] = std::uint8_t(velocity);
        } else {
            packet[1] = status::kNoteOff << 4 | channel;
            packet[2] = d1;
        }
        break;
    case 0x80: {
        packet[1] = status::kNoteOff << 4 | channel;
        packet[2] = d1;
        const std::uint16_t velocity = velocity16(d2);
        packet[4] = std::uint8_t(velocity >> 8);
        packet[5] = std::uint8_t(velocity);
        break;
    }
    case 0xA0:
        packet[1] = status::kPolyPressure << 4 | channel;
        packet[2] = d1;
        writeBig32(packet + 4, sevenBitToValue32(d2));
        break;
    case 0xB0:
        controlChange(channel, d1, d2, timestamp);
        return;
    case 0xC0:
        packet[1] = status::kProgramChange << 4 | channel;
        packet[4] = d1; // option flags 0: no bank
        break;
    case 0xD0:
        packet[1] = status::kChannelPressure << 4 | channel;
        writeBig32(packet + 4, sevenBitToValue32(d1));
        break;
    default: // 0xE0
        packet[1] = status::kPitchBend << 4 | channel;
        writeBig32(packet + 4, bendToValue32(d1, d2));
        break;
    }
    send(packet, timestamp);
}

void MidiConverter2::controlChange(std::uint8_t channel, std::uint8_t controller,
                                   std::uint8_t value, std::int32_t timestamp) noexcept
{
    std::uint16_t& rpn = rpn_[channel];
    std::uint16_t& nrpn = nrpn_[channel];
    std::uint16_t& data = dataEntry_[channel];
    // A parameter MSB keeps the old LSB and the reverse, as data entry does; the
    // initial "none" 0xFFFF therefore leaves 0x7F in the other half until it is set.
    switch (controller) {
    case 101:
        rpn = std::uint16_t(value << 7 | (rpn & 0x7F));
        nrpn = kNoneSelected;
        return;
    case 100:
        rpn = std::uint16_t(value + (rpn & 0x3F80));
        nrpn = kNoneSelected;
        return;
    case 99:
        nrpn = std::uint16_t(value << 7 | (nrpn & 0x7F));
        rpn = kNoneSelected;
        return;
    case 98:
        nrpn = std::uint16_t(value + (nrpn & 0x3F80));
        rpn = kNoneSelected;
        return;
    case 6:
        if (isSelected(rpn) || isSelected(nrpn)) {
            data = std::uint16_t(value << 7 | (data & 0x7F));
            dataEntry(channel, timestamp);
        }
        return;
    case 38:
        if (isSelected(rpn) || isSelected(nrpn)) {
            data = std::uint16_t(value + (data & 0x3F80));
            dataEntry(channel, timestamp);
        }
        return;
    default:
        break;
    }
    std::uint8_t packet[8] = {kChannelVoice64, std::uint8_t(status::kControlChange << 4 | channel),
                              controller, 0, 0, 0, 0, 0};
    writeBig32(packet + 4, sevenBitToValue32(value));
    send(packet, timestamp);
}

void MidiConverter2::dataEntry(std::uint8_t channel, std::int32_t timestamp) noexcept
{
    const bool registered = isSelected(rpn_[channel]);
    const std::uint16_t parameter = registered ? rpn_[channel] : nrpn_[channel];
    const std::uint8_t kind = registered ? status::kRegisteredController : status::kAssignableController;
    std::uint8_t packet[8] = {kChannelVoice64,
                              std::uint8_t(kind << 4 | channel),
                              std::uint8_t(parameter >> 7),
                              std::uint8_t(parameter & 0x7F),
                              0, 0, 0, 0};
    writeBig32(packet + 4, dataEntryToValue32(dataEntry_[channel]));
    send(packet, timestamp);
}

void MidiConverter2::sysEx(kxmp::midi::message_view message, std::int32_t timestamp) noexcept
{
    // The data runs from after F0 to the first status byte, normally the closing F7.
    // A message cut short (no F7) keeps all its data; a status byte inside ends it,
    // as it would on a MIDI 1.0 cable, so no 8-bit byte reaches a 7-bit packet.
    const kxmp::midi::message_view rest = message.subspan(1);
    const auto end = std::find_if(rest.begin(), rest.end(), [](std::uint8_t b) { return b >= 0x80; });
    const kxmp::midi::message_view data = rest.first(std::size_t(end - rest.begin()));

    constexpr std::size_t kPerPacket = 6;
    for (std::size_t pos = 0; pos < data.size(); pos += kPerPacket) {
        const std::size_t count = std::min(kPerPacket, data.size() - pos);
        const bool isFirst = pos == 0;
        const bool isLast = pos + count == data.size();
        // 0 complete in one packet, 1 start, 2 continue, 3 end.
        const std::uint8_t chunkStatus = isFirst ? (isLast ? 0 : 1) : (isLast ? 3 : 2);
        std::uint8_t packet[8] = {kData64, std::uint8_t(chunkStatus << 4 | count), 0, 0, 0, 0, 0, 0};
        std::copy_n(data.begin() + std::ptrdiff_t(pos), count, packet + 2);
        send(packet, timestamp);
    }
}

void MidiConverter2::send(const std::uint8_t (&packet)[8], std::int32_t timestamp) noexcept
{
    if (callback_)
        callback_(kxmp::midi::message_view(packet), timestamp);
}

} // namespace kxmp::midi_2_0
