/*
 * Keeps a table of 128 key tunings and updates it from tuning SysEx messages. The sub-ID2 byte
 * selects a dump covering each key or a counted list of single notes, and both paths send their
 * entries through storeEntry. The change callback follows only when that returns true, so a
 * repeated value stays silent.
 */
#include "parameters/hasMidiTuning.h"

#include <cstddef>

namespace kx::parameters {

namespace {

constexpr int32_t kBulkDump = 1;
constexpr int32_t kSingleNote = 2;
constexpr int32_t kKeyBasedDump = 4;
constexpr int32_t kSingleNoteBank = 7;

// Offsets after the name and program fields of each dump format.
constexpr int32_t kBulkDumpEntries = 22;
constexpr int32_t kKeyBasedDumpEntries = 23;

} // namespace

hasMidiTuning::hasMidiTuning() noexcept
{
    for (int32_t key = 0; key < kKeys; ++key) tunings_[static_cast<std::size_t>(key)] = key * kUnitsPerSemitone;
}

int32_t hasMidiTuning::keyTuning(int32_t key) const noexcept
{
    return key >= 0 && key < kKeys ? tunings_[static_cast<std::size_t>(key)] : 0;
}

void hasMidiTuning::setKeyTuning(int32_t key, int32_t tuning) noexcept
{
    if (key >= 0 && key < kKeys) tunings_[static_cast<std::size_t>(key)] = tuning;
}

bool hasMidiTuning::storeEntry(int32_t key, const uint8_t* bytes) noexcept
{
    if (key < 0 || key >= kKeys) return false;
    // Semitone plus 14-bit fraction: 3C 40 00 gives 60 x 16384 + 64 x 128 = 991232, half a
    // semitone above key 60.
    const int32_t value = (bytes[0] & 0x7F) * 16384 + (bytes[1] & 0x7F) * 128 + (bytes[2] & 0x7F);
    if (value == kNoChange || value == tunings_[static_cast<std::size_t>(key)]) return false;
    tunings_[static_cast<std::size_t>(key)] = value;
    return true;
}

void hasMidiTuning::OnMidiTuneMessageA(int64_t time, const uint8_t* sysex, int32_t size) noexcept
{
    if (sysex == nullptr || size < 5) return;
    const int32_t subId2 = sysex[4];
    if (subId2 == kBulkDump || subId2 == kKeyBasedDump) {
        const int32_t first = subId2 == kBulkDump ? kBulkDumpEntries : kKeyBasedDumpEntries;
        // Checked before the loop, so a short dump changes nothing; a bulk dump needs 22 + 384 =
        // 406 bytes.
        if (size < first + kKeys * 3) return;
        for (int32_t key = 0; key < kKeys; ++key) {
            if (storeEntry(key, sysex + first + key * 3)) OnKeyTuningChangedA(time, key, tunings_[static_cast<std::size_t>(key)]);
        }
        return;
    }
    if (subId2 != kSingleNote && subId2 != kSingleNoteBank) return;
    const int32_t countAt = subId2 == kSingleNote ? 6 : 7;
    if (size <= countAt) return;
    // Entries take four bytes, so the division drops a closing F7: 12 bytes with sub-ID2 2 hold
    // (12 - 7) / 4 = 1.
    const int32_t present = (size - (countAt + 1)) / 4;
    const int32_t count = sysex[countAt] < present ? sysex[countAt] : present;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = sysex + countAt + 1 + i * 4;
        const int32_t key = entry[0];
        // Stores first, so a bank message updates the table too.
        if (storeEntry(key, entry + 1) && subId2 == kSingleNote)
            OnKeyTuningChangedA(time, key, tunings_[static_cast<std::size_t>(key)]);
    }
}

} // namespace kx::parameters
