/*
 * Checks byte queues and the frame format they carry, all on one thread. Pushed bytes stay hidden
 * until Send publishes them; pollMessage then consumes a 12-byte header of handle, id and payload
 * length, remembers it until the payload is complete, and passes the payload to an
 * interThreadQueUser as a stream that ends with the frame. KxFrameWriter builds frames from typed
 * values and publishes them in finish, while StagingMemoryBuffer takes the same pushes but hands
 * out only whole frames. Helpers at the top build the expected bytes, and Recorder turns
 * deliveries into a text log to compare.
 */
#include "foundation/IdToLong.h"
#include "foundation/StagingMemoryBuffer.h"
#include "foundation/interThreadQue.h"
#include "foundation/lock_free_fifo.h"
#include "foundation/my_msg_que_stream.h"
#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace kx::foundation;

namespace {

std::string le32(int32_t v)
{
    std::string out(4, '\0');
    std::memcpy(out.data(), &v, 4);
    return out;
}

// A frame as it travels; the length field may be given to make a corrupt one.
std::string frame(int32_t handle, const char* id, const std::string& payload)
{
    return le32(handle) + le32(id_to_long(id)) + le32(static_cast<int32_t>(payload.size())) + payload;
}
std::string header(int32_t handle, const char* id, int32_t length)
{
    return le32(handle) + le32(id_to_long(id)) + le32(length);
}

// Takes the length from the string, so bytes with zeros among them go in whole. Nothing can be
// read until the caller also calls Send.
bool push(IWriteableQue& q, const std::string& bytes)
{
    return q.pushString(static_cast<int32_t>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()));
}

std::string pop(InterThreadQueBase& q, int32_t n)
{
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_TRUE(q.popString(n, out.data()));
    return out;
}

// Moves both indexes of an empty queue to offset, so that what follows lies across the
// end of the ring.
void advanceEmptyRing(InterThreadQueBase& q, int32_t offset)
{
    // A fresh queue starts with both indexes at 0, so writing and reading offset bytes leaves both
    // there. The offset can be at most the ring size less one, which is all a ring holds: 39 for a
    // ring of 40.
    const std::string filler(static_cast<size_t>(offset), 'z');
    push(q, filler);
    q.Send();
    pop(q, offset);
    ASSERT_TRUE(q.isEmpty());
}

// Receiver whose behaviour depends on the handle; logs "handle:id:payload" per frame, with
// "!" when a read failed.
enum : int32_t { kRefuse = 99, kReadHalf = 98, kReadPast = 97, kRefuseAfterReading = 96 };

// Returning false makes the queue count a frame as unhandled; accepting it after reading too
// little or too much makes it misread. With order, handle, id and bytes in one string, a single
// comparison catches lost, doubled or reordered frames.
struct Recorder : interThreadQueUser {
    std::string log;

    bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override
    {
        // A comma goes between frames of the same poll only, since the tests that poll repeatedly
        // may end each poll with '|'.
        if (!log.empty() && log.back() != '|') log += ',';
        std::string id8;
        for (wchar_t c : long_to_id(id)) id8.push_back(static_cast<char>(c));
        log += std::to_string(handle) + ":" + id8 + ":";
        auto n = static_cast<unsigned>(stream.remaining());
        switch (handle) {
        case kRefuse:
            return false;
        case kReadHalf:
            n /= 2;
            break;
        case kReadPast:
            // In the case that uses this, the frame has 4 bytes and a 14-byte frame is queued
            // behind it. The ring could supply all 12 bytes asked for, so only the frame's own
            // limit can make the read fail.
            n += 8;
            break;
        case kRefuseAfterReading:
            n = 2;
            break;
        default:
            break;
        }
        // The '?' filler would show in the log if Read reported success without writing all the
        // bytes.
        std::string bytes(n, '?');
        const bool ok = stream.Read(bytes.data(), n);
        log += ok ? bytes : "!";
        return handle != kRefuseAfterReading;
    }
};

