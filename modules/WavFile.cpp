/*
 * Reads and writes WAVE files with POSIX calls at explicit byte offsets, so nothing here relies on
 * the descriptor's own position. Both readers open the path with the same helper and pass the
 * descriptor to the chunk walk, which fills a WaveLayout. One then builds a cursor that owns the
 * descriptor and refills a sliding window; the other loads the data at once and separates the
 * channels. Both decode with decodeSamples. On the writing side, canonicalHeader serves the
 * one-shot writer and the recorder, whose count of whole frames decides where the next bytes go
 * and what the header says.
 */
#include "modules/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace kx::modules {

using namespace wave_format;

namespace {

uint16_t le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) noexcept
{
    // The bytes are widened to unsigned before shifting: as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Up to n bytes at `offset` through pread or pwrite; fewer at the end of the file or on an error.
template <class Byte, class Transfer>
size_t transferAt(int fd, Byte* buffer, size_t n, int64_t offset, Transfer transfer) noexcept
{
    size_t done = 0;
    while (done < n) {
        // A transfer may move fewer bytes than asked, so the rest is requested again from the
        // advanced buffer and offset.
        const ssize_t r = transfer(fd, buffer + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (r < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file for a read. The count reached so far is the only report
        // of trouble, so callers compare it with what they asked for.
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}

size_t readAt(int fd, void* buffer, size_t n, int64_t offset) noexcept
{
    return transferAt(fd, static_cast<uint8_t*>(buffer), n, offset, ::pread);
}

size_t writeAt(int fd, const void* buffer, size_t n, int64_t offset) noexcept
{
    return transferAt(fd, static_cast<const uint8_t*>(buffer), n, offset, ::pwrite);
}

// A regular file opened for reading, or -1. Non-blocking, so a pipe or device named by a
// patch cannot stall the opening thread; anything but a regular file is refused.
int openRegularFile(const std::string& path, int64_t& size) noexcept
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // will be read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<int64_t>(st.st_size);
    return fd;
}

struct WaveLayout {
    MYWAVEFORMATEX format{};
    WavSamplerRecord sampler{};
    bool hasFormat = false;
    // -1 until a "data" chunk is met; walkChunks also uses it to refuse a "fmt " that follows the
    // data.
    int64_t dataStart = -1;
    int64_t dataBytes = 0;  // as present in the file
    int64_t frames = 0;
};

// Null when decodeSamples can handle the format. A file without a "fmt " chunk arrives here with
// tag 0 and gets the unsupported format text.
const char* checkFormat(const MYWAVEFORMATEX& f) noexcept
{
    const int bits = f.wBitsPerSample;
    if (f.wFormatTag == kFormatFloat && bits != 32)
        return kUnsupportedWidth;
    if (f.wFormatTag != kFormatPcm && f.wFormatTag != kFormatFloat)
        return kUnsupportedFormat;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return kUnsupportedWidth;
    if (f.nChannels == 0)
        return kNoChannels;
    // Worked out in int, so a product too large for the 16-bit field cannot match by wrapping.
    // Stereo at 24 bits needs 2 x 3 = 6. Past this test the block align is above zero and frame
    // offsets can be computed from it.
    if (f.nBlockAlign != f.nChannels * (bits / 8))
        return kBadBlockAlign;
    return nullptr;
}

// Needs 20 readable bytes; the caller passes a zeroed buffer, so the fields a shorter chunk lacks
// read as 0.
void readFormat(const uint8_t* b, MYWAVEFORMATEX& f) noexcept
{
    f.wFormatTag = le16(b);
    f.nChannels = le16(b + 2);
    f.nSamplesPerSec = le32(b + 4);
    f.nAvgBytesPerSec = le32(b + 8);
    f.nBlockAlign = le16(b + 12);
    f.wBitsPerSample = le16(b + 14);
    f.cbSize = le16(b + 16);
    f.firstExtensionWord = le16(b + 18);
}

void readSampler(const uint8_t* b, WavSamplerRecord& s) noexcept
{
    // 57 words are the 9 leading fields plus 8 loops of 6 fields. Decoding them one by one keeps
    // the result independent of the host's byte order, and the assertion ties the count to the
    // struct.
    uint32_t fields[57];
    for (int i = 0; i < 57; ++i)
        fields[i] = le32(b + 4 * i);
    static_assert(sizeof fields == sizeof s);
    std::memcpy(&s, fields, sizeof s);
}

// Walks the chunks of the file; null when its structure and format are sound, else the text.
const char* walkChunks(int fd, int64_t fileSize, WaveLayout& w) noexcept
{
    uint8_t head[12] = {};
    const size_t got = readAt(fd, head, sizeof head, 0);
    if (got < 4 || std::memcmp(head, "RIFF", 4) != 0)
        return kNotRiff;
    if (got < 12 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return kNotWave;

    int64_t at = 12;
    // Each pass moves on by at least the 8 bytes of a chunk header, so chunks of size 0 cannot
    // hold the walk in place.
    for (;;) {
        uint8_t chunk[8];
        if (readAt(fd, chunk, sizeof chunk, at) < sizeof chunk)
            break;  // the end of the file, or a read error
        const uint32_t size = le32(chunk + 4);
        const int64_t payload = at + 8;
        // The stated size is not taken as the amount of data: a chunk that claims 1000 bytes with
        // 600 left in the file counts as 600. This also bounds the memory readWavData allocates.
        const int64_t present = std::clamp<int64_t>(fileSize - payload, 0, size);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // A format after the data would describe samples already counted with another one.
            if (w.dataStart >= 0)
                return kDataBeforeFormat;
            uint8_t bytes[20] = {};
            readAt(fd, bytes, std::min<size_t>(size, sizeof bytes), payload);
            readFormat(bytes, w.format);
            if (w.format.wBitsPerSample == 0)
                return kZeroBits;
            // A float tag with fewer than 32 bits is taken as integer PCM, so checkFormat sees the
            // float tag only with 32 bits or more.
            if (w.format.wFormatTag == kFormatFloat && w.format.wBitsPerSample < 32)
                w.format.wFormatTag = kFormatPcm;
            w.hasFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!w.hasFormat)
                return kDataBeforeFormat;
            w.dataStart = payload;
            w.dataBytes = present;
            // A trailing partial frame is dropped: 10 bytes at a block align of 4 make 2 frames.
            // The block align has not been checked yet at this point, hence the guard against
            // dividing by 0.
            w.frames = w.format.nBlockAlign ? present / w.format.nBlockAlign : 0;
        } else if (std::memcmp(chunk, "smpl", 4) == 0) {
            uint8_t bytes[sizeof(WavSamplerRecord)] = {};
            readAt(fd, bytes, std::min<size_t>(size, sizeof bytes), payload);
            readSampler(bytes, w.sampler);
            // Checked against the frames known now: a "smpl" before "data" loses its loop.
            const WavSampleLoop& loop = w.sampler.loops[0];
            if (w.sampler.numSampleLoops > 0 && (loop.start >= w.frames || loop.end >= w.frames))
                w.sampler.numSampleLoops = 0;
        }
        // Chunks of odd size are followed by a pad byte.
        at = payload + static_cast<int64_t>(size) + (size & 1);
    }
    // A later "data" chunk replaces the frames the loop was checked against.
    const WavSampleLoop& loop = w.sampler.loops[0];
    if (w.sampler.numSampleLoops > 0 && (loop.start >= w.frames || loop.end >= w.frames))
        w.sampler.numSampleLoops = 0;
    // The format is judged only after the whole walk, so structural errors are reported first, and
    // the layout is filled in even when the format is refused.
    return checkFormat(w.format);
}

// Owns a descriptor for one scope, so early returns close it. release() hands it on and leaves -1,
// which the destructor skips.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Shared pieces

std::array<uint8_t, kCanonicalHeaderBytes> wave_format::canonicalHeader(uint16_t formatTag, uint16_t channels,
                                                                   uint32_t sampleRate, uint16_t bitsPerSample,
                                                                   uint64_t dataBytes)
{
    // The cap comes before the narrowing, and data + 36 then reaches at most 0xFFFFFFFF instead of
    // wrapping.
    const uint32_t data = static_cast<uint32_t>(std::min(dataBytes, kMaxDataBytes));
    const uint64_t byteRate = uint64_t{channels} * sampleRate * bitsPerSample / 8;
    std::array<uint8_t, kCanonicalHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // 36 is the 44-byte header less the 8 bytes of the RIFF tag and this size field, which the
    // size does not count.
    put32(h.data() + 4, data + 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, formatTag);
    put16(h.data() + 22, channels);
    put32(h.data() + 24, sampleRate);
    // Computed in 64 bits and capped, since channels, rate and width together can exceed the
    // field. Stereo, 44100 Hz, 16 bits gives 2 x 44100 x 16 / 8 = 176400.
    put32(h.data() + 28, static_cast<uint32_t>(std::min<uint64_t>(byteRate, 0xFFFFFFFFu)));
    put16(h.data() + 32, static_cast<uint16_t>(channels * (bitsPerSample / 8)));
    put16(h.data() + 34, bitsPerSample);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, data);
    return h;
}

void wave_format::decodeSamples(const uint8_t* raw, int n, uint16_t formatTag, uint16_t bits, float* out) noexcept
{
    constexpr float kScale31 = 1.0f / 2147483648.0f;
    if (formatTag == kFormatFloat && bits == 32) {
        // Copied bit for bit, so float samples are not limited to -1 to 1. memcpy also puts no
        // alignment demand on raw.
        std::memcpy(out, raw, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    if (formatTag != kFormatPcm) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    switch (bits) {
    case 8:
        // 8-bit samples are unsigned with their middle at 128: 0 gives -1.0, 128 gives 0.0 and 255
        // gives 0.9921875.
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int>(raw[i]) - 128) * (1.0f / 128.0f);
        break;
    case 16:
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int16_t>(le16(raw + 2 * i))) * (1.0f / 32768.0f);
        break;
    case 24:
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = raw + 3 * i;
            // The three bytes go to the top of the word so that the sample's sign bit becomes the
            // word's sign bit, with no separate sign extension. The bytes 00 00 C0 become
            // 0xC0000000, which scales to -0.5.
            const uint32_t v = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                               (static_cast<uint32_t>(p[2]) << 24);
            out[i] = static_cast<float>(static_cast<int32_t>(v)) * kScale31;
        }
        break;
    case 32:
        // A float holds 24 significant bits, so large values are rounded: 2147483647 comes out as
        // exactly 1.0.
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int32_t>(le32(raw + 4 * i))) * kScale31;
        break;
    default:
        std::fill_n(out, n, 0.0f);
        break;
    }
}

