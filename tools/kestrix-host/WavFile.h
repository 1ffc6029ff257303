#pragma once
// 32-bit float WAVE files (format 3, IEEE float), interleaved channels.
#include <cstdint>
#include <cstdio>
#include <memory>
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

// A WAVE file written as it is rendered, so a long render holds no more than a block in
// memory. The frame count is given up front (the header comes first); finish() checks it
// was met, then renames the temporary file into place. Abandoned, the temporary goes.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int channels, int sampleRate, uint64_t frames, std::string& error);
    // Whole frames of interleaved samples.
    bool write(const float* samples, size_t frames);
    bool finish(std::string& error);
    // The largest magnitude written so far; NaN is passed over.
    float peak() const noexcept;

private:
    void abandon() noexcept;

    std::string path_, temporary_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the file's buffer, left unwritten until used
    int channels_ = 0;
    uint64_t frames_ = 0, written_ = 0;
    float peak_ = 0.0f;
    bool failed_ = false;
};

// Reads a 32-bit float WAVE file from its bytes; false (and `error`) for anything else or a
// file that is cut short. Unknown chunks are skipped.
bool parseWav(const std::string& bytes, WavData& wav, std::string& error);
bool readWav(const std::string& path, WavData& wav, std::string& error);

// The whole file as bytes; false when it cannot be opened.
bool readFileBytes(const std::string& path, std::string& bytes);

} // namespace kx::host