TEST(QueueRing, FillsToSizeLessOneAndWrapsAfterReading)
{
    // One slot stays free to tell a full ring from an empty one, hence 7 usable bytes out of 8.
    lock_free_fifo ring(8);
    EXPECT_EQ(ring.freeSpace(), 7);
    EXPECT_TRUE(push(ring, "abcdefg"));
    EXPECT_EQ(ring.freeSpace(), 0);
    EXPECT_EQ(ring.readyBytes(), 0) << "nothing is visible before Send";
    ring.Send();
    EXPECT_EQ(ring.readyBytes(), 7);

    EXPECT_EQ(pop(ring, 3), "abc");
    EXPECT_EQ(ring.freeSpace(), 3);
    // After seven bytes in and three out, the write index is 7 and the read index 3. So 'h' lands
    // in slot 7 and "ij" in slots 0 and 1, which gives the two stretches below: slots 3 to 7, then
    // 0 to 1.
    EXPECT_TRUE(push(ring, "hij")); // written across the end of the buffer
    ring.Send();
    EXPECT_EQ(ring.freeSpace(), 0);
    EXPECT_EQ(ring.readyBytes(), 7);

    // Taken in place the bytes come as two stretches, split at the end of the buffer.
    const auto first = ring.readableStretch();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data), first.size), "defgh");
    EXPECT_EQ(ring.skip(first.size), 5);
    const auto second = ring.readableStretch();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data), second.size), "ij");
    EXPECT_EQ(ring.skip(100), 2) << "skip stops at the ready bytes";
    EXPECT_TRUE(ring.isEmpty());
}

TEST(QueueRing, PushThatDoesNotFitIsRefusedWholeAndItsSendDropsThePiecesBefore)
{
    lock_free_fifo ring(16);
    ASSERT_TRUE(push(ring, "published"));
    ring.Send();

    EXPECT_TRUE(push(ring, "abc")); // the start of something larger
    // Of 15 usable bytes, 9 are published and 3 wait for Send. That leaves 3, so these 7 bytes
    // cannot go in.
    EXPECT_FALSE(push(ring, "0123456")); // 4 bytes free: refused, nothing written
    EXPECT_EQ(ring.freeSpace(), 0);
    // Were this byte accepted, Send would publish a message with a hole in it: "abc" and "x"
    // without the piece between them.
    EXPECT_FALSE(push(ring, "x")) << "after a refusal everything waits for Send";
    ring.Send();
    EXPECT_EQ(ring.droppedSendCount(), 1u);
    EXPECT_EQ(ring.readyBytes(), 9) << "the unpublished pieces were dropped, not published";
    EXPECT_EQ(pop(ring, 9), "published");

    EXPECT_TRUE(push(ring, "again"));
    ring.Send();
    EXPECT_EQ(pop(ring, 5), "again");

    // Each bad call gets its own Send, because a refusal blocks later pushes. Without the Send in
    // between, the null pointer would be refused for the state left by the negative count, not on
    // its own account.
    EXPECT_FALSE(ring.pushString(-1, reinterpret_cast<const unsigned char*>("x")));
    ring.Send();
    EXPECT_FALSE(ring.pushString(1, nullptr));
    ring.Send();
    EXPECT_TRUE(ring.isEmpty());
}

TEST(QueueRing, PopBeyondTheReadyBytesReadsNothing)
{
    lock_free_fifo ring(16);
    push(ring, "abc");
    ring.Send();
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(ring.popString(4, out));
    EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
    EXPECT_EQ(ring.readyBytes(), 3);
    EXPECT_FALSE(ring.popString(-1, out));
    EXPECT_EQ(pop(ring, 3), "abc");
}

TEST(QueueRing, ResetEmptiesAndSizesBelowTwoAreRefused)
{
    lock_free_fifo ring(8);
    push(ring, "abcd");
    ring.Send();
    // These two bytes stay unpublished, so Reset has to discard them along with the four ready
    // ones; a free space of 7 shows that both are gone.
    push(ring, "ef");
    ring.Reset();
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.freeSpace(), 7);

    EXPECT_THROW(lock_free_fifo(1), std::invalid_argument);
    EXPECT_THROW(lock_free_fifo(-5), std::invalid_argument);
    EXPECT_THROW(interThreadQue(0), std::invalid_argument);
}

