#pragma once
// 32-bit float WAVE files (format 3, IEEE float), interleaved channels.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::host {

struct WavData {
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// The largest magnitude of the samples; NaN is passed over.
float peakMagnitude(const WavData& wav);

// Writes to a temporary name beside `path` and renames it into place. False (and
// `error`) on any failure.
bool writeWav(const std::string& path, const WavData& wav, std::string& error);

// Reads a 32-bit float WAVE file from its bytes; false (and `error`) for anything else or a
// file that is cut short. Unknown chunks are skipped.
bool parseWav(const std::string& bytes, WavData& wav, std::string& error);
bool readWav(const std::string& path, WavData& wav, std::string& error);

// The whole file as bytes; false when it cannot be opened.
bool readFileBytes(const std::string& path, std::string& bytes);

} // namespace kx::host