// ---------------------------------------------------------------------------------------
// WavFileStreaming

std::unique_ptr<WavFileCursor> WavFileStreaming::open(const std::string& path, int maxChannels)
{
    // Everything is reset first, so a failed open leaves nothing of the previous file behind.
    format_ = {};
    sampler_ = {};
    dataStart_ = -1;
    frames_ = 0;
    fileName_ = path;
    status_ = Status::notOpened;
    error_ = nullptr;

    int64_t fileSize = 0;
    FdCloser fd(openRegularFile(path, fileSize));
    if (fd.get() < 0)
        return nullptr;

    WaveLayout layout;
    const char* error = walkChunks(fd.get(), fileSize, layout);
    // Copied before the error is looked at, so after a refusal the accessors show what the walk
    // had gathered up to then.
    format_ = layout.format;
    sampler_ = layout.sampler;
    dataStart_ = layout.dataStart;
    frames_ = layout.frames;
    if (error) {
        status_ = Status::refused;
        error_ = error;
        return nullptr;
    }
    // The status is still notOpened here; a well-formed file with nothing to play is not reported
    // as an error.
    if (dataStart_ < 0 || frames_ == 0)
        return nullptr;
    // The caller's limit cannot go above kMaxChannels, which bounds the margins the cursor keeps
    // in its fixed window.
    if (format_.nChannels > std::clamp(maxChannels, 0, WavFileCursor::kMaxChannels)) {
        status_ = Status::tooManyChannels;
        return nullptr;
    }
    status_ = Status::ok;
    // release() makes the cursor the owner, so the descriptor is closed once, by the cursor's
    // destructor. The cursor takes the values it needs from this object during construction.
    return std::unique_ptr<WavFileCursor>(new WavFileCursor(fd.release(), *this));
}

