/*
 * Turns interleaved float samples into WAVE files and back. Writing puts a complete header first,
 * from a frame count fixed at open, then appends blocks while tracking their peak; the finished
 * file takes its real name only if every step succeeded. Writing a whole buffer goes through the
 * same writer. Reading loads all bytes, then walks the chunks up to the first sample data. Header
 * fields are handled byte by byte, but samples are copied as they lie in memory, which fits the
 * format on little-endian hosts.
 */
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx::host {

namespace {

constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Bytes a reader accepts at most (a 32-bit RIFF size cannot say more).
constexpr size_t kLargestFile = 0xFFFFFFFFu;

// Low byte first on any host: 18 becomes 12 00 00 00 in hex.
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

// Checks no bounds, so the caller makes sure that four bytes follow `at`. The cast to unsigned
// char keeps bytes from 0x80 up from sign-extending over the higher ones.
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

// The largest magnitude of the samples and `peak`. A comparison with NaN is false, so NaN
// is passed over (as MAXPS does, which keeps its second operand then).
float peakOf(const float* samples, size_t count, float peak)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Both accumulators start at the incoming peak, so the result never falls below it.
    __m128 a = _mm_set1_ps(peak), b = a;
    for (; i + 8 <= count; i += 8) {
        // The accumulator must stay the second operand: swapped, a NaN sample would replace the
        // peak found so far.
        a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), a);
        b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), b);
    }
    float lanes[8];
    _mm_storeu_ps(lanes, a);
    _mm_storeu_ps(lanes + 4, b);
    for (const float v : lanes)
        peak = v > peak ? v : peak;
#endif
    // The rest that fills no group of eight, or everything without SSE2: of 19 samples, the last
    // 3.
    for (; i < count; ++i) {
        const float v = std::fabs(samples[i]);
        peak = v > peak ? v : peak;
    }
    return peak;
}

// The header of a file of `frames` frames, or empty when a WAVE file cannot say that many.
std::string wavHeader(int channels, int sampleRate, uint64_t frames)
{
    const uint64_t dataBytes = frames * static_cast<uint64_t>(channels) * 4;
    // The frame count has to fit the 32-bit "fact" field, and the margin of 64 leaves room for the
    // 50 bytes added to the RIFF size below.
    if (frames > 0xFFFFFFFFu || dataBytes > 0xFFFFFFFFu - 64)
        return {};
    std::string header;
    header += "RIFF";
    // Counts all that follows this field: "WAVE", the three chunk heads and their contents. 100
    // stereo frames are 800 data bytes, so 850 here and 858 bytes on disk.
    put32(header, static_cast<uint32_t>(4 + 8 + 18 + 8 + 4 + 8 + dataBytes));
    header += "WAVE";
    header += "fmt ";
    put32(header, 18);
    put16(header, kFormatFloat);
    put16(header, static_cast<uint16_t>(channels));
    put32(header, static_cast<uint32_t>(sampleRate));
    put32(header, static_cast<uint32_t>(sampleRate * channels * 4));
    put16(header, static_cast<uint16_t>(channels * 4));
    put16(header, 32);
    // Length of the format extension, none; these two bytes make the chunk 18 long instead of 16.
    put16(header, 0);
    header += "fact";
    put32(header, 4);
    put32(header, static_cast<uint32_t>(frames));
    header += "data";
    put32(header, static_cast<uint32_t>(dataBytes));
    return header;
}

// Large writes: a render's file is tens of megabytes.
constexpr size_t kWriteBuffer = 1 << 18;

} // namespace

float peakMagnitude(const WavData& wav) { return peakOf(wav.samples.data(), wav.samples.size(), 0.0f); }

WavWriter::~WavWriter() { abandon(); }

// An open file_ marks an unfinished file. finish() clears it, so the destructor leaves a completed
// file alone.
void WavWriter::abandon() noexcept
{
    if (!file_)
        return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
}

bool WavWriter::open(const std::string& path, int channels, int sampleRate, uint64_t frames, std::string& error)
{
    abandon();
    if (channels <= 0 || sampleRate <= 0) {
        error = "no channels or no sample rate";
        return false;
    }
    const std::string header = wavHeader(channels, sampleRate, frames);
    if (header.empty()) {
        error = "too long for a WAVE file";
        return false;
    }
    path_ = path;
    temporary_ = path + ".part";
    channels_ = channels;
    frames_ = frames;
    written_ = 0;
    peak_ = 0.0f;
    failed_ = false;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) {
        error = "cannot write " + temporary_;
        return false;
    }
    if (!buffer_)
        buffer_.reset(new char[kWriteBuffer]);
    // Has to precede any other operation on the stream. The buffer must outlive the stream too,
    // which holds because the destructor closes the file before the members go.
    std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
    // A failed header write still returns true here; write() and finish() then report it.
    failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
    return true;
}

bool WavWriter::write(const float* samples, size_t frames)
{
    // written_ never passes frames_, so the subtraction cannot wrap. A refused block marks the
    // whole file as failed, even if later blocks would fit.
    if (!file_ || failed_ || frames > frames_ - written_) {
        failed_ = true;
        return false;
    }
    const size_t count = frames * static_cast<size_t>(channels_);
    peak_ = peakOf(samples, count, peak_);
    written_ += frames;
    failed_ = count > 0 && std::fwrite(samples, 4, count, file_) != count;
    return !failed_;
}

bool WavWriter::finish(std::string& error)
{
    if (!file_) {
        error = "no file open";
        return false;
    }
    const bool ok = !failed_ && written_ == frames_;
    // Closed whatever happened before. Closing flushes the buffer, so a full disk may show only
    // here.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    // The rename runs only when all else succeeded, so until then a file already at path_ stays
    // untouched.
    if (!ok || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        std::remove(temporary_.c_str());
        error = "cannot write " + path_;
        return false;
    }
    return true;
}

float WavWriter::peak() const noexcept { return peak_; }

bool writeWav(const std::string& path, const WavData& wav, std::string& error)
{
    WavWriter writer;
    if (!writer.open(path, wav.channels, wav.sampleRate, wav.frames(), error))
        return false;
    // frames() rounds down, so five stereo samples are written as two frames.
    writer.write(wav.samples.data(), wav.frames());  // a failure shows in finish
    return writer.finish(error);
}

// `wav` is assigned only on success; after an error it keeps its old contents.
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
    // `at` never exceeds the size here, thanks to the check at the loop's end, so the subtraction
    // cannot wrap.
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
            // The extensible form keeps the actual format code in the first two bytes of its
            // sub-format, at offset 24, hence the minimum of 26.
            if (format == kFormatExtensible && size >= 26)
                format = get16(bytes, at + 24);
            const uint16_t channels = get16(bytes, at + 2);
            const uint32_t rate = get32(bytes, at + 4);
            const uint16_t bits = get16(bytes, at + 14);
            // Refusing zero channels also protects the division by the frame size below, and the
            // rate limit keeps the cast to int in range.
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
            // A trailing partial frame is dropped: 20 bytes of stereo give two frames. An empty
            // chunk succeeds with no samples.
            const size_t frames = size / frameBytes;
            out.samples.resize(frames * static_cast<size_t>(out.channels));
            if (!out.samples.empty())
                std::memcpy(out.samples.data(), bytes.data() + at, out.samples.size() * 4);
            wav = std::move(out);
            return true;
        }
        // Chunks are padded to even length, so one of 5 bytes advances by 6. If the last one lacks
        // its padding, `at` lands past the end and the loop stops.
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
    // An empty file sets the fail bit of `s`, which is not consulted: the result is true with no
    // bytes, and parseWav then rejects them.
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
