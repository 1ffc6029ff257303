#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kx::host {

namespace {

constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Bytes a reader accepts at most (a 32-bit RIFF size cannot say more).
constexpr size_t kLargestFile = 0xFFFFFFFFu;

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

uint16_t get16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

} // namespace

float peakMagnitude(const WavData& wav)
{
    // On the bits, which lets the compiler take many samples at once: a finite float's
    // magnitude orders as its bits do, and NaN lies above infinity.
    int32_t peakBits = 0;
    for (const float v : wav.samples) {
        int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= 0x7FFFFFFF;
        peakBits = std::max(peakBits, bits <= 0x7F800000 ? bits : 0);
    }
    float peak;
    std::memcpy(&peak, &peakBits, sizeof peak);
    return peak;
}

bool writeWav(const std::string& path, const WavData& wav, std::string& error)
{
    if (wav.channels <= 0 || wav.sampleRate <= 0) {
        error = "no channels or no sample rate";
        return false;
    }
    const uint64_t dataBytes = static_cast<uint64_t>(wav.samples.size()) * 4;
    if (dataBytes > 0xFFFFFFFFu - 64) {
        error = "too long for a WAVE file";
        return false;
    }
    std::string header;
    header += "RIFF";
    put32(header, static_cast<uint32_t>(4 + 8 + 18 + 8 + 4 + 8 + dataBytes));
    header += "WAVE";
    header += "fmt ";
    put32(header, 18);
    put16(header, kFormatFloat);
    put16(header, static_cast<uint16_t>(wav.channels));
    put32(header, static_cast<uint32_t>(wav.sampleRate));
    put32(header, static_cast<uint32_t>(wav.sampleRate * wav.channels * 4));
    put16(header, static_cast<uint16_t>(wav.channels * 4));
    put16(header, 32);
    put16(header, 0);
    header += "fact";
    put32(header, 4);
    put32(header, static_cast<uint32_t>(wav.frames()));
    header += "data";
    put32(header, static_cast<uint32_t>(dataBytes));

    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        error = "cannot write " + temporary;
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (ok && !wav.samples.empty())
        ok = std::fwrite(wav.samples.data(), 4, wav.samples.size(), f) == wav.samples.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool parseWav(const std::string& bytes, WavData& wav, std::string& error)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        error = "not a WAVE file";
        return false;
    }
    if (bytes.size() > kLargestFile) {
        error = "file too large";
        return false;
    }
    WavData out;
    bool haveFormat = false;
    size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = get32(bytes, at + 4);
        at += 8;
        if (size > bytes.size() - at) {
            error = "chunk \"" + id + "\" runs past the end of the file";
            return false;
        }
        if (id == "fmt ") {
            if (size < 16) {
                error = "format chunk too short";
                return false;
            }
            uint16_t format = get16(bytes, at);
            if (format == kFormatExtensible && size >= 26)
                format = get16(bytes, at + 24);
            const uint16_t channels = get16(bytes, at + 2);
            const uint32_t rate = get32(bytes, at + 4);
            const uint16_t bits = get16(bytes, at + 14);
            if (format != kFormatFloat || bits != 32 || channels == 0 || rate == 0 || rate > 10000000) {
                error = "not 32-bit float samples";
                return false;
            }
            out.channels = channels;
            out.sampleRate = static_cast<int>(rate);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                error = "samples before the format";
                return false;
            }
            const size_t frameBytes = static_cast<size_t>(out.channels) * 4;
            const size_t frames = size / frameBytes;
            out.samples.resize(frames * static_cast<size_t>(out.channels));
            if (!out.samples.empty())
                std::memcpy(out.samples.data(), bytes.data() + at, out.samples.size() * 4);
            wav = std::move(out);
            return true;
        }
        at += size + (size & 1);
        if (at > bytes.size())
            break;
    }
    error = "no samples";
    return false;
}

bool readFileBytes(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

bool readWav(const std::string& path, WavData& wav, std::string& error)
{
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    return parseWav(bytes, wav, error);
}

} // namespace kx::host
