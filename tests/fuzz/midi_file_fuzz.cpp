// Standard MIDI Files for kestrix-host's render: a read either fails or gives messages in
// time order, each with a status byte first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MidiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<kx::host::TimedMidi> midi;
    std::string error;
    if (!kx::host::parseMidiFile(std::string(reinterpret_cast<const char*>(data), size), midi, error))
        return 0;
    double last = 0.0;
    for (const kx::host::TimedMidi& m : midi) {
        if (m.bytes.empty() || m.bytes[0] < 0x80 || !std::isfinite(m.seconds) || m.seconds < last)
            std::abort();
        last = m.seconds;
    }
    return 0;
}
