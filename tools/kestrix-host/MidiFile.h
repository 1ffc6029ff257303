#pragma once
// Standard MIDI Files (format 0 and 1, and the tracks of format 2 read as one): every
// channel message and SysEx of every track, timed in seconds through the file's tempo map.
// Meta events other than tempo are skipped.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::host {

struct TimedMidi {
    double seconds = 0.0;
    std::vector<uint8_t> bytes;  // one MIDI 1.0 message; SysEx starts with 0xF0
};

// False (and `error`) for a file that is not a Standard MIDI File or is cut short. Limits:
// 64 MiB of file, 4,000,000 messages.
bool parseMidiFile(const std::string& bytes, std::vector<TimedMidi>& out, std::string& error);
bool readMidiFile(const std::string& path, std::vector<TimedMidi>& out, std::string& error);

} // namespace kx::host
