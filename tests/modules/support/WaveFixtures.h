#pragma once
// WAVE files made in the test, byte by byte, so each fixture shows one fault: chunks with any
// declared size, pad bytes or none, hostile format fields.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/support/path_temp_folder.h"

namespace kxtest {

using kx_test::TempFolder;

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class WaveBuilder {
public:
    // "RIFF", size (patched by bytes()), "WAVE" unless told otherwise.
    explicit WaveBuilder(const char* riff = "RIFF", const char* wave = "WAVE")
    {
        bytes_.insert(bytes_.end(), riff, riff + 4);
        put32(bytes_, 0);
        bytes_.insert(bytes_.end(), wave, wave + 4);
    }
    // A chunk; declaredSize < 0 means the payload's size; odd payloads get a pad byte when asked.
    WaveBuilder& chunk(const char* id, const Bytes& payload, int64_t declaredSize = -1, bool pad = true)
    {
        bytes_.insert(bytes_.end(), id, id + 4);
        put32(bytes_, static_cast<uint32_t>(declaredSize < 0 ? static_cast<int64_t>(payload.size()) : declaredSize));
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        if (pad && (payload.size() & 1))
            bytes_.push_back(0xEE);  // not 0, so a misread pad byte shows
        return *this;
    }
    // A 16-byte "fmt "; blockAlign < 0: channels x bits / 8.
    WaveBuilder& fmt(int tag, int channels, uint32_t rate, int bits, int blockAlign = -1, int size = 16)
    {
        const int align = blockAlign < 0 ? channels * (bits / 8) : blockAlign;
        Bytes f;
        put16(f, static_cast<uint32_t>(tag));
        put16(f, static_cast<uint32_t>(channels));
        put32(f, rate);
        put32(f, rate * static_cast<uint32_t>(align));
        put16(f, static_cast<uint32_t>(align));
        put16(f, static_cast<uint32_t>(bits));
        f.resize(static_cast<size_t>(size), 0);
        return chunk("fmt ", f);
    }
    WaveBuilder& data(const Bytes& samples, int64_t declaredSize = -1) { return chunk("data", samples, declaredSize); }
    // A "smpl" chunk with loop 0 from start to end (frames).
    WaveBuilder& smpl(uint32_t start, uint32_t end, uint32_t loops = 1)
    {
        Bytes s;
        for (int i = 0; i < 7; ++i)
            put32(s, 0);
        put32(s, loops);
        put32(s, 0);
        for (uint32_t v : {0u, 0u, start, end, 0u, 0u})
            put32(s, v);
        return chunk("smpl", s);
    }
    Bytes bytes() const
    {
        Bytes b = bytes_;
        const uint32_t riffSize = static_cast<uint32_t>(b.size() - 8);
        std::memcpy(b.data() + 4, &riffSize, 4);
        return b;
    }

private:
    Bytes bytes_;
};

inline Bytes pcm16(const std::vector<int>& samples)
{
    Bytes b;
    for (int s : samples)
        put16(b, static_cast<uint32_t>(s));
    return b;
}

inline Bytes floats(const std::vector<float>& samples)
{
    Bytes b(samples.size() * 4);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// A 16-bit file of `frames` frames whose sample (frame f, channel c) is sampleValue(f, c).
inline int sampleValue(int64_t frame, int channel) { return static_cast<int>((frame * 7 + channel * 3001) % 30011) - 15000; }
inline Bytes countingPcm16(int64_t frames, int channels)
{
    Bytes b;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            put16(b, static_cast<uint32_t>(sampleValue(f, c)));
    return b;
}

// Writes the bytes to folder/name and returns the path.
inline std::string writeFile(const kx_test::TempFolder& folder, const std::string& name, const Bytes& bytes)
{
    return folder.write(name, std::string(bytes.begin(), bytes.end()));
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kxtest
