// WAVE files: what opening accepts and refuses (a table of files made here, byte by byte), the
// decoded sample values of every encoding, the cursor's spans against a plain model of
// playback over a matrix of lengths, channels and loops, the canonical header, the whole-file
// reader and writer, and the recording writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "modules/WavFile.h"
#include "support/WaveFixtures.h"

using namespace kx::modules;

using namespace kxtest;
using Status = WavFileStreaming::Status;

namespace {

// One row of the table: a file's bytes and what opening it must give. Rows list only the fields
// that matter to them, so a refused row leaves the last field at its default, and a row with no
// samples checks only the number of frames delivered.
struct OpenCase {
    const char* name;
    Bytes file;
    Status status;
    // Read only for refused rows and compared by text, not by pointer. The other rows leave it
    // null.
    const char* error;            // for Status::refused
    int64_t frames = 0;           // for Status::ok
    // May be shorter than the file but never longer: the test indexes the delivered samples by
    // this list's length.
    std::vector<float> samples;   // the first samples delivered, interleaved
    // Counts interleaved samples, not frames: the stereo row whose loop ends at frame 19 expects
    // 19 x 2 = 38. -1 means that no loop survived opening.
    int64_t loopEnd = -1;         // in samples
};

std::vector<OpenCase> openCases()
{
    // The same 8 bytes serve as 4 mono frames or 2 stereo frames, so both rows can expect one list
    // of values. Each integer is divided by 32768, so 16384 gives 0.5 and 32767 stays just below
    // 1.
    const Bytes mono16 = pcm16({0, 16384, -32768, 32767});
    const std::vector<float> mono16Values = {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f};
    Bytes extensible = WaveBuilder().fmt(0xFFFE, 2, 48000, 16, -1, 40).data(pcm16({1, 2})).bytes();
    // Rows are grouped by result: opened, refused with a message, not opened, too many channels.
    // The expected values come from the bytes: 8-bit data is unsigned around 128, so 192 gives
    // (192 - 128) / 128 = 0.5; 24-bit 0, 0, 0x80 is little-endian -8388608, giving -1; floats pass
    // unclamped, so -2 stays -2. A loop survives only if its smpl chunk follows the data, it spans
    // at least 5 frames and it ends before the frame count: 3 to 7 spans 4 and is dropped, while 3
    // to 19 of 20 is kept.
    return {
        {"16-bit mono", WaveBuilder().fmt(1, 1, 44100, 16).data(mono16).bytes(), Status::ok, nullptr, 4, mono16Values},
        {"16-bit stereo", WaveBuilder().fmt(1, 2, 44100, 16).data(mono16).bytes(), Status::ok, nullptr, 2, mono16Values},
        {"8-bit mono", WaveBuilder().fmt(1, 1, 8000, 8).data({0, 128, 192, 255}).bytes(), Status::ok, nullptr, 4,
         {-1.0f, 0.0f, 0.5f, 127.0f / 128.0f}},
        {"24-bit stereo", WaveBuilder().fmt(1, 2, 96000, 24).data({0, 0, 0x80, 0xFF, 0xFF, 0x7F, 0, 0, 0x40, 0xFF, 0xFF, 0xFF}).bytes(),
         Status::ok, nullptr, 2, {-1.0f, 8388607.0f / 8388608.0f, 0.5f, -1.0f / 8388608.0f}},
        {"32-bit integer mono", WaveBuilder().fmt(1, 1, 48000, 32).data({0, 0, 0, 0x40, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}).bytes(),
         Status::ok, nullptr, 3, {0.5f, -1.0f, -1.0f / 2147483648.0f}},
        {"32-bit float stereo", WaveBuilder().fmt(3, 2, 48000, 32).data(floats({0.25f, -2.0f, 1.5f, 0.0f})).bytes(), Status::ok,
         nullptr, 2, {0.25f, -2.0f, 1.5f, 0.0f}},
        {"float tag with 16 bits reads as PCM", WaveBuilder().fmt(3, 1, 48000, 16).data(mono16).bytes(), Status::ok, nullptr, 4,
         mono16Values},
        {"odd chunk before fmt, with its pad byte",
         WaveBuilder().chunk("LIST", {1, 2, 3}).fmt(1, 1, 44100, 16).data(mono16).bytes(), Status::ok, nullptr, 4, mono16Values},
        {"odd data chunk, pad byte, then smpl", WaveBuilder().fmt(1, 1, 8000, 8).data({0, 128, 255, 64, 64, 64, 64, 64, 64}).smpl(1, 7).bytes(),
         Status::ok, nullptr, 9, {-1.0f, 0.0f, 127.0f / 128.0f}, 7},
        {"data size beyond the file is clamped", WaveBuilder().fmt(1, 1, 44100, 16).data(mono16, 0xFFFFFFF0).bytes(), Status::ok,
         nullptr, 4, mono16Values},
        {"data size not a whole number of frames", WaveBuilder().fmt(1, 2, 44100, 16).data(pcm16({1, 2, 3})).bytes(), Status::ok,
         nullptr, 1, {1.0f / 32768.0f, 2.0f / 32768.0f}},
        {"fmt longer than 20 bytes", WaveBuilder().fmt(1, 1, 44100, 16, -1, 18).data(mono16).bytes(), Status::ok, nullptr, 4,
         mono16Values},
        {"loop kept: end at frames - 1", WaveBuilder().fmt(1, 2, 44100, 16).data(countingPcm16(20, 2)).smpl(3, 19).bytes(),
         Status::ok, nullptr, 20, {}, 38},
        {"loop removed: end at frames", WaveBuilder().fmt(1, 1, 44100, 16).data(countingPcm16(20, 1)).smpl(3, 20).bytes(),
         Status::ok, nullptr, 20, {}, -1},
        {"loop removed: smpl before data", WaveBuilder().fmt(1, 1, 44100, 16).smpl(3, 10).data(countingPcm16(20, 1)).bytes(),
         Status::ok, nullptr, 20, {}, -1},
        {"loop removed: a later data chunk ends before it",
         WaveBuilder().fmt(1, 1, 44100, 16).data(countingPcm16(20, 1)).smpl(3, 12).data(countingPcm16(12, 1)).bytes(),
         Status::ok, nullptr, 12, {}, -1},
        {"loop ignored: shorter than 5 frames", WaveBuilder().fmt(1, 1, 44100, 16).data(countingPcm16(20, 1)).smpl(3, 7).bytes(),
         Status::ok, nullptr, 20, {}, -1},
        {"loop ignored: start after end", WaveBuilder().fmt(1, 1, 44100, 16).data(countingPcm16(20, 1)).smpl(12, 6).bytes(),
         Status::ok, nullptr, 20, {}, -1},

        {"not RIFF", WaveBuilder("RIFX").fmt(1, 1, 44100, 16).data(mono16).bytes(), Status::refused, wave_format::kNotRiff, 0, {}},
        {"not WAVE", WaveBuilder("RIFF", "AVI ").fmt(1, 1, 44100, 16).data(mono16).bytes(), Status::refused, wave_format::kNotWave, 0, {}},
        {"three bytes only", {'R', 'I', 'F'}, Status::refused, wave_format::kNotRiff, 0, {}},
        {"extensible format", extensible, Status::refused,
         "This WAVE file format is not supported.  Convert it to PCM or Float", 0, {}},
        {"64-bit float", WaveBuilder().fmt(3, 1, 48000, 64).data(Bytes(16)).bytes(), Status::refused,
         "This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.", 0, {}},
        {"12-bit PCM", WaveBuilder().fmt(1, 1, 48000, 12, 2).data(Bytes(16)).bytes(), Status::refused, wave_format::kUnsupportedWidth, 0, {}},
        {"0 bits", WaveBuilder().fmt(1, 1, 48000, 0, 2).data(Bytes(16)).bytes(), Status::refused, wave_format::kZeroBits, 0, {}},
        {"fmt of 8 bytes (no bits)", WaveBuilder().fmt(1, 1, 48000, 16, -1, 8).data(Bytes(16)).bytes(), Status::refused,
         wave_format::kZeroBits, 0, {}},
        {"block align 0", WaveBuilder().fmt(1, 1, 48000, 16, 0).data(Bytes(16)).bytes(), Status::refused, wave_format::kBadBlockAlign, 0, {}},
        {"block align too small for the channels", WaveBuilder().fmt(1, 2, 48000, 16, 2).data(Bytes(16)).bytes(), Status::refused,
         wave_format::kBadBlockAlign, 0, {}},
        {"0 channels", WaveBuilder().fmt(1, 0, 48000, 16, 2).data(Bytes(16)).bytes(), Status::refused, wave_format::kNoChannels, 0, {}},
        {"data before fmt", WaveBuilder().data(mono16).fmt(1, 1, 44100, 16).bytes(), Status::refused, wave_format::kDataBeforeFormat, 0, {}},
        {"fmt after data", WaveBuilder().fmt(1, 1, 44100, 16).data(mono16).fmt(1, 2, 44100, 16).bytes(), Status::refused,
         wave_format::kDataBeforeFormat, 0, {}},
        {"no chunks at all", WaveBuilder().bytes(), Status::refused, wave_format::kUnsupportedFormat, 0, {}},

        {"no data chunk", WaveBuilder().fmt(1, 1, 44100, 16).bytes(), Status::notOpened, nullptr, 0, {}},
        {"empty data chunk", WaveBuilder().fmt(1, 1, 44100, 16).data({}).bytes(), Status::notOpened, nullptr, 0, {}},
        {"data shorter than one frame", WaveBuilder().fmt(1, 2, 44100, 16).data({1, 2}).bytes(), Status::notOpened, nullptr, 0, {}},
        {"three channels", WaveBuilder().fmt(1, 3, 44100, 16).data(countingPcm16(4, 3)).bytes(), Status::tooManyChannels, nullptr, 0, {}},
    };
}

// Runs each row through open, then plays opened files to their end. The ASSERT checks leave the
// whole test, so rows after a wrong status are not tried; the EXPECT checks let the table go on.
TEST(WavFileStreaming, OpensDecodesAndRefusesTheTableOfFiles)
{
    TempFolder folder;
    for (const OpenCase& row : openCases()) {
        SCOPED_TRACE(row.name);
        // A new object for each row, so no status or error can carry over. The path is the same
        // each time, and both the file object and its cursor are gone before the next row
        // overwrites it.
        WavFileStreaming file;
        auto cursor = file.open(writeFile(folder, "case.wav", row.file));
        ASSERT_EQ(file.status(), row.status);
        // A cursor is handed out exactly when the status is ok, so callers may test either one.
        EXPECT_EQ(cursor != nullptr, row.status == Status::ok);
        if (row.status == Status::refused) {
            // EXPECT_STREQ takes two null pointers as equal, so without this check a refusal
            // lacking its message could match a row that also lacks one.
            ASSERT_NE(file.error(), nullptr);
            EXPECT_STREQ(file.error(), row.error);
        } else {
            // Files that are not opened or have too many channels carry no text here; the status
            // alone tells the caller which case it is.
            EXPECT_EQ(file.error(), nullptr);
        }
        if (!cursor)
            continue;
        EXPECT_EQ(file.frameCount(), row.frames);
        EXPECT_EQ(cursor->loopEndSamples(), row.loopEnd);
        cursor->Reset();
        std::vector<float> played;
        // Passing false means the loop is not wanted, so even the rows with a loop play straight
        // through once and the total can be compared with the frame count. An empty span marks the
        // end.
        for (WavFileCursor::Span span = cursor->GetMoreSamples(false); span.count > 0; span = cursor->GetMoreSamples(false))
            played.insert(played.end(), span.data, span.data + span.count);
        // Has to be an ASSERT: the loop below indexes the played samples and would read past them
        // if the cursor delivered too few.
        ASSERT_EQ(static_cast<int64_t>(played.size()), row.frames * cursor->channels());
        // Exact comparison is right here: the expected values are integers of at most 24
        // significant bits over a power of two, which a float holds without rounding.
        for (size_t i = 0; i < row.samples.size(); ++i)
            EXPECT_EQ(played[i], row.samples[i]) << "sample " << i;
    }
}

// Each of a folder, a missing file and a pipe must yield a null cursor, and the one object is
// reused to show that a failed open does not spoil the next.
TEST(WavFileStreaming, RefusesWhatIsNotARegularFile)
{
    TempFolder folder;
    WavFileStreaming file;
    EXPECT_EQ(file.open(folder.path()), nullptr);
    EXPECT_EQ(file.status(), Status::notOpened);
    EXPECT_EQ(file.open((folder / "missing.wav")), nullptr);
    const std::string fifo = (folder / "pipe.wav");
    // The pipe never gets a writer. An ordinary blocking open for reading would wait for one and
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(file.open(fifo), nullptr);  // returns at once: nothing blocks on the pipe
    EXPECT_EQ(file.status(), Status::notOpened);
}

// The length is fixed when the file is opened, so a later cut must not shorten the playback or
// leave stale values in the buffer: the missing part reads as silence.
TEST(WavFileCursor, AFileCutShortAfterOpeningGivesZeros)
{
    TempFolder folder;
    const std::string path = writeFile(folder, "cut.wav", WaveBuilder().fmt(1, 1, 44100, 16).data(countingPcm16(1000, 1)).bytes());
    WavFileStreaming file;
    auto cursor = file.open(path);
    ASSERT_NE(cursor, nullptr);
    // Keeps the header and 10 frames of 2 bytes, so 990 of the 1000 promised frames are gone
    // before the cursor first reads.
    ASSERT_EQ(truncate(path.c_str(), file.dataStart() + 2 * 10), 0);
    cursor->Reset();
    const WavFileCursor::Span span = cursor->GetMoreSamples(false);
    // The count is still the one found at opening, and the whole file comes in a single span,
    // which lets the loops below index it directly.
    ASSERT_EQ(span.count, 1000);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(span.data[i], static_cast<float>(sampleValue(i, 0)) / 32768.0f);
    for (int i = 10; i < 1000; ++i)
        ASSERT_EQ(span.data[i], 0.0f) << i;
}

// ---------------------------------------------------------------------------------------
// The cursor against a plain model: frames in order, loop start after loop end - 1 while the
// caller still wants the loop, then on to the end; 4 frames before each span are the 4
// delivered last (zeros at the start), 4 after it the next frames of the file (zeros past it).

struct Model {
    std::vector<int64_t> frames;  // file frame of each delivered frame
};

// Lists the file frames a listener should hear. The loop end is exclusive, and the choice to wrap
// is made only on reaching it, from the number delivered so far. With 8 frames, a loop from 2 to 7
// and release after 41: frames 0 to 6 make 7, seven passes of 2 to 6 bring 42, then 42 is no
// longer below 41 and frame 7 ends it, 43 in all.
Model playModel(int64_t frameCount, bool hasLoop, int64_t start, int64_t end, int64_t releaseAfter)
{
    Model m;
    int64_t f = 0;
    while (f < frameCount) {
        // Tested before the frame is stored, so the end frame itself is not heard while looping. A
        // pass already begun when the release comes still runs to the loop end.
        if (hasLoop && f == end && static_cast<int64_t>(m.frames.size()) < releaseAfter)
            f = start;
        m.frames.push_back(f);
        ++f;
    }
    return m;
}

// Frames outside the file are silence. The caller relies on this by passing -1 for a place before
// the first delivered frame.
float fileSample(int64_t frame, int channel, int64_t frameCount)
{
    return frame < 0 || frame >= frameCount ? 0.0f : static_cast<float>(sampleValue(frame, channel)) / 32768.0f;
}

// Checks each delivered frame, and the 4 on either side of each span, over 14 lengths x 2 channel
// counts x 5 loops x 2 release points = 280 files.
TEST(WavFileCursor, SpansMatchAPlainModelOverLengthsChannelsAndLoops)
{
    TempFolder folder;
    const int64_t lengths[] = {1, 2, 3, 4, 5, 8, 100, 2036, 2037, 4083, 4084, 4085, 4088, 9000};
    struct Loop {
        const char* name;
        int64_t start, end;  // -1: none; negative end: counted from the end
    };
    // An end of -2 or -4 is a marker replaced below once the length is known, and the -3 is
    // overwritten with it. The 4-frame loop is one too short to count; the 5-frame loop is the
    // shortest that does, and needs at least 8 frames so that its end at 7 lies inside the file.
    const Loop loops[] = {{"none", -1, -1}, {"whole", 0, -2}, {"middle third", -3, -4}, {"4 frames", 1, 5}, {"5 frames", 2, 7}};
    for (int64_t frames : lengths)
        for (int channels : {1, 2})
            for (const Loop& loop : loops)
                for (int64_t releaseAfter : {int64_t{0}, 3 * frames + 17}) {
                    // Release after 0 never asks for the loop. Release after 3 x frames + 17 asks
                    // for it well past one playing of the file, so files without a loop must also
                    // end while it is still being asked for.
                    int64_t start = loop.start;
                    int64_t end = loop.end;
                    if (end == -2) {
                        end = frames - 1;
                    } else if (end == -4) {
                        // For 100 frames this gives 33 to 66, a loop that counts; for 8 frames it
                        // gives 2 to 5, which is too short and must be ignored.
                        start = frames / 3;
                        end = 2 * frames / 3;
                    }
                    SCOPED_TRACE(testing::Message() << frames << " frames, " << channels << " channels, loop " << loop.name
                                                    << ", release after " << releaseAfter);
                    WaveBuilder builder;
                    builder.fmt(1, channels, 44100, 16).data(countingPcm16(frames, channels));
                    // Written after the data, since a loop placed before it is dropped. Loops that
                    // are too short or end beyond the file are written as well, so that the reader
                    // has to reject them.
                    if (start >= 0 && end >= 0)
                        builder.smpl(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
                    WavFileStreaming file;
                    auto cursor = file.open(writeFile(folder, "m.wav", builder.bytes()));
                    ASSERT_NE(cursor, nullptr);
                    // The reader's rule stated independently. The model is built from this, so a
                    // disagreement has to stop the test in the next check before spans are
                    // compared.
                    const bool loopActive = start >= 0 && end >= 0 && end < frames && end - start >= 5;
                    ASSERT_EQ(cursor->loopEndSamples() >= 0, loopActive);
                    const Model model = playModel(frames, loopActive, start, end, releaseAfter);

                    cursor->Reset();
                    // Counts frames, not samples, so that it compares directly with the model and
                    // the release point for both channel counts.
                    size_t delivered = 0;
                    for (int refill = 0;; ++refill) {
                        // Turns a cursor that never ends into a failure instead of an endless
                        // test.
                        ASSERT_LT(refill, 100000);
                        // The wish to loop is worked out afresh for each span, as a player does
                        // when its gate falls during playback.
                        const WavFileCursor::Span span =
                            cursor->GetMoreSamples(static_cast<int64_t>(delivered) < releaseAfter);
                        ASSERT_GE(span.count, 0);
                        ASSERT_EQ(span.count % channels, 0);
                        if (span.count == 0)
                            break;
                        const size_t n = static_cast<size_t>(span.count / channels);
                        // Keeps the model lookups below in range and catches a cursor that plays
                        // on too long; the equality after the loop catches one that stops early.
                        ASSERT_LE(delivered + n, model.frames.size());
                        // Reading outside the counted samples is intended: a span must have 4
                        // readable frames on each side, which is 8 floats each for stereo.
                        for (int k = -4; k < static_cast<int>(n) + 4; ++k) {
                            const int64_t index = static_cast<int64_t>(delivered) + k;
                            int64_t frame;
                            // The two sides differ around a loop. With a loop from 2 to 7, the
                            // span starting again at 2 has 3, 4, 5, 6 before it, as heard, while a
                            // span ending on 6 is followed by 7, 8 and so on from the file, not by
                            // 2.
                            if (k < 0)  // before: the frames delivered last, nothing before the first
                                frame = index < 0 ? -1 : model.frames[static_cast<size_t>(index)];
                            else if (k < static_cast<int>(n))
                                frame = model.frames[static_cast<size_t>(index)];
                            else  // after: the file's next frames
                                frame = model.frames[delivered + n - 1] + (k - static_cast<int>(n)) + 1;
                            for (int c = 0; c < channels; ++c)
                                ASSERT_EQ(span.data[k * channels + c], fileSample(frame, c, frames))
                                    << "span offset " << k << " channel " << c << " after " << delivered;
                        }
                        delivered += n;
                    }
                    EXPECT_EQ(delivered, model.frames.size());
                    // After the end it stays ended.
                    EXPECT_EQ(cursor->GetMoreSamples(true).count, 0);
                    EXPECT_EQ(cursor->GetMoreSamples(false).count, 0);
                }
}

// ---------------------------------------------------------------------------------------
// Writing

TEST(WavCanonicalHeader, HasTheFormatsBytes)
{
    // Numbers are little-endian: 0x010C is 268, the 232 data bytes plus the 36 header bytes that
    // follow the RIFF size field. The last 4 before the bit width is the bytes per frame, 2
    // channels x 2 bytes.
    const Bytes expected = {'R', 'I', 'F', 'F', 0x0C, 0x01, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a',
                            0xE8, 0, 0, 0};  // data 232 bytes, RIFF 268; 48,000 x 4 = 192,000 bytes a second
    const auto header = wave_format::canonicalHeader(1, 2, 48000, 16, 232);
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);
    // The RIFF size must fit 32 bits: the data size stops at 2^32 - 1 - 36.
    const auto big = wave_format::canonicalHeader(3, 1, 48000, 32, uint64_t{1} << 33);
    // The RIFF size sits at byte 4 and the data size at byte 40. They are copied without swapping,
    // so the comparison assumes a little-endian machine.
    uint32_t riff = 0, data = 0;
    std::memcpy(&riff, big.data() + 4, 4);
    std::memcpy(&data, big.data() + 40, 4);
    EXPECT_EQ(riff, 0xFFFFFFFFu);
    EXPECT_EQ(data, 0xFFFFFFFFu - 36);
}

// Writes one set of samples at each width and reads it back. A null result from write means
// success; otherwise it is the message.
TEST(WavFile, WritesMonoFilesThatReadBackAndClampsIntegers)
{
    TempFolder folder;
    WavFile out;
    // The header holds a whole number, and the fraction is dropped rather than rounded: 22050 is
    // expected back, not 22051.
    out.setSampleRate(22050.7);
    // Covers the values that need care in integers: +1, which has no exact code, 1.5 beyond full
    // scale, and NaN.
    out.samples() = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, std::nanf("")};
    struct Row {
        int bits;
        std::vector<float> expected;  // as read back
    };
    // At 8 bits +1 would be 128, one past the largest code, so it becomes 127 / 128, as does 1.5;
    // -1 is exactly -128 and survives. NaN is written as zero.
    const Row rows[] = {
        {8, {0.0f, 0.5f, -0.5f, 127.0f / 128.0f, -1.0f, 127.0f / 128.0f, 0.0f}},
        {16, {0.0f, 0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f, 32767.0f / 32768.0f, 0.0f}},
        {24, {0.0f, 0.5f, -0.5f, 8388607.0f / 8388608.0f, -1.0f, 8388607.0f / 8388608.0f, 0.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bits);
        const std::string path = folder / ("out" + std::to_string(row.bits) + ".wav");
        ASSERT_EQ(out.write(path, row.bits), nullptr);
        // Allows up to 2 channels with no padding, so the samples can be compared with the
        // expected list as they stand.
        WavFile in(path, 2, 0);
        EXPECT_EQ(in.numChannels(), 1);
        EXPECT_EQ(in.sampleRate(), 22050.0);
        EXPECT_EQ(in.samples(), row.expected);
    }
    // 32 bits: the floats themselves (NaN included), with the float format tag.
    ASSERT_EQ(out.write((folder / "f.wav"), 32), nullptr);
    const Bytes f = readFile((folder / "f.wav"));
    // A 44-byte header and 7 samples of 4 bytes, 72 bytes in all. This must hold before the fixed
    // offsets below are read.
    ASSERT_EQ(f.size(), 44u + 7 * 4);
    EXPECT_EQ(f[20], 3);
    // Compared as bytes because NaN is unequal to itself, so a comparison of floats would fail
    // even on a perfect copy.
    EXPECT_EQ(std::memcmp(f.data() + 44, out.samples().data(), 7 * 4), 0);

    // Neither failed write may leave a file behind: the count below allows only the three integer
    // files and the float one.
    EXPECT_STREQ(out.write((folder / "x.wav"), 12), "Invalid bits-per-sample.");
    EXPECT_STREQ(out.write((folder / "no/such/folder.wav"), 16), "Can't save wave file.");
    // Only the written files: no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 4);
}

// The interleaved input is split into one run per channel, with zeros around each run.
TEST(WavFile, ReadsPlanarWithPaddingAndKeepsAtMostMaxChannels)
{
    TempFolder folder;
    const std::string path = writeFile(folder, "s.wav", WaveBuilder().fmt(1, 2, 32000, 16).data(pcm16({1, -1, 2, -2, 3, -3})).bytes());
    const float u = 1.0f / 32768.0f;
    WavFile stereo(path, 2, 2);
    EXPECT_EQ(stereo.numFrames(), 3);
    // The padding between channels is shared: channel c starts at padding + c x (frames +
    // padding), so the right one starts at 2 + 5 = 7, only two zeros after the left. The buffer
    // has 2 x (3 + 2 x 2) = 14 entries, which leaves four zeros at the end.
    EXPECT_EQ(stereo.samples(), (std::vector<float>{0, 0, u, 2 * u, 3 * u, 0, 0, -u, -2 * u, -3 * u, 0, 0, 0, 0}));
    WavFile mono(path, 1, 1);
    EXPECT_EQ(mono.numChannels(), 1);
    // With one channel allowed the left is kept as it is. Mixing the two would give zeros here, as
    // the right is the left negated.
    EXPECT_EQ(mono.samples(), (std::vector<float>{0, u, 2 * u, 3 * u, 0}));
    WavFile refused;
    EXPECT_STREQ(refused.readWavData(writeFile(folder, "bad.wav", WaveBuilder().data({}).fmt(1, 1, 1, 16).bytes()), 2, 0),
                 wave_format::kDataBeforeFormat);
}

// Follows one recording from creation to closing, with the names it may take and what is on disk
// at each stage.
TEST(WavFileWriter, NeverOpensAFileThatExistsAndKeepsItsHeaderRight)
{
    TempFolder folder;
    const Bytes precious = {1, 2, 3};
    writeFile(folder, "take.wav", precious);
    // A link to nothing still occupies its name. A check that follows links would call the name
    // free, and creating the file through it would write at the link's target.
    std::filesystem::create_symlink("/nonexistent", (folder / "take-2.wav"));

    WavFileWriter writer;
    ASSERT_TRUE(writer.create(folder.path(), "take.wav", 1, 2, 48000, 16));
    // The plain name and -2 are both taken, so the numbering moves on to -3.
    EXPECT_EQ(writer.path(), (folder / "take-3.wav"));
    EXPECT_EQ(readFile((folder / "take.wav")), precious);
    // Valid from the start: a header of 0 frames.
    const auto empty = wave_format::canonicalHeader(1, 2, 48000, 16, 0);
    EXPECT_EQ(readFile(writer.path()), Bytes(empty.begin(), empty.end()));

    const Bytes frames = pcm16({1, 2, 3, 4, 5, 6});
    // Six 16-bit samples are 12 bytes, or 3 stereo frames.
    EXPECT_EQ(writer.append(frames.data(), frames.size()), WavFileWriter::Append::ok);
    // Brings the sizes in the header up to date while the file stays open, so the reader below
    // sees 3 frames before the writer is closed.
    ASSERT_TRUE(writer.writeHeader());
    WavFileStreaming check;
    ASSERT_NE(check.open(writer.path()), nullptr);
    EXPECT_EQ(check.frameCount(), 3);
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(writer.close());  // once only

    // A second writer of the same name takes the next free one.
    WavFileWriter second;
    ASSERT_TRUE(second.create(folder.path(), "take.wav", 1, 1, 48000, 16));
    EXPECT_EQ(second.path(), (folder / "take-4.wav"));
    // Unlike close, this removes the file, which frees its name again.
    second.discard();
    EXPECT_FALSE(std::filesystem::exists((folder / "take-4.wav")));
    // A missing folder is a failure; it is not created.
    EXPECT_FALSE(WavFileWriter().create(folder.path() + "/missing", "x.wav", 1, 1, 48000, 16));
}

// When an append does not fit, the whole frames that do are written and the rest is dropped, so
// the file stays readable.
TEST(WavFileWriter, StopsAtItsDataLimitWithWholeFrames)
{
    TempFolder folder;
    WavFileWriter writer(10);  // the format's 4 GiB, scaled down: 2 frames of 4 bytes fit
    ASSERT_TRUE(writer.create(folder.path(), "limit", 1, 2, 44100, 16));
    const Bytes frames = pcm16({1, 2, 3, 4, 5, 6});
    // Of the 12 bytes offered, 8 are stored: a third frame would need 12, above the limit of 10,
    // and the 2 bytes left over are not filled with half a frame.
    EXPECT_EQ(writer.append(frames.data(), frames.size()), WavFileWriter::Append::full);
    EXPECT_EQ(writer.dataBytes(), 8u);
    // A single frame would again reach 12 bytes, so nothing is added; the file size checked at the
    // end confirms it.
    EXPECT_EQ(writer.append(frames.data(), 4), WavFileWriter::Append::full);
    ASSERT_TRUE(writer.close());
    WavFileStreaming check;
    ASSERT_NE(check.open((folder / "limit")), nullptr);
    EXPECT_EQ(check.frameCount(), 2);
    // The name is used as given, with no extension added, and the file holds the header and two
    // frames, 52 bytes.
    EXPECT_EQ(std::filesystem::file_size((folder / "limit")), 44u + 8u);
}

} // namespace