TEST(QueueFrames, PollMessageCases)
{
    struct Case {
        const char* name;
        int32_t ringSize;
        // Chooses which part of a frame wraps. In a ring of 32, offset 26 puts six header bytes at
        // the end and six at the start; offset 16 puts the header in slots 16 to 27 and splits an
        // 8-byte payload four and four.
        int32_t startOffset;
        std::vector<std::string> deliveries; // each published, then one poll
        std::string log;                     // deliveries per poll, polls ended by '|'
        // Expected counters after the last poll. A refused frame counts as unhandled and not as
        // misread, even when part of it was read.
        uint32_t corrupt, unhandled, misread;
    };
    const std::string ten = "0123456789";
    // This frame has 12 bytes of header and 10 of payload. Cut at 17, it leaves the first poll
    // five payload bytes; cut at 5, not even a whole header. Either way the first poll must
    // deliver nothing.
    const std::string f = frame(2, "ltnc", ten);
    // A payload length below zero, or above the 63 bytes a ring of 64 holds, can never be
    // satisfied by waiting. The queue resets and loses what is queued at that moment, "garbage"
    // included, and the next delivery starts afresh. In the last row a payload of 31 fills a ring
    // of 32 completely, which works only because the first poll has already taken the 12 header
    // bytes out.
    const Case cases[] = {
        {"one frame", 64, 0, {frame(1, "ppc", "abcd")}, "1:ppc:abcd|", 0, 0, 0},
        {"header across the end of the ring", 32, 26, {frame(1, "ppc", "abcd")}, "1:ppc:abcd|", 0, 0, 0},
        {"payload across the end of the ring", 32, 16, {frame(1, "ppc", "abcdefgh")}, "1:ppc:abcdefgh|", 0, 0, 0},
        {"frame split between two deliveries", 64, 0, {f.substr(0, 17), f.substr(17)}, "|2:ltnc:0123456789|", 0, 0, 0},
        {"header split between two deliveries", 64, 0, {f.substr(0, 5), f.substr(5)}, "|2:ltnc:0123456789|", 0, 0, 0},
        {"split frame across the end of the ring", 32, 20, {f.substr(0, 13), f.substr(13)}, "|2:ltnc:0123456789|", 0, 0, 0},
        {"two frames in one poll", 64, 0, {frame(1, "ppc", "ab") + frame(2, "sdk", "cd")}, "1:ppc:ab,2:sdk:cd|", 0, 0, 0},
        {"empty payload delivered with its header", 64, 0, {frame(3, "mbox", "")}, "3:mbox:|", 0, 0, 0},
        {"refused frame skipped, next delivered", 64, 0,
         {frame(kRefuse, "ppc", "abcd") + frame(1, "sdk", "xy")}, "99:ppc:,1:sdk:xy|", 0, 1, 0},
        {"refused after reading some", 64, 0,
         {frame(kRefuseAfterReading, "ppc", "abcd") + frame(1, "sdk", "xy")}, "96:ppc:ab,1:sdk:xy|", 0, 1, 0},
        {"part left unread is skipped", 64, 0,
         {frame(kReadHalf, "ppc", "abcdef") + frame(1, "sdk", "xy")}, "98:ppc:abc,1:sdk:xy|", 0, 0, 1},
        {"read past the frame fails inside it", 64, 0,
         {frame(kReadPast, "ppc", "abcd") + frame(1, "sdk", "xy")}, "97:ppc:!,1:sdk:xy|", 0, 0, 1},
        {"negative length resets, later frames recover", 64, 0,
         {header(5, "ppc", -4) + "garbage", frame(1, "sdk", "ok")}, "|1:sdk:ok|", 1, 0, 0},
        {"length beyond the ring resets", 64, 0,
         {header(5, "ppc", 64) + "garbage", frame(1, "sdk", "ok")}, "|1:sdk:ok|", 1, 0, 0},
        {"good frame before a corrupt one is kept", 64, 0,
         {frame(1, "ppc", "a") + header(5, "ppc", -1) + "junk", frame(2, "sdk", "b")}, "1:ppc:a|2:sdk:b|", 1, 0, 0},
        {"payload as large as the ring holds", 32, 5,
         {header(4, "big", 31), std::string(31, 'q')}, "|4:big:" + std::string(31, 'q') + "|", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interThreadQue q(c.ringSize);
        advanceEmptyRing(q, c.startOffset);
        Recorder r;
        for (const auto& d : c.deliveries) {
            ASSERT_TRUE(push(q, d));
            q.Send();
            q.pollMessage(&r);
            r.log += '|';
        }
        EXPECT_EQ(r.log, c.log);
        EXPECT_EQ(q.corruptFrameCount(), c.corrupt);
        EXPECT_EQ(q.unhandledFrameCount(), c.unhandled);
        EXPECT_EQ(q.misreadFrameCount(), c.misread);
        EXPECT_TRUE(q.isEmpty());
    }
}

TEST(QueueFrames, EverySplitPointAndRingPositionDeliversOnce)
{
    // The frames take 20 and 12 bytes, so the ring of 40 holds both wherever they start. With 40
    // offsets and 33 split points, the 1320 runs cut inside either header, inside the payload and
    // between the frames; splits 0 and 32 leave one of the two pushes empty.
    const std::string f = frame(7, "ppc", "payload!") + frame(8, "sdk", "");
    const int32_t ringSize = 40;
    for (int32_t offset = 0; offset < ringSize; ++offset) {
        for (size_t split = 0; split <= f.size(); ++split) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " split " + std::to_string(split));
            interThreadQue q(ringSize);
            advanceEmptyRing(q, offset);
            Recorder r;
            push(q, f.substr(0, split));
            q.Send();
            q.pollMessage(&r);
            push(q, f.substr(split));
            q.Send();
            q.pollMessage(&r);
            EXPECT_EQ(r.log, "7:ppc:payload!,8:sdk:");
            EXPECT_TRUE(q.isEmpty());
        }
    }
}