// ---------------------------------------------------------------------------------------
// WavFileCursor

WavFileCursor::WavFileCursor(int fd, const WavFileStreaming& file)
    : fd_(fd),
      format_(file.format()),
      channels_(file.format().nChannels),
      sampleRate_(file.format().nSamplesPerSec),
      bytesPerSample_(file.format().wBitsPerSample / 8),
      dataStart_(file.dataStart()),
      total_(file.frameCount() * file.format().nChannels),
      loopStart_(0),
      loopEnd_(-1),
      window_(std::make_unique<float[]>(kWindowSamples)),
      raw_(std::make_unique<uint8_t[]>(kWindowSamples * sizeof(float)))
{
    const WavSamplerRecord& s = file.sampler();
    if (s.numSampleLoops > 0) {
        // Widened to signed 64 bits, so a loop whose end lies before its start gives a negative
        // length and is ignored rather than wrapping to a huge one.
        const int64_t start = s.loops[0].start;
        const int64_t end = s.loops[0].end;
        // A loop of a few frames would refill the window every few samples.
        if (end - start >= 5) {
            // From here on positions count samples, not frames. A stereo loop from frame 100 to
            // 200 becomes 200 to 400, and 400 is the first sample that is not played in the loop.
            loopStart_ = start * channels_;
            loopEnd_ = end * channels_;
        }
    }
}

