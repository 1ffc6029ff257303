#pragma once
// Translation between the host's VST3 events and the engine's MIDI, for KxProcessor.
//
// Inbound (KxNoteTranslator): note on/off, poly pressure, SysEx and note expression become
// 64-bit MIDI 2.0 packets (channel voice, type 4, or SysEx7 data, type 3, group 0); the
// emulated MIDI-controller parameters become control change, channel pressure and pitch
// bend packets. A table of 16 x 128 entries remembers which host note id sounds on which
// key, so that note-off, pressure and expression find their note.
//
// Outbound (KxMidiToHost): the patch's MIDI, read from the "VST Output" ring, becomes VST3
// output events. The ring carries each message as the patch sent it: a MIDI 1.0 message
// (status byte first) or MIDI 2.0 packets (first byte below 0x60); both pass a
// MidiConverter2, which converts the first and hands the second on unchanged, and only
// 64-bit channel-voice packets are turned into host events.
//
// Values from the host are clamped to [0, 1] (NaN as 0) before they are scaled; per-note
// pitch is clamped to [0, 128) semitones before its 8.24 form.
//
// Audio thread only; nothing here allocates or locks after construction.
#include <array>
#include <cstdint>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "sdk/midi/MidiConverter2.h"

namespace kx::parameters {
class MidiBuffer3;
}

namespace kx::plugin {

class IPacketSink {
public:
    // One 8-byte packet at a sample offset in the current block.
    virtual void midiPacket(int32_t sampleOffset, const unsigned char* packet) noexcept = 0;

protected:
    ~IPacketSink() = default;
};

// The 32-bit data word of a value in [0, 1] (clamped; NaN gives 0): 1.0 gives 0xFFFFFFFF,
// 0.5 gives 0x80000000.
uint32_t unitValue32(double value) noexcept;

class KxNoteTranslator {
public:
    static constexpr int kChannels = 16;
    static constexpr int kKeys = 128;

    KxNoteTranslator();

    // One host event; events of other types (and notes outside 16 channels x 128 keys)
    // send nothing.
    void translate(const Steinberg::Vst::Event& event, IPacketSink& sink) noexcept;
    // The packet of an emulated MIDI-controller parameter (id at or above 10000). False for
    // a lower id.
    static bool controllerPacket(Steinberg::Vst::ParamID id, double value, unsigned char packet[8]) noexcept;

    // Tests and inspection.
    bool isSounding(int channel, int key) const noexcept { return notes_[index(channel, key)].sounding; }

private:
    struct Note {
        int32_t noteId = -1;
        float pitch = 0.0f;  // semitones
        uint8_t channel = 0;
        uint8_t key = 0;
        bool sounding = false;
    };
    static constexpr size_t index(int channel, int key) noexcept { return static_cast<size_t>(channel * kKeys + key); }

    void noteOn(const Steinberg::Vst::NoteOnEvent& e, int32_t offset, IPacketSink& sink) noexcept;
    void DoNoteOff(int channel, int32_t noteId, int pitch, float velocity, int32_t offset, IPacketSink& sink) noexcept;
    void sysex(const Steinberg::Vst::DataEvent& e, int32_t offset, IPacketSink& sink) noexcept;
    void polyPressure(const Steinberg::Vst::PolyPressureEvent& e, int32_t offset, IPacketSink& sink) noexcept;
    void expression(const Steinberg::Vst::NoteExpressionValueEvent& e, int32_t offset, IPacketSink& sink) noexcept;
    // The first sounding entry of the channel's row, in key order, holding this note id.
    Note* findKey(int channel, int32_t noteId) noexcept;
    // Every change of a note's id or sounding state passes here, keeping the set below true.
    void setSounding(Note& n, bool sounding, int32_t noteId) noexcept;

    std::array<Note, kChannels * kKeys> notes_;
    // Per channel, the keys sounding under an id other than their key: a note-off of a note
    // sent without an id finds it at its key, and looks at these alone besides.
    std::array<std::array<uint64_t, 2>, kChannels> foreignIds_{};
};

class KxMidiToHost {
public:
    KxMidiToHost();

    // Hands the entries of `buffer` stamped before blockStart + frames to `out` (at their
    // offset + offsetShift), converting as described above; later entries stay. Without an
    // event list the entries are read and dropped all the same.
    void MidiToHost(parameters::MidiBuffer3& buffer, int64_t blockStart, int32_t frames, int32_t offsetShift,
                    Steinberg::Vst::IEventList* out) noexcept;

private:
    void onMidiFromEngine(kxmp::midi::message_view packet, int32_t offset) noexcept;
    void add(Steinberg::Vst::Event& e, int32_t offset) noexcept;

    struct CachedController {
        float last = -1.0f;
        uint8_t last7 = 0xFF;
    };

    kxmp::midi_2_0::MidiConverter2 converter_;
    // Per channel and key: the pitch (semitones) last announced for the key, and the note
    // number its note-on went out under.
    std::array<std::array<float, 128>, 16> pitch_{};
    std::array<std::array<uint8_t, 128>, 16> noteMap_{};
    std::array<std::array<CachedController, 128>, 16> controllers_{};
    Steinberg::Vst::IEventList* out_ = nullptr;
    int32_t offsetShift_ = 0;
};

} // namespace kx::plugin