TEST(QueueFrames, WithoutReceiverCompleteFramesAreSkipped)
{
    interThreadQue q(64);
    push(q, frame(1, "ppc", "ab") + frame(2, "ppc", "cd") + header(3, "ppc", 4) + "ef");
    q.Send();
    q.pollMessage(nullptr);
    EXPECT_EQ(q.unhandledFrameCount(), 2u);
    // The third header's 12 bytes are already consumed and remembered, so only "ef" is left. The
    // later poll can therefore complete the frame with "gh" alone, although its header was read
    // while there was no receiver.
    EXPECT_EQ(q.readyBytes(), 2) << "the incomplete frame waits";
    push(q, "gh");
    q.Send();
    Recorder r;
    q.pollMessage(&r);
    EXPECT_EQ(r.log, "3:ppc:efgh");
}

TEST(QueueFrames, ResetForgetsAPendingHeader)
{
    interThreadQue q(64);
    // The first poll consumes this header and then waits for 8 bytes. If Reset left that wait in
    // place, the first 8 bytes of the next frame would be delivered as the payload of handle 1.
    push(q, header(1, "ppc", 8) + "abc");
    q.Send();
    Recorder r;
    q.pollMessage(&r);
    q.Reset();
    push(q, frame(2, "sdk", "xy"));
    q.Send();
    q.pollMessage(&r);
    EXPECT_EQ(r.log, "2:sdk:xy");
}