WavFileCursor::~WavFileCursor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WavFileCursor::Reset() noexcept
{
    // A tail of 0 keeps the next refill from moving old samples over the zeros written below,
    // which serve as the frames before frame 0.
    tail_ = 0;
    std::fill_n(window_.get(), 8 * channels_, 0.0f);
    position_ = 0;
    readPosition_ = 0;
    firstRefill_ = true;
}

void WavFileCursor::DiskSamplesToBuffer(int64_t first, int n, float* out) noexcept
{
    // The read position may run past total_ near the end of the file; the difference is then
    // negative and clamps to 0, leaving only zeros to deliver.
    const int wanted = static_cast<int>(std::clamp<int64_t>(total_ - first, 0, n));
    int got = 0;
    if (wanted > 0) {
        const size_t bytes = readAt(fd_, raw_.get(), static_cast<size_t>(wanted) * static_cast<size_t>(bytesPerSample_),
                                    dataStart_ + first * bytesPerSample_);
        // Rounds down to whole samples, so one cut in the middle is replaced by zero instead of
        // being decoded from leftover bytes.
        got = static_cast<int>(bytes / static_cast<size_t>(bytesPerSample_));
        wave_format::decodeSamples(raw_.get(), got, format_.wFormatTag, format_.wBitsPerSample, out);
    }
    // Past the end of the file, or what a file cut short since it was opened no longer holds.
    std::fill(out + got, out + n, 0.0f);
}

