#pragma once
// RIFF WAVE files: the streaming reader of "Wave Player" (WavFileStreaming opens and checks a
// file, WavFileCursor delivers its samples in windows), the canonical 44-byte header and the
// writer of "Wave Recorder" (WavFileWriter), and WavFile, a whole file in memory with a mono
// writer.
//
// A WAVE file is outside input: any field may be hostile. Opening refuses a block align that is
// not channels x bytes per sample, 0 channels, "data" before "fmt " and the formats the decoder
// does not know, each with a text; frame counts and loop ends are 64-bit and clamped to the
// bytes the file holds; chunks are walked with their pad byte and the walk stops at the first
// short read. Samples are read with pread at explicit offsets, so a file cut short after it was
// opened gives zeros, never stale or misplaced data.
//
// Threads: an object belongs to its owner's thread. "Wave Player" opens and refills on the audio
// thread (file input there by design: one pread of at most 16 KiB per refill, nothing allocated).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx::modules {

// The first 20 bytes of a "fmt " chunk.
struct MYWAVEFORMATEX {
    uint16_t wFormatTag = 0;  // 1 integer PCM, 3 IEEE float
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t firstExtensionWord = 0;
};

struct WavSampleLoop {
    uint32_t cueId;
    uint32_t type;
    uint32_t start;  // frames
    uint32_t end;    // frames, the last frame of the loop
    uint32_t fraction;
    uint32_t playCount;
};

// The first 228 bytes of a "smpl" chunk: nine fields and up to eight loops.
struct WavSamplerRecord {
    uint32_t manufacturer;
    uint32_t product;
    uint32_t samplePeriod;
    uint32_t midiUnityNote;
    uint32_t midiPitchFraction;
    uint32_t smpteFormat;
    uint32_t smpteOffset;
    uint32_t numSampleLoops;
    uint32_t samplerData;
    WavSampleLoop loops[8];
};
static_assert(sizeof(WavSamplerRecord) == 228);

namespace wave_format {

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatFloat = 3;

// The texts of refused files.
inline constexpr const char* kNotRiff = "Input stream doesn't comply with the RIFF specification";
inline constexpr const char* kNotWave = "Input stream doesn't comply with the WAVE specification";
inline constexpr const char* kZeroBits = "The input stream uses an unhandled SignificantBitsPerSample parameter";
inline constexpr const char* kUnsupportedWidth =
    "This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";
inline constexpr const char* kUnsupportedFormat = "This WAVE file format is not supported.  Convert it to PCM or Float";
inline constexpr const char* kNoChannels = "This WAVE file has no channels";
inline constexpr const char* kBadBlockAlign =
    "This WAVE file's block align does not match its channels and bits per sample";
inline constexpr const char* kDataBeforeFormat = "This WAVE file's \"data\" chunk comes before its \"fmt \" chunk";

// Size of the canonical header, and the most sample data it can describe (the RIFF size,
// data + 36, is a u32).
inline constexpr int kCanonicalHeaderBytes = 44;
inline constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// The canonical header: "RIFF", data + 36, "WAVE", a 16-byte "fmt " chunk, "data" and its size.
// The data size is capped at kMaxDataBytes.
std::array<uint8_t, kCanonicalHeaderBytes> canonicalHeader(uint16_t formatTag, uint16_t channels, uint32_t sampleRate,
                                                           uint16_t bitsPerSample, uint64_t dataBytes);

// n samples of the given encoding to floats: 8-bit (u - 128) / 128, 16-bit s / 32768, 24- and
// 32-bit integers scaled by 2^-31 after moving them to the top of 32 bits, 32-bit float as is.
// Another encoding gives zeros.
void decodeSamples(const uint8_t* raw, int n, uint16_t formatTag, uint16_t bitsPerSample, float* out) noexcept;

} // namespace wave_format

class WavFileCursor;

// One file being played: opened and checked by open(), which hands its samples to a cursor.
class WavFileStreaming {
public:
    enum class Status {
        ok,               // a cursor was made
        notOpened,        // no such regular file, no "data" chunk, or no frames (no text)
        refused,          // malformed or unsupported: error() tells why
        tooManyChannels,  // more channels than the caller takes
    };

    WavFileStreaming() = default;
    WavFileStreaming(const WavFileStreaming&) = delete;
    WavFileStreaming& operator=(const WavFileStreaming&) = delete;

    // Resets the object and reads the file at `path` (UTF-8). A cursor comes back only with
    // Status::ok; it owns the file from then on and does not refer to this object.
    std::unique_ptr<WavFileCursor> open(const std::string& path, int maxChannels = 2);

    Status status() const noexcept { return status_; }
    // The refusal text (Status::refused), else null.
    const char* error() const noexcept { return error_; }
    const MYWAVEFORMATEX& format() const noexcept { return format_; }
    const WavSamplerRecord& sampler() const noexcept { return sampler_; }
    int64_t frameCount() const noexcept { return frames_; }
    // The byte offset of the first sample, -1 until a "data" chunk was found.
    int64_t dataStart() const noexcept { return dataStart_; }
    const std::string& fileName() const noexcept { return fileName_; }

private:
    MYWAVEFORMATEX format_{};
    WavSamplerRecord sampler_{};
    int64_t dataStart_ = -1;
    int64_t frames_ = 0;
    std::string fileName_;
    Status status_ = Status::notOpened;
    const char* error_ = nullptr;
};

