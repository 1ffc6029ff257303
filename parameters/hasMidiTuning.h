#pragma once
// Per-key tuning from MIDI Tuning Standard messages: 128 key tunings in 1/16384 semitone
// (key k is k x 16384 untuned). The MIDI sources of a patch manager (VoiceControlState)
// keep one table each and turn each change into per-key pitch automation.
//
// Audio thread; no allocation.
#include <array>
#include <cstdint>

namespace kx::parameters {

class hasMidiTuning {
public:
    static constexpr int32_t kKeys = 128;
    static constexpr int32_t kUnitsPerSemitone = 16384;
    // Three data bytes 7F 7F 7F: "no change" in a tuning message.
    static constexpr int32_t kNoChange = 0x1FFFFF;

    hasMidiTuning() noexcept;
    virtual ~hasMidiTuning() = default;

    // A key outside 0-127 reads 0 and is not written.
    int32_t keyTuning(int32_t key) const noexcept;
    void setKeyTuning(int32_t key, int32_t tuning) noexcept;

    // A whole MIDI Tuning Standard SysEx message (F0 7E/7F device 08 sub-ID2 ...): bulk
    // dump (sub-ID2 1), key-based dump (4), single-note change (2) and single-note change
    // with bank (7, which stores without calling OnKeyTuningChangedA, so sounding notes
    // keep their pitch). A message shorter than its layout is ignored; entry counts are
    // bounded by the bytes present; keys above 127 are skipped.
    void OnMidiTuneMessageA(int64_t time, const uint8_t* sysex, int32_t size) noexcept;

    // A key's tuning changed (the tuning is passed for convenience).
    virtual void OnKeyTuningChangedA(int64_t /*time*/, int32_t /*key*/, int32_t /*tuning*/) noexcept {}

private:
    // Stores one entry; true when it changed the table.
    bool storeEntry(int32_t key, const uint8_t* threeBytes) noexcept;

    std::array<int32_t, kKeys> tunings_;
};

} // namespace kx::parameters
