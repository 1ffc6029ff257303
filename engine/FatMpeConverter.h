#pragma once
// The engine's MPE converter. A controller in MPE mode plays each note on a channel of its
// own inside a zone and shapes it with that channel's pitch bend, pressure and controller
// 74. The patch expects MIDI 2.0 per-note expression instead, so every note of a member
// channel becomes a note on channel 0 with a note number of its own (a slot), preceded by
// per-note pitch bend, per-note controller 74, poly pressure and, when the slot's note
// changes, per-note pitch (registered per-note controller 3). Channel-wide expression that
// follows goes to every sounding slot of its channel.
//
// A note that passes unchanged (on a master channel, or a channel of no zone) keeps its note
// number to itself while zones are set: no converted note takes that number, and a note
// that passes while its number is taken by a converted note is converted too (with its
// per-note pitch), so two notes never become one voice.
//
// Zones (MPE configuration, registered parameter 6 on channel 0 or 15):
//   lower zone: master channel 0, members 1 .. lower count
//   upper zone: master channel 15, members 15 - upper count .. 14
// Packets on a master channel, on a channel outside every zone, and anything that is not a
// group-0 MIDI 2.0 channel-voice packet pass unchanged.
//
// Stored values are floats in 0..1 taken from the top 24 bits of a data word, which a float
// holds exactly; they go out through unitToValue32 (UmpFormat.h). Velocities are copied as
// their 16 bits, never through a float.
//
// Audio thread only: nothing here allocates or locks after construction.
#include <array>
#include <cstdint>
#include <functional>

#include "sdk/midi/message_view.h"

namespace kx::engine {

class FatMpeConverter {
public:
    static constexpr int kSlotCount = 128;
    static constexpr int kNoZone = -1;

    // Receives each packet to pass on (the caller's bytes, or 8 bytes of a converted
    // packet) with the timestamp given to processMidi. Must not throw.
    using Callback = std::function<void(kxmp::midi::message_view packet, std::int32_t timestamp)>;

    explicit FatMpeConverter(Callback callback);
    FatMpeConverter(const FatMpeConverter&) = delete;
    FatMpeConverter& operator=(const FatMpeConverter&) = delete;

    // One packet with its offset in the host block. Never reads past the packet.
    void processMidi(kxmp::midi::message_view packet, std::int32_t timestamp) noexcept;

    // Host control "MpeMode": 1 no lower zone, 2 a lower zone of 15 members; other values
    // change nothing. The upper zone is left as it is. Converted notes whose channel stops
    // being a member are ended at timestamp 0.
    void setMpeMode(int mode) noexcept;

    int lowerMaster() const noexcept { return lowerMaster_; }
    int upperMaster() const noexcept { return upperMaster_; }
    int lowerMemberCount() const noexcept { return lowerCount_; }
    int upperMemberCount() const noexcept { return upperCount_; }
    // The slot (its output note number) that carries a sounding note, or -1.
    int slotOf(int channel, int note) const noexcept;

private:
    struct Slot {
        std::int32_t key = -1;       // channel * 128 + note of the incoming note; -1 unused
        std::int16_t lastNote = 0;   // the note number last announced with per-note pitch
        std::uint8_t slotNote = 0;   // output note number; slot i uses i
        bool active = false;
        bool passing = false;        // the note is of a channel that is no member
    };
    struct ChannelState {
        float pitchBend = 0.5f;
        float pressure = 0.0f;
        float brightness = 0.0f;  // controller 74
    };

    bool isMemberChannel(int channel) const noexcept;
    void configureZone(int channel, const std::uint8_t* data) noexcept;
    void noteOn(int channel, int note, std::uint16_t velocity, std::int32_t timestamp) noexcept;
    void noteOff(int channel, int note, std::uint16_t velocity, std::int32_t timestamp) noexcept;
    int takeSlot(int note, std::int32_t timestamp) noexcept;
    // A note-on or note-off of a channel that is no member: passed on, or converted when its
    // number is taken. True when it was handled here.
    bool routePassingNote(std::uint8_t kind, int channel, int note, std::uint16_t velocity,
                          std::int32_t timestamp, kxmp::midi::message_view packet) noexcept;
    bool hasZone() const noexcept { return lowerMaster_ != kNoZone || upperMaster_ != kNoZone; }
    int activeSlotOf(std::int32_t key) const noexcept;
    // Ends the converted notes whose channel is no longer a member channel.
    void endOrphanedSlots(std::int32_t timestamp) noexcept;
    void sendToChannelSlots(int channel, std::uint8_t status, std::uint8_t index, float value,
                            std::int32_t timestamp) noexcept;
    void send(std::uint8_t status, std::uint8_t note, std::uint8_t index, std::uint32_t data,
              std::int32_t timestamp) noexcept;

    Callback callback_;
    std::array<Slot, kSlotCount> slots_;
    std::array<ChannelState, 16> channels_;
    std::array<std::uint8_t, 128> passingNotes_{};  // notes sounding unconverted, per number
    // The slot whose key is channel * 128 + note (at most one has it), -1 for none: finding a
    // note's slot costs the same however many slots there are.
    std::array<std::int16_t, 16 * 128> slotOfKey_;
    std::int32_t nextSlot_ = 0;
    std::int32_t lowerMaster_ = kNoZone;
    std::int32_t upperMaster_ = kNoZone;
    std::int32_t lowerCount_ = 0;
    std::int32_t upperCount_ = 0;
};

} // namespace kx::engine
