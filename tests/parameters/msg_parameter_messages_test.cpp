/*
 * Checks the byte layout of parameter messages from both ends. Send and write functions produce
 * frames that are compared, as hex text, with frames assembled by hand from little-endian helpers.
 * Readers are then given payloads without the 12-byte frame header, both well formed and damaged.
 * The readers share one contract: on bad input they return false and leave the caller's outputs
 * alone. The last test sends two frames through a real queue to show that a failed read does not
 * disturb the next message.
 */
#include "parameters/ParameterMessages.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/StagingMemoryBuffer.h"
#include "foundation/interThreadQue.h"
#include "support/ParamTestStreams.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace paramtest;
namespace pm = ParameterMessages;

namespace {

// Two digits and a space per byte, so a mismatch prints readably even when the bytes include
// zeros: 00 63 becomes "00 63 ".
std::string hexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: where char is signed, 0xff would become -1 and index before the
    // start of digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

TEST(ParameterMessageIds, PackBigEndianAndTravelLittleEndian)
{
    // The first letter sits in the top byte, so "lern" is 6C 65 72 6E here and leaves in reverse
    // order once written little-endian.
    EXPECT_EQ(pm::kPpc, 0x70706300);
    EXPECT_EQ(pm::kLearn, 0x6C65726E);
    EXPECT_EQ(pm::kAutomationId, 0x43434944);
    EXPECT_EQ(pm::kSysexTemplate, 0x43435358);
    EXPECT_EQ(pm::kGrab, 0x47524142);
    EXPECT_EQ(pm::kMeta, 0x6D657461);
    EXPECT_EQ(pm::kMidiChannel, 0x73657463);
    EXPECT_EQ(pm::kIgnoreProgramChange, 0x45495043);
    // In a frame header "ppc" is the byte sequence 00 63 70 70.
    EXPECT_EQ(le32(pm::kPpc), std::string("\x00\x63\x70\x70", 4));
}

// Every "ppc" the controller sends, byte for byte: header, flag, voice for polyphonic
// parameters, count for text and blob, value.
TEST(PpcToEngine, PayloadsAreByteExact)
{
    const std::wstring text = L"Ab\u00e9";
    // The explicit length keeps the zero byte in the middle; without it the string would end after
    // one byte.
    const std::string blob("\x01\x00\xff", 3);
    const float half = 0.5f;
    const int32_t seven = 7;
    const bool on = true;
    // The voice is written just for polyphonic cases, and kVariableSize is what adds a count
    // before the value. That count is in bytes: the three characters of the text case give 12.
    struct Case {
        const char* name;
        bool polyphonic;
        int32_t fixedBytes;
        RawView value;
        int32_t voice;
        std::string payload;
    } cases[] = {
        {"mono float", false, 4, RawView(&half, 4), 0, u8(0) + f32(0.5f)},
        {"mono int", false, 4, RawView(&seven, 4), 0, u8(0) + le32(7)},
        {"bool", false, 1, RawView(&on, 1), 0, u8(0) + u8(1)},
        {"text", false, pm::kVariableSize, RawView(text.data(), text.size() * 4), 0, u8(0) + le32(12) + units(text)},
        {"blob", false, pm::kVariableSize, RawView(blob), 0, u8(0) + le32(3) + blob},
        {"polyphonic float", true, 4, RawView(&half, 4), 60, u8(0) + le32(60) + f32(0.5f)},
        {"empty text", false, pm::kVariableSize, RawView(), 0, u8(0) + le32(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagingMemoryBuffer queue(1000);
        ASSERT_TRUE(pm::sendPpcToEngine(queue, 17, c.polyphonic, c.fixedBytes, c.value, c.voice));
        EXPECT_EQ(hexOf(collected(queue)), hexOf(frame(17, pm::kPpc, c.payload)));
        // The predicted size leaves out the frame header. For the polyphonic float it is 1 + 4 + 4
        // = 9.
        EXPECT_EQ(pm::ppcToEngineBytes(c.polyphonic, c.fixedBytes, c.value.size), static_cast<int32_t>(c.payload.size()));

        BytesInput in(c.payload);
        pm::PpcToEngine header;
        ASSERT_TRUE(pm::readPpcToEngine(in, c.polyphonic, c.fixedBytes, header));
        EXPECT_EQ(header.voice, c.voice);
        EXPECT_EQ(header.valueBytes, c.value.size);
        // The reader stops at the first byte of the value and leaves the value itself in the
        // stream. Of the text case's 17 bytes it takes 5, and 12 remain for the caller.
        EXPECT_EQ(in.remaining(), c.value.size);
    }
}

TEST(PpcToEngine, SenderRefusesWrongSizesAndShortQueues)
{
    const double wide = 1.0;
    StagingMemoryBuffer queue(1000);
    // The value must have exactly the fixed size of its type; eight bytes offered for a four-byte
    // type are refused, not truncated.
    EXPECT_FALSE(pm::sendPpcToEngine(queue, 1, false, 4, RawView(&wide, 8)));
    // Header and payload need 12 + 5 = 17 bytes, so this queue is one byte short.
    StagingMemoryBuffer small(12 + 4);
    const float value = 1.0f;
    EXPECT_FALSE(pm::sendPpcToEngine(small, 1, false, 4, RawView(&value, 4)));
    // A refused send must not leave part of a frame behind, because a reader would take it for the
    // start of a message.
    EXPECT_EQ(queue.size() + small.size(), 0);
}

TEST(PpcToEngine, ReaderRejectsPayloadsOfTheWrongShape)
{
    // The length must match exactly in both directions. A fixed four-byte value needs 5 bytes, so
    // 3 and 9 both fail; a count of 2 followed by 4 bytes fails as surely as a count of 1000.
    struct Case {
        const char* name;
        bool polyphonic;
        int32_t fixedBytes;
        std::string payload;
    } cases[] = {
        {"empty", false, 4, ""},
        {"fixed value cut short", false, 4, u8(0) + "\x01\x02"},
        {"fixed value too long", false, 4, u8(0) + le32(1) + "x"},
        {"count on a fixed type", false, 4, u8(0) + le32(4) + f32(1.0f)},
        {"voice missing", true, 4, u8(0) + "\x01"},
        {"negative count", false, pm::kVariableSize, u8(0) + le32(-4)},
        {"count beyond frame", false, pm::kVariableSize, u8(0) + le32(1000) + "abcd"},
        {"count short of frame", false, pm::kVariableSize, u8(0) + le32(2) + "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesInput in(c.payload);
        // The nines are a marker: if a rejected read had stored even one field before failing, the
        // checks below would see it change.
        pm::PpcToEngine header{9, 9, 9};
        EXPECT_FALSE(pm::readPpcToEngine(in, c.polyphonic, c.fixedBytes, header));
        EXPECT_EQ(header.flag, 9);
        EXPECT_EQ(header.voice, 9);
        EXPECT_EQ(header.valueBytes, 9);
    }
}

TEST(PpcToController, RecordsRoundTripThroughTheReader)
{
    const std::wstring text = L"xyz";
    BytesOutput out;
    // The payload size is handed over before any record is written, so it has to be worked out in
    // advance: 1 for the flag, 4 + 4 + 12 and 4 + 4 + 0 for the records, 4 for the end marker, 33
    // in all.
    const int32_t payload = pm::kPpcToControllerBaseBytes + pm::ppcRecordBytes(pm::kVariableSize, 12) + pm::ppcRecordBytes(pm::kVariableSize, 0);
    pm::writePpcToControllerStart(out, 5, payload, true);
    pm::writePpcRecord(out, 3, pm::kVariableSize, RawView(text.data(), 12));
    pm::writePpcRecord(out, 4, pm::kVariableSize, RawView());
    pm::writePpcEnd(out);
    EXPECT_EQ(hexOf(out.bytes), hexOf(frame(5, pm::kPpc, u8(0) + le32(3) + le32(12) + units(text) + le32(4) + le32(0) + le32(-1))));

    BytesInput in(out.bytes.substr(12));
    pm::PpcRecordReader reader(in, pm::kVariableSize);
    // The flag can be read before the first call to next().
    EXPECT_EQ(reader.flag(), 0);
    int32_t voice = -1;
    std::string value;
    ASSERT_TRUE(reader.next(voice, value));
    EXPECT_EQ(voice, 3);
    EXPECT_EQ(value, units(text));
    ASSERT_TRUE(reader.next(voice, value));
    EXPECT_EQ(voice, 4);
    EXPECT_EQ(value, "");
    // Both the end marker and a bad record make next() return false; failed() is what tells them
    // apart.
    EXPECT_FALSE(reader.next(voice, value));
    EXPECT_FALSE(reader.failed());
}

TEST(PpcToController, ReaderStopsAtTheFirstBadRecord)
{
    // A voice of -1 ends the list, while 128 and -7 are errors. Running out of bytes before the
    // end marker is also an error, even after a good record.
    struct Case {
        const char* name;
        int32_t fixedBytes;
        std::string payload;
        int goodRecords;
    } cases[] = {
        {"voice 128", 4, u8(1) + le32(128) + f32(1) + le32(-1), 0},
        {"negative voice", 4, u8(1) + le32(-7) + f32(1) + le32(-1), 0},
        {"no end marker", 4, u8(1) + le32(1) + f32(1), 1},
        {"fixed value cut", 4, u8(1) + le32(1) + "\x01\x02", 0},
        {"count beyond frame", pm::kVariableSize, u8(1) + le32(0) + le32(0x7FFFFFFF) + "ab", 0},
        {"negative count", pm::kVariableSize, u8(1) + le32(0) + le32(-1) + le32(-1), 0},
        {"no flag", 4, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesInput in(c.payload);
        pm::PpcRecordReader reader(in, c.fixedBytes);
        int32_t voice = 0;
        std::string value;
        int good = 0;
        while (reader.next(voice, value))
            ++good;
        EXPECT_EQ(good, c.goodRecords);
        EXPECT_TRUE(reader.failed());
        // Failure is final: a further call must not resume in the middle of the damaged data.
        EXPECT_FALSE(reader.next(voice, value));
    }
}

TEST(SmallParameterMessages, AreByteExactAndReadBack)
{
    // The lambdas give senders with different arguments one common signature. The sender of EIPC
    // takes no handle, and its frame is expected to carry -4 and an empty payload.
    struct Case {
        const char* name;
        std::function<bool(IWriteableQue&)> send;
        int32_t handle;
        int32_t id;
        std::string payload;
    } cases[] = {
        {"lern", [](IWriteableQue& q) { return pm::sendLearn(q, 3, 0x02000007); }, 3, pm::kLearn, le32(0x02000007)},
        {"CCID learn", [](IWriteableQue& q) { return pm::sendAutomationId(q, 3, -2); }, 3, pm::kAutomationId, le32(-2)},
        {"CCSX", [](IWriteableQue& q) { return pm::sendSysexTemplate(q, 3, L"F0 7F"); }, 3, pm::kSysexTemplate, le32(5) + units(L"F0 7F")},
        {"GRAB", [](IWriteableQue& q) { return pm::sendGrab(q, 3, true); }, 3, pm::kGrab, u8(1)},
        {"meta text", [](IWriteableQue& q) { return pm::sendMetaText(q, 3, L"A,B"); }, 3, pm::kMeta, le32(3) + units(L"A,B")},
        {"meta float", [](IWriteableQue& q) { return pm::sendMetaRange(q, 3, -1.5f, 2.0f); }, 3, pm::kMeta, f32(-1.5f) + f32(2.0f)},
        {"meta int", [](IWriteableQue& q) { return pm::sendMetaRange(q, 3, int32_t{-3}, int32_t{9}); }, 3, pm::kMeta, le32(-3) + le32(9)},
        {"setc", [](IWriteableQue& q) { return pm::sendMidiChannel(q, 8, 15); }, 8, pm::kMidiChannel, le32(15)},
        {"EIPC", [](IWriteableQue& q) { return pm::sendIgnoreProgramChange(q); }, -4, pm::kIgnoreProgramChange, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagingMemoryBuffer queue(1000);
        ASSERT_TRUE(c.send(queue));
        EXPECT_EQ(hexOf(collected(queue)), hexOf(frame(c.handle, c.id, c.payload)));
    }

    int32_t id = 0;
    BytesInput learn(le32(0x02000007));
    ASSERT_TRUE(pm::readLearn(learn, id));
    EXPECT_EQ(id, 0x02000007);
    std::wstring sysex;
    BytesInput ccsx(le32(5) + units(L"F0 7F"));
    ASSERT_TRUE(pm::readSysexTemplate(ccsx, sysex));
    EXPECT_EQ(sysex, L"F0 7F");
    float lo = 0, hi = 0;
    // Text, float range and int range share the id kMeta, and both ranges are 8 bytes long, so the
    // receiver must already know the parameter's type to pick the right reader.
    BytesInput meta(f32(-1.5f) + f32(2.0f));
    ASSERT_TRUE(pm::readMetaRange(meta, lo, hi));
    EXPECT_EQ(lo, -1.5f);
    EXPECT_EQ(hi, 2.0f);
    bool grabbed = false;
    // A nonzero byte other than 1 still reads as true.
    BytesInput grab(u8(7));
    ASSERT_TRUE(pm::readGrab(grab, grabbed));
    EXPECT_TRUE(grabbed);
}

TEST(SmallParameterMessages, ReadersRejectOtherLengthsAndLeaveTheirOutputs)
{
    int32_t id = 42;
    // Lengths of 2, 5 and 0 bytes; the reader accepts exactly 4.
    for (const std::string& payload : {std::string("\x01\x02", 2), le32(1) + "x", std::string()}) {
        BytesInput in(payload);
        EXPECT_FALSE(pm::readAutomationId(in, id));
    }
    EXPECT_EQ(id, 42);

    std::wstring text = L"keep";
    // The last count is chosen for overflow: 0x40000000 characters of 4 bytes are 2^32 bytes,
    // which wraps to 0 in 32-bit arithmetic and would then match the empty remainder.
    for (const std::string& payload : {le32(3) + units(L"ab"), le32(-1), le32(1) + units(L"ab"), le32(0x40000000)}) {
        BytesInput in(payload);
        EXPECT_FALSE(pm::readSysexTemplate(in, text));
    }
    EXPECT_EQ(text, L"keep");

    int32_t lo = 1, hi = 2;
    BytesInput shortRange(le32(5));
    // Four bytes would be enough for lo alone, but it must not be stored unless hi can be read
    // too.
    EXPECT_FALSE(pm::readMetaRange(shortRange, lo, hi));
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
}

TEST(SmallParameterMessages, MidiChannelsOutsideMinusOneToFifteenAreRefused)
{
    // -1 is a legal value and the lower bound; 15 is the upper bound.
    for (int32_t channel : {-1, 0, 9, 15}) {
        SCOPED_TRACE(channel);
        StagingMemoryBuffer queue(100);
        EXPECT_TRUE(pm::sendMidiChannel(queue, 1, channel));
        BytesInput in(le32(channel));
        int32_t read = 99;
        EXPECT_TRUE(pm::readMidiChannel(in, read));
        EXPECT_EQ(read, channel);
    }
    for (int32_t channel : {-2, 16, 1000, INT32_MIN}) {
        SCOPED_TRACE(channel);
        StagingMemoryBuffer queue(100);
        EXPECT_FALSE(pm::sendMidiChannel(queue, 1, channel));
        EXPECT_EQ(queue.size(), 0);
        BytesInput in(le32(channel));
        // 99 is outside the accepted range, so it cannot be confused with a channel that was read.
        int32_t read = 99;
        EXPECT_FALSE(pm::readMidiChannel(in, read));
        EXPECT_EQ(read, 99);
    }
}

// Through a real queue: a frame whose count lies is refused by the reader and the queue
// skips the rest of it, so the next frame arrives intact.
TEST(SmallParameterMessages, ALyingCountDoesNotShiftTheNextFrame)
{
    interThreadQue queue(4096);
    // The frame's own length is correct; what lies is the count inside, which claims 1000
    // characters where 2 follow.
    const std::string lying = frame(1, pm::kSysexTemplate, le32(1000) + units(L"ab"));
    // Pushed as raw bytes because sendSysexTemplate takes its count from the text and so cannot
    // produce this mismatch.
    queue.pushString(static_cast<int32_t>(lying.size()), reinterpret_cast<const unsigned char*>(lying.data()));
    ASSERT_TRUE(pm::sendLearn(queue, 2, 0x02000001));

    struct Receiver : interThreadQueUser {
        bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            if (id == pm::kSysexTemplate) {
                std::wstring text;
                sysexRead = pm::readSysexTemplate(stream, text);
            } else if (id == pm::kLearn) {
                learnHandle = handle;
                pm::readLearn(stream, learned);
            }
            return true;
        }
        // Starts as true, so the check below passes only if the bad frame was delivered and its
        // read refused.
        bool sysexRead = true;
        int32_t learnHandle = 0;
        int32_t learned = 0;
    } receiver;
    // One poll is expected to deliver both frames.
    queue.pollMessage(&receiver);
    EXPECT_FALSE(receiver.sysexRead);
    EXPECT_EQ(receiver.learnHandle, 2);
    EXPECT_EQ(receiver.learned, 0x02000001);
}

} // namespace