// Between refills readPosition_ stays 4 frames ahead of position_, because the look-ahead is
// already in the window. In mono the first call reads 4088 samples and delivers 4084. The next
// moves samples 4080 to 4087 to the front, starts its span at 4084, and reads on from 4088.
WavFileCursor::Span WavFileCursor::GetMoreSamples(bool loop) noexcept
{
    const int c4 = 4 * channels_;
    const int c8 = 8 * channels_;
    float* window = window_.get();
    // The last 4 frames delivered and the 4 frames of look-ahead move to the front.
    if (tail_ > 0)
        std::memmove(window, window + tail_, sizeof(float) * static_cast<size_t>(c8));

    // o: where new samples go; s: where the span starts (4 valid frames lie before it).
    int o = c8;
    // By default the span begins with the old look-ahead, read last time but not yet delivered;
    // new samples go right behind it.
    int s = c4;
    if (firstRefill_) {
        s = c8;  // the reset's zeros stand before frame 0
    } else if (loopEnd_ >= 0 && position_ == loopEnd_ && loop) {
        // The frames before the loop end stay in front of the loop's start.
        position_ = loopStart_;
        // The look-ahead held past the loop end is no longer what comes next, so reading restarts
        // at the loop start and overwrites it from c4 on. Only the 4 frames before the loop end
        // survive.
        readPosition_ = loopStart_;
        o = c4;
    }
    // A span stops exactly at the loop end, which is what lets the equality test above succeed on
    // the next refill. Once played past, position_ is beyond loopEnd_ and the limit is the end of
    // the file.
    const int64_t limit = (loopEnd_ >= 0 && position_ < loopEnd_) ? loopEnd_ : total_;
    // The margins are taken off the window size, so span and look-ahead fit. In stereo that leaves
    // 4096 - 8 - 16 = 4072 samples on the first refill and 4080 on later ones.
    const int count = static_cast<int>(std::clamp<int64_t>(limit - position_, 0, kWindowSamples - c4 - s));
    // The span and 4 frames of look-ahead after it, less what the window holds already.
    const int n = count + c4 + s - o;
    DiskSamplesToBuffer(readPosition_, n, window + o);
    readPosition_ += n;
    position_ += count;
    // Where the last 4 delivered frames begin. The 4 look-ahead frames follow them directly, so
    // one move of 8 frames saves both. After a short span the two ranges can overlap, which is why
    // memmove is used.
    tail_ = s + count - c4;
    firstRefill_ = false;
    return {window + s, count};
}

// ---------------------------------------------------------------------------------------
// WavFile

WavFile::WavFile(const std::string& path, int maxChannels, int padFrames) { readWavData(path, maxChannels, padFrames); }

const char* WavFile::readWavData(const std::string& path, int maxChannels, int padFrames)
{
    // The object is emptied before opening, so a missing or refused file cannot leave old samples
    // in place.
    sampleRate_ = 1.0;
    channels_ = 1;
    frames_ = 0;
    samples_.clear();

    int64_t fileSize = 0;
    const int fd = openRegularFile(path, fileSize);
    if (fd < 0)
        return nullptr;
    FdCloser closer(fd);
    WaveLayout w;
    if (const char* error = walkChunks(fd, fileSize, w))
        return error;

    const int fileChannels = w.format.nChannels;
    const int bytesPerSample = w.format.wBitsPerSample / 8;
    const int64_t frames = w.dataStart >= 0 ? w.frames : 0;
    // The size is safe from an inflated header, since frames were counted from the bytes present
    // in the file.
    std::vector<uint8_t> data(static_cast<size_t>(frames * w.format.nBlockAlign));
    const size_t got = data.empty() ? 0 : readAt(fd, data.data(), data.size(), w.dataStart);
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(got), data.end(), uint8_t{0});

    sampleRate_ = w.format.nSamplesPerSec;
    frames_ = frames;
    // Surplus file channels are dropped, and a negative maxChannels gives 0 channels and no
    // samples.
    channels_ = std::clamp(maxChannels, 0, fileChannels);
    const int64_t pad = std::max(0, padFrames);
    samples_.assign(static_cast<size_t>(channels_ * (frames + 2 * pad)), 0.0f);
    for (int c = 0; c < channels_; ++c) {
        // The zeros before one channel also serve as the zeros after the previous one. With 100
        // frames and a pad of 4, channel 0 starts at 4 and channel 1 at 108; the last 4 zeros of
        // each end the total of 216.
        float* out = samples_.data() + c * (pad + frames) + pad;
        // Steps by the file's own channel count, not channels_, so dropped channels are skipped
        // over correctly in the interleaved data.
        for (int64_t f = 0; f < frames; ++f)
            wave_format::decodeSamples(data.data() + (f * fileChannels + c) * bytesPerSample, 1, w.format.wFormatTag,
                                  w.format.wBitsPerSample, out + f);
    }
    return nullptr;
}