TEST(QueueStreams, PayloadEncodings)
{
    struct TestBlob {
        std::string bytes;
        int32_t getSize() const { return static_cast<int32_t>(bytes.size()); }
        const void* getData() const { return bytes.data(); }
        void setValueRaw(int32_t n, const void* d) { bytes.assign(static_cast<const char*>(d), static_cast<size_t>(n)); }
    };
    struct Row {
        const char* name;
        void (*write)(my_output_stream&);
        std::string bytes;
    };
    // Strings and blobs start with a four-byte count. For wide strings it counts characters, not
    // bytes: three characters give the count 3 and then 12 bytes, 16 in all. Literals with zero
    // bytes inside need an explicit length, or the expected string would end at the first zero.
    const Row rows[] = {
        {"int32", [](my_output_stream& s) { s << int32_t{-2}; }, "\xfe\xff\xff\xff"},
        {"float", [](my_output_stream& s) { s << 1.0f; }, std::string("\0\0\x80\x3f", 4)},
        {"double", [](my_output_stream& s) { s << 2.0; }, std::string("\0\0\0\0\0\0\0\x40", 8)},
        {"bool", [](my_output_stream& s) { s << true; }, "\x01"},
        {"byte", [](my_output_stream& s) { s << uint8_t{0xAB}; }, "\xab"},
        {"wide string of 3", [](my_output_stream& s) { s << std::wstring(L"ab\u00e9"); },
         std::string("\x03\0\0\0a\0\0\0b\0\0\0\xe9\0\0\0", 16)},
        {"empty wide string", [](my_output_stream& s) { s << std::wstring(); }, std::string(4, '\0')},
        {"narrow string", [](my_output_stream& s) { s << std::string("hi"); }, std::string("\x02\0\0\0hi", 6)},
        {"blob", [](my_output_stream& s) { s << TestBlob{"xyz"}; }, std::string("\x03\0\0\0xyz", 7)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        lock_free_fifo ring(64);
        my_msg_que_output_stream out(&ring);
        r.write(out);
        ring.Send();
        EXPECT_FALSE(out.failed());
        EXPECT_EQ(pop(ring, ring.readyBytes()), r.bytes);
    }

    // And back through a frame.
    interThreadQue q(256);
    {
        // The length is declared before anything is written, so it has to equal the sum of the
        // parts: 4 + 16 + 6 + 7, and one byte for each bool, 35 in all. finish returns true only
        // when the bytes written match it.
        KxFrameWriter w(q, 4, id_to_long("ppc"), wireSize(int32_t{}) + wireSize(std::wstring(L"ab\u00e9")) + wireSize(std::string("hi")) + wireSize(TestBlob{"xyz"}) + 2);
        ASSERT_TRUE(w.isOpen());
        w << int32_t{-2} << std::wstring(L"ab\u00e9") << std::string("hi") << TestBlob{"xyz"} << true << false;
        EXPECT_TRUE(w.finish());
    }
    struct Reader : interThreadQueUser {
        int32_t i = 0;
        std::wstring w;
        std::string s;
        TestBlob b;
        // Both start as the opposite of what was sent, so a bool that is never read cannot pass.
        bool t = false, f = true;
        bool onQueMessageReady(int32_t, int32_t, my_input_stream& in) override
        {
            in >> i >> w >> s >> b >> t >> f;
            return !in.failed();
        }
    } reader;
    q.pollMessage(&reader);
    EXPECT_EQ(reader.i, -2);
    EXPECT_EQ(reader.w, L"ab\u00e9");
    EXPECT_EQ(reader.s, "hi");
    EXPECT_EQ(reader.b.bytes, "xyz");
    EXPECT_TRUE(reader.t);
    EXPECT_FALSE(reader.f);
    EXPECT_EQ(q.misreadFrameCount(), 0u);
}

// Counts inside a payload are checked against the bytes left in the frame.
TEST(QueueStreams, CountsBeyondTheFrameFailTheRead)
{
    struct Row {
        const char* name;
        std::string payload;
    };
    // 0x40000001 wide characters take 0x100000004 bytes, which cut to 32 bits is 4, exactly the
    // number of bytes left. The check must not be fooled by that overflow. A plain count of 2
    // needs 8 bytes and finds 4.
    const Row rows[] = {
        {"negative count", le32(-1) + "abcd"},
        {"count beyond the payload", le32(2) + "abcd"},
        {"count whose bytes overflow 32 bits", le32(0x40000001) + "abcd"},
        {"largest count", le32(INT32_MAX) + "abcd"},
        {"count cut short", "\x01\0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        interThreadQue q(64);
        // The second frame lies right behind the first, so a read that ran on would eat into it.
        // Its 77 comes out only if the queue skips to the true end of the first frame.
        push(q, frame(1, "ppc", r.payload) + frame(2, "sdk", le32(77)));
        q.Send();
        struct Reader : interThreadQueUser {
            std::wstring text = L"stale";
            int32_t after = -1;
            bool failed = false;
            int32_t next = 0;
            bool onQueMessageReady(int32_t handle, int32_t, my_input_stream& in) override
            {
                if (handle == 2) {
                    in >> next;
                    return true;
                }
                in >> text >> after;
                failed = in.failed();
                // Accepting the frame despite the failed read makes it count as misread rather
                // than unhandled.
                return true;
            }
        } reader;
        q.pollMessage(&reader);
        EXPECT_TRUE(reader.failed);
        EXPECT_EQ(reader.text, L"");
        EXPECT_EQ(reader.after, 0) << "reads after a failure give zero";
        EXPECT_EQ(reader.next, 77) << "the next frame is read in step";
        EXPECT_EQ(q.misreadFrameCount(), 1u);
    }
}

TEST(QueueStreams, MemoryStreamsRoundTripAndStopAtTheEnd)
{
    my_memory_output_stream out;
    out << int32_t{5} << std::wstring(L"hi") << std::string("abc") << 0.25f;
    const std::string bytes = out.bytes();
    // The sum is 27, and the values are complete after 4, 16, 23 and 27 bytes. The cuts below rely
    // on these limits: the int is good from 4 on, the wide string from 16.
    EXPECT_EQ(bytes.size(), 4u + 4 + 8 + 4 + 3 + 4);

    {
        my_memory_input_stream in{RawView(bytes)};
        int32_t i = 0;
        std::wstring w;
        std::string s;
        float f = 0;
        in >> i >> w >> s >> f;
        EXPECT_FALSE(in.failed());
        EXPECT_EQ(in.remaining(), 0);
        EXPECT_EQ(i, 5);
        EXPECT_EQ(w, L"hi");
        EXPECT_EQ(s, "abc");
        EXPECT_EQ(f, 0.25f);
    }
    // Cut anywhere, the reads stop at the end and the values read so far stay good.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<char> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        my_memory_input_stream in{RawView(part.data(), part.size())};
        int32_t i = 0;
        std::wstring w;
        std::string s;
        float f = 1;
        in >> i >> w >> s >> f;
        // No cut reaches 27, so the float is always missing. A failed read also uses up the rest:
        // at a cut of 14 the wide string lacks two bytes, and the six it leaves must not be taken
        // for the next string's count.
        EXPECT_TRUE(in.failed());
        EXPECT_EQ(in.remaining(), 0);
        EXPECT_EQ(f, 0.0f);
        EXPECT_EQ(i, cut >= 4 ? 5 : 0);
        EXPECT_EQ(w, cut >= 16 ? L"hi" : L"");
    }
}

TEST(QueueStreams, StreamThatCannotTellWhatIsLeftReadsWildCountsInPieces)
{
    struct MemoryIn : my_input_stream {
        std::string bytes;
        size_t at = 0;
        bool Read(void* data, unsigned size) override
        {
            // The position moves only after this check, so it stays within bytes and the unsigned
            // subtraction cannot wrap.
            if (size > bytes.size() - at) {
                std::memset(data, 0, size);
                return false;
            }
            std::memcpy(data, bytes.data() + at, size);
            at += size;
            return true;
        }
    } in;
    in.bytes = le32(INT32_MAX) + "only a few bytes";
    std::string text = "stale";
    in >> text; // would ask for 2 GB in one go if the count were believed
    EXPECT_EQ(text, "");

    in.bytes = le32(3) + "abc";
    // The same object reads again from the start, so the earlier failure must not stick to it.
    in.at = 0;
    in >> text;
    EXPECT_EQ(text, "abc");
}

TEST(QueueFrameWriter, WholeFramesOnly)
{
    struct Row {
        const char* name;
        int32_t declared;
        std::string written;
        bool open;
        bool exact;
        std::string queued; // what the consumer then sees, "" when nothing
    };
    // The room is 48 bytes, so 36 of payload and the 12-byte header just fit, and 37 do not. A
    // length that is negative or too large leaves the writer closed and the queue without a byte.
    // An open frame keeps its declared length, padded or cut, so the reader stays in step.
    const Row rows[] = {
        {"exact payload", 4, "abcd", true, true, frame(1, "ppc", "abcd")},
        {"short payload padded with zeros", 4, "ab", true, false, frame(1, "ppc", std::string("ab\0\0", 4))},
        {"long payload cut to the declared length", 2, "abcd", true, false, frame(1, "ppc", "ab")},
        {"empty payload", 0, "", true, true, frame(1, "ppc", "")},
        {"frame larger than the room", 37, "", false, false, ""},
        {"frame that just fits", 36, std::string(36, 'x'), true, true, frame(1, "ppc", std::string(36, 'x'))},
        {"negative length", -1, "", false, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A ring and a staging buffer with the same room: 48 bytes.
        lock_free_fifo ring(49);
        StagingMemoryBuffer staging(48);
        for (IWriteableQue* queue : {static_cast<IWriteableQue*>(&ring), static_cast<IWriteableQue*>(&staging)}) {
            KxFrameWriter w(*queue, 1, id_to_long("ppc"), r.declared);
            EXPECT_EQ(w.isOpen(), r.open);
            w.Write(r.written.data(), static_cast<unsigned>(r.written.size()));
            EXPECT_EQ(w.finish(), r.exact);
        }
        EXPECT_EQ(pop(ring, ring.readyBytes()), r.queued);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(staging.data()), staging.size()), r.queued);
    }
}

