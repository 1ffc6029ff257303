// WAVE files read by kestrix-host's users and tests: a read either fails or gives whole
// frames of 32-bit float samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kx::host::WavData wav;
    std::string error;
    if (!kx::host::parseWav(std::string(reinterpret_cast<const char*>(data), size), wav, error))
        return 0;
    if (wav.channels <= 0 || wav.sampleRate <= 0 || wav.samples.size() % static_cast<size_t>(wav.channels) != 0 ||
        wav.samples.size() * 4 > size)
        std::abort();
    return 0;
}