const char* WavFile::write(const std::string& path, int bits) const
{
    static constexpr const char* kCantSave = "Can't save wave file.";
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "Invalid bits-per-sample.";
    const int bytesPerSample = bits / 8;
    const uint64_t dataBytes = uint64_t{samples_.size()} * static_cast<uint64_t>(bytesPerSample);
    if (dataBytes > kMaxDataBytes)
        return "A WAVE file holds at most 4 GiB of samples.";
    if (path.empty() || path.find('\0') != std::string::npos)
        return kCantSave;

    // The temporary file sits beside the target, so the rename stays within one folder and a
    // reader of the path sees either the old file or the finished one.
    std::string temporary = path + ".XXXXXX";
    // mkstemp writes the chosen name into the string and creates the file for its owner alone, so
    // the mode is widened afterwards.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return kCantSave;
    FdCloser closer(fd);
    ::fchmod(fd, 0644);

    // Brought into the range of a u32 before the cast, which would be undefined outside it.
    // 44100.7 is stored as 44100.
    const double rate = sampleRate_ >= 0.0 ? std::min(std::trunc(sampleRate_), 4294967295.0) : 0.0;  // NaN: 0
    const auto header = canonicalHeader(bits == 32 ? kFormatFloat : kFormatPcm, 1, static_cast<uint32_t>(rate),
                                        static_cast<uint16_t>(bits), dataBytes);
    bool ok = writeAt(fd, header.data(), header.size(), 0) == header.size();

    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<uint8_t> bytes(4096 * 4);
    int64_t offset = kCanonicalHeaderBytes;
    for (size_t first = 0; ok && first < samples_.size(); first += 4096) {
        const size_t n = std::min<size_t>(4096, samples_.size() - first);
        for (size_t i = 0; i < n; ++i) {
            const float x = samples_[first + i];
            uint8_t* p = bytes.data() + i * static_cast<size_t>(bytesPerSample);
            if (bits == 32) {
                std::memcpy(p, &x, 4);
                continue;
            }
            // Rounded, clamped to the width's range (1.0 would wrap to the most negative value).
            double v = std::isnan(x) ? 0.0 : std::floor(static_cast<double>(x) * scale + 0.5);
            // At 16 bits the scale is 32768, so 1.0 becomes 32768 and is held at 32767, while -1.0
            // gives -32768 exactly.
            v = std::clamp(v, -scale, scale - 1.0);
            // 8-bit samples are stored unsigned, so -128 to 127 moves to 0 to 255.
            const int32_t q = static_cast<int32_t>(v) + (bits == 8 ? 128 : 0);
            for (int b = 0; b < bytesPerSample; ++b)
                p[b] = static_cast<uint8_t>(static_cast<uint32_t>(q) >> (8 * b));
        }
        const size_t size = n * static_cast<size_t>(bytesPerSample);
        ok = writeAt(fd, bytes.data(), size, offset) == size;
        offset += static_cast<int64_t>(size);
    }
    // A write error may only surface at close, so its result counts. The call stands first so that
    // it runs even after a failed write, and release() prevents a second close.
    ok = ::close(closer.release()) == 0 && ok;
    // The rename is tried only when all went well; on failure the file already at the path is
    // untouched and the temporary one is removed.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kCantSave;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// WavFileWriter

WavFileWriter::~WavFileWriter() { close(); }

bool WavFileWriter::create(const std::string& folder, const std::string& name, uint16_t formatTag, uint16_t channels,
                           uint32_t sampleRate, uint16_t bitsPerSample)
{
    // Finishes a recording still open, with the old format fields, before they are replaced.
    close();
    formatTag_ = formatTag;
    channels_ = channels;
    sampleRate_ = sampleRate;
    bits_ = bitsPerSample;
    // Fewer than 8 bits or 0 channels give 0 and are refused below; append divides by this value.
    blockAlign_ = channels * (bitsPerSample / 8);
    dataBytes_ = 0;
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        blockAlign_ <= 0)
        return false;

    // Creation and removal go through this descriptor, so both act in the same folder even if its
    // path changes in between.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    FdCloser dirCloser(dir);

    const size_t dot = name.find_last_of('.');
    // A leading dot does not start an extension: "take.wav" is followed by "take-2.wav", but
    // ".wav" by ".wav-2".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    std::string chosen;
    int fd = -1;
    for (int k = 1; k <= 999 && fd < 0; ++k) {
        chosen = k == 1 ? name : stem + "-" + std::to_string(k) + extension;
        // Exclusive: an existing file (or link) is never opened, so never truncated.
        fd = ::openat(dir, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name already taken is worth another number; other errors end the search at once.
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + chosen;
    if (!writeHeader()) {
        ::unlinkat(dir, chosen.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

WavFileWriter::Append WavFileWriter::append(const void* bytes, size_t size) noexcept
{
    if (fd_ < 0)
        return Append::error;
    const uint64_t frame = static_cast<uint64_t>(blockAlign_);
    // Rounded down to whole frames. With a limit of 1000, 990 bytes written and frames of 6, the
    // 10 bytes left give room for 6. The comparison keeps the unsigned subtraction from wrapping.
    const uint64_t room = dataLimit_ > dataBytes_ ? (dataLimit_ - dataBytes_) / frame * frame : 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, room));
    const size_t written = writeAt(fd_, bytes, wanted, kCanonicalHeaderBytes + static_cast<int64_t>(dataBytes_));
    // After a short write of 20 bytes with frames of 6, 18 count. The next append starts at that
    // boundary and overwrites the 2 stray bytes.
    dataBytes_ += written / frame * frame;
    if (written < wanted)
        return Append::error;
    return wanted < size ? Append::full : Append::ok;
}

bool WavFileWriter::writeHeader() noexcept
{
    if (fd_ < 0)
        return false;
    const auto header = canonicalHeader(formatTag_, channels_, sampleRate_, bits_, dataBytes_);
    // Written at offset 0 without moving the place of the next append, which is computed from
    // dataBytes_; it can therefore be called between appends.
    return writeAt(fd_, header.data(), header.size(), 0) == header.size();
}

bool WavFileWriter::close() noexcept
{
    if (fd_ < 0)
        return true;
    bool ok = writeHeader();
    // Cuts off whatever lies beyond the counted frames. This and the close run even when the
    // header failed, so the descriptor is given up either way.
    ok = ::ftruncate(fd_, static_cast<off_t>(kCanonicalHeaderBytes + dataBytes_)) == 0 && ok;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

void WavFileWriter::discard() noexcept
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    // Marks the object closed, so the destructor does not touch the descriptor again; path_ keeps
    // the name of the deleted file.
    fd_ = -1;
    ::unlink(path_.c_str());
}

} // namespace kx::modules