TEST(QueueStaging, CollectsCompleteFramesAndNeverCutsOne)
{
    StagingMemoryBuffer staging(40);
    EXPECT_EQ(staging.freeSpace(), 40);
    const std::string first = frame(1, "ppc", "abcd"); // 16 bytes
    ASSERT_TRUE(push(staging, first.substr(0, 7)));
    EXPECT_EQ(staging.size(), 0) << "an unfinished frame is not handed out";
    ASSERT_TRUE(push(staging, first.substr(7)));
    staging.Send();
    EXPECT_EQ(staging.size(), 16);
    EXPECT_EQ(staging.freeSpace(), 24);

    // The second frame does not fit: its header went in, its payload is refused.
    const std::string second = frame(2, "ppc", std::string(20, 'p'));
    // The frame needs 32 bytes and 24 are free. The header takes 12, and the 20 bytes of payload
    // then find only 12.
    EXPECT_TRUE(push(staging, second.substr(0, 12)));
    EXPECT_FALSE(push(staging, second.substr(12)));
    EXPECT_EQ(staging.freeSpace(), 0);
    // These 12 bytes would fit, yet they are refused: the buffer still expects payload, and a new
    // header there would be taken for it.
    EXPECT_FALSE(push(staging, frame(3, "ppc", "")));
    staging.Send();
    EXPECT_EQ(staging.droppedFrameCount(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(staging.data()), staging.size()), first);

    // A frame left short at Send is dropped rather than completed by the next one.
    push(staging, header(4, "ppc", 8) + "abc");
    staging.Send();
    push(staging, frame(5, "sdk", "z"));
    staging.Send();
    // Send ends a frame but does not empty the buffer; accepted frames add up, here to 16 + 13
    // bytes, until Reset.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(staging.data()), staging.size()), first + frame(5, "sdk", "z"));
    EXPECT_EQ(staging.droppedFrameCount(), 2u);

    // A negative length from our own side is dropped too.
    EXPECT_FALSE(push(staging, header(6, "ppc", -3)));
    staging.Send();
    EXPECT_EQ(staging.size(), 16 + 13);

    // What the timer sends reads back as the same frames on the other side.
    interThreadQue q(64);
    ASSERT_TRUE(q.pushString(staging.size(), staging.data()));
    q.Send();
    Recorder r;
    q.pollMessage(&r);
    EXPECT_EQ(r.log, "1:ppc:abcd,5:sdk:z");

    staging.Reset();
    EXPECT_EQ(staging.size(), 0);
    EXPECT_EQ(staging.freeSpace(), 40);
    EXPECT_THROW(StagingMemoryBuffer(-1), std::invalid_argument);
}

// Push, publish, poll and read scalars as the audio thread does: no allocation.
TEST(QueueFrames, AudioThreadPathsDoNotAllocate)
{
    auto q = std::make_unique<interThreadQue>(256);
    struct Reader : interThreadQueUser {
        float sum = 0;
        bool onQueMessageReady(int32_t, int32_t, my_input_stream& in) override
        {
            float v = 0;
            in >> v;
            sum += v;
            return true;
        }
    } reader;
    const std::size_t before = alloc_counter::count();
    {
        alloc_counter::AudioThreadScope audio;
        for (int i = 0; i < 100; ++i) {
            // A frame is 12 + 8 bytes, so a hundred of them pass 2000 bytes through a ring of 256
            // and wrap it several times. Polling after each one makes room for the next.
            KxFrameWriter w(*q, i, id_to_long("ppc"), 8);
            w << 0.5f << int32_t{i};
            w.finish();
            q->pollMessage(&reader);
        }
    }
    EXPECT_EQ(alloc_counter::count() - before, 0u);
    EXPECT_EQ(reader.sum, 50.0f);
}

} // namespace