// Reads one file's samples in windows of 4,096 floats. Every span it returns has 4 valid frames
// before it (the frames delivered last, zeros after a reset, the frames before the loop end
// after a loop jump) and 4 after it (the next frames of the file, zeros past its end), so an
// 8-tap interpolator can read frames -3 to +4 around any frame of the span.
//
// A sustain loop (loop 0 of "smpl") plays frames start to end - 1 and then jumps back to start,
// at a refill that passes loop = true; a refill that passes false at the loop end plays on to
// the end of the file, and the loop is not taken again until the next Reset. Loops shorter than
// 5 frames are ignored.
class WavFileCursor {
public:
    static constexpr int kWindowSamples = 4096;
    static constexpr int kMaxChannels = 2;

    struct Span {
        const float* data;  // inside the window
        int count;          // samples; 0 once the file has ended
    };

    ~WavFileCursor();
    WavFileCursor(const WavFileCursor&) = delete;
    WavFileCursor& operator=(const WavFileCursor&) = delete;

    // Audio thread. Back to the first frame; comes before the first GetMoreSamples.
    void Reset() noexcept;
    // Audio thread. The next span; `loop` says whether a pending loop jump is taken now.
    Span GetMoreSamples(bool loop) noexcept;

    int channels() const noexcept { return channels_; }
    uint32_t sampleRate() const noexcept { return sampleRate_; }
    int64_t totalSamples() const noexcept { return total_; }
    // Loop 0 in samples, or -1 when the file has none (or it is ignored).
    int64_t loopStartSamples() const noexcept { return loopEnd_ < 0 ? -1 : loopStart_; }
    int64_t loopEndSamples() const noexcept { return loopEnd_; }
    // Samples delivered since Reset (after a loop jump counted from the loop start).
    int64_t position() const noexcept { return position_; }

private:
    friend class WavFileStreaming;
    WavFileCursor(int fd, const WavFileStreaming& file);
    // Reads n samples from file index `first` into out; what the file does not hold is 0.
    void DiskSamplesToBuffer(int64_t first, int n, float* out) noexcept;

    int fd_;
    MYWAVEFORMATEX format_;
    int channels_;
    uint32_t sampleRate_;
    int bytesPerSample_;
    int64_t dataStart_;
    int64_t total_;      // channels x frames
    int64_t loopStart_;  // samples
    int64_t loopEnd_;    // samples, -1 without a loop
    std::unique_ptr<float[]> window_;
    std::unique_ptr<uint8_t[]> raw_;
    int64_t position_ = 0;
    int64_t readPosition_ = 0;  // file index of the next sample to read
    int tail_ = 0;
    bool firstRefill_ = true;
};

// A whole file in memory as planar floats, and a writer of mono files.
class WavFile {
public:
    WavFile() = default;
    // Reads the file (see readWavData); an unreadable file leaves the object empty.
    WavFile(const std::string& path, int maxChannels, int padFrames);

    // The samples as channels x (frames + 2 x padFrames) floats: per channel, padFrames zeros
    // then its frames; then padFrames x channels zeros at the end. channels = min(file channels,
    // maxChannels). Null on success (also when the file cannot be opened: nothing is read), else
    // the refusal text.
    const char* readWavData(const std::string& path, int maxChannels, int padFrames);

    // Writes every float as one mono frame of 8, 16, 24 or 32 bits (32: IEEE float), through a
    // temporary file renamed into place. Integer samples are rounded and clamped to their range,
    // NaN gives 0. Null on success, else "Invalid bits-per-sample.", "Can't save wave file." or
    // the 4 GiB limit's text.
    const char* write(const std::string& path, int bits) const;

    int numChannels() const noexcept { return channels_; }
    int64_t numFrames() const noexcept { return frames_; }
    double sampleRate() const noexcept { return sampleRate_; }
    const std::vector<float>& samples() const noexcept { return samples_; }
    std::vector<float>& samples() noexcept { return samples_; }
    void setSampleRate(double rate) noexcept { sampleRate_ = rate; }

private:
    double sampleRate_ = 1.0;
    int channels_ = 1;
    int64_t frames_ = 0;
    std::vector<float> samples_;
};

// A recording being written: a file created exclusively (never one that exists), a valid
// canonical header from the start, sample data appended, the header rewritten on request.
// UTF-8 paths.
class WavFileWriter {
public:
    enum class Append { ok, full, error };

    // dataLimit: the most sample bytes the file may hold (the format's limit by default).
    explicit WavFileWriter(uint64_t dataLimit = wave_format::kMaxDataBytes) : dataLimit_(dataLimit) {}
    ~WavFileWriter();  // close(): the header is right in the file left behind
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates folder/name, or when that exists folder/stem-2.ext, stem-3.ext, ... up to 999, and
    // writes a header of 0 frames. `name` must be a plain file name. False when no file could be
    // made or the header could not be written (nothing is left behind then).
    bool create(const std::string& folder, const std::string& name, uint16_t formatTag, uint16_t channels,
                uint32_t sampleRate, uint16_t bitsPerSample);
    bool isOpen() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }

    // Audio thread. Appends bytes (whole frames) after the data written so far. full: only what
    // fits under the data limit was written; error: a short write (only the whole frames that
    // made it count, and a partial one is cut off at close).
    Append append(const void* bytes, size_t size) noexcept;
    // Audio thread. The header for the data written so far.
    bool writeHeader() noexcept;
    // Header, then close; false when either failed. Nothing when not open.
    bool close() noexcept;
    // Closes and deletes the file (a recording that holds nothing).
    void discard() noexcept;

    uint64_t dataBytes() const noexcept { return dataBytes_; }
    int blockAlign() const noexcept { return blockAlign_; }

private:
    uint64_t dataLimit_;
    int fd_ = -1;
    std::string path_;
    uint64_t dataBytes_ = 0;
    uint16_t formatTag_ = 1;
    uint16_t channels_ = 1;
    uint32_t sampleRate_ = 0;
    uint16_t bits_ = 16;
    int blockAlign_ = 2;
};

} // namespace kx::modules
