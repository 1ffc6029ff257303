// The MIDI ring towards the host: entry layout in words, fillers and short tails at the
// ring's end, entries held for later blocks or moved to offset 0, a full ring dropping
// messages, and a long random run against a plain queue.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "parameters/MidiBuffer3.h"

using namespace kx::parameters;

namespace {

// Exercises a ring of 1024 words of 4 bytes that carries timed MIDI messages from Add() to
// readBlock(). An entry is an 8-byte time, a 4-byte count and the message bytes, rounded up to
// whole words. Entries are never split: one that does not fit before the ring's end starts again
// at word 0. Some tests inspect the raw words and the write index, others collect what a block
// read hands to its callback, and the last one compares both sides with a queue.
struct Delivered {
    int offset;
    std::vector<unsigned char> bytes;
};

// Copies the bytes inside the callback, so the result does not depend on ring memory that later
// writes may reuse.
std::vector<Delivered> readBlock(MidiBuffer3& ring, int64_t blockStart, int frames)
{
    std::vector<Delivered> out;
    ring.readBlock(blockStart, frames, [&](int offset, const unsigned char* bytes, int n) {
        out.push_back({offset, std::vector<unsigned char>(bytes, bytes + n)});
    });
    return out;
}

// Entries start at any 4-byte word, so the 8-byte time may be misaligned; memcpy reads it without
// needing alignment.
int64_t timeAt(const MidiBuffer3& ring, int word)
{
    int64_t t = 0;
    std::memcpy(&t, ring.words() + word, sizeof t);
    return t;
}

int32_t countAt(const MidiBuffer3& ring, int word)
{
    int32_t n = 0;
    std::memcpy(&n, ring.words() + word, sizeof n);
    return n;
}

} // namespace

TEST(MidiBuffer3, EntryLayoutAndSizeInWords)
{
    // ceil((n + 12) / 4) words, worked out by hand.
    struct Row {
        int bytes;
        int words;
    } rows[] = {{0, 3}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 5}, {8, 5}, {9, 6}, {64, 19}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        MidiBuffer3 ring;
        std::vector<unsigned char> message(static_cast<size_t>(row.bytes));
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<unsigned char>(0x10 + i);
        // The time needs more than 32 bits, so an entry that kept only the low word would fail.
        // Sizes round up: 5 + 12 = 17 bytes take 5 words, 9 + 12 = 21 take 6.
        ASSERT_TRUE(ring.Add(0x123456789A, message.data(), row.bytes));
        EXPECT_EQ(ring.writeIndex(), row.words);
        EXPECT_EQ(timeAt(ring, 0), 0x123456789A);
        EXPECT_EQ(countAt(ring, 2), row.bytes);
        if (!message.empty()) {
            EXPECT_EQ(std::memcmp(ring.words() + 3, message.data(), message.size()), 0);
        }
    }
}

TEST(MidiBuffer3, FillerRunsToTheEndOfTheRing)
{
    MidiBuffer3 ring;
    // Four words are left before the end but the entry needs five, so a filler takes 1020 to 1023
    // and the entry starts at word 0.
    ring.setPositionForTest(1020);
    const unsigned char message[6] = {0xF0, 1, 2, 3, 4, 0xF7};  // 5 words
    ASSERT_TRUE(ring.Add(500, message, 6));
    EXPECT_EQ(timeAt(ring, 1020), MidiBuffer3::kFillerTime);
    EXPECT_EQ(countAt(ring, 1022), 4);  // 4 words: 12-byte header and 4 bytes
    EXPECT_EQ(timeAt(ring, 0), 500);
    EXPECT_EQ(countAt(ring, 2), 6);
    EXPECT_EQ(ring.writeIndex(), 5);

    const auto got = readBlock(ring, 480, 64);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].offset, 20);
    EXPECT_EQ(got[0].bytes, std::vector<unsigned char>(message, message + 6));
    EXPECT_TRUE(ring.empty());
}

TEST(MidiBuffer3, TailsTooShortForAHeaderAreSkippedByWriterAndReader)
{
    // One or two words cannot hold the 3-word header, so no filler can mark them; writer and
    // reader must both jump to word 0 on their own.
    for (int start : {1022, 1023}) {
        SCOPED_TRACE(start);
        MidiBuffer3 ring;
        ring.setPositionForTest(start);
        const unsigned char note[3] = {0x90, 60, 100};
        ASSERT_TRUE(ring.Add(7, note, 3));
        EXPECT_EQ(ring.writeIndex(), 4);
        const auto got = readBlock(ring, 0, 16);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].offset, 7);
        EXPECT_EQ(got[0].bytes[1], 60);
        EXPECT_TRUE(ring.empty());
    }
}

TEST(MidiBuffer3, FutureEntriesWaitAndPastOnesGoOutAtOffsetZero)
{
    MidiBuffer3 ring;
    const unsigned char a[1] = {0xF8};
    ASSERT_TRUE(ring.Add(90, a, 1));    // before the block
    ASSERT_TRUE(ring.Add(100, a, 1));   // block start
    ASSERT_TRUE(ring.Add(163, a, 1));   // last frame
    ASSERT_TRUE(ring.Add(164, a, 1));   // next block
    ASSERT_TRUE(ring.Add(150, a, 1));   // behind a held entry: waits with it

    // The block covers 100 to 163. Reading stops at the first entry that is not due, 164, so 150
    // stays behind it although its time lies in this block. This keeps the order of writing.
    auto got = readBlock(ring, 100, 64);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].offset, 0);
    EXPECT_EQ(got[1].offset, 0);
    EXPECT_EQ(got[2].offset, 63);
    EXPECT_FALSE(ring.empty());

    got = readBlock(ring, 164, 64);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].offset, 0);
    EXPECT_EQ(got[1].offset, 0);  // 150 is in the past by now
    EXPECT_TRUE(ring.empty());
}

TEST(MidiBuffer3, FullRingDropsAndBadSizesAreRefused)
{
    MidiBuffer3 ring;
    const unsigned char cc[4] = {0xB0, 7, 100, 0};
    int accepted = 0;
    while (ring.Add(0, cc, 4))
        ++accepted;
    // Each entry takes 4 words, so 255 of them use 1020 of the 1023 usable words. The 3 left
    // cannot take even a 1-byte message, which needs 4.
    EXPECT_EQ(accepted, 1023 / 4);  // one word always stays free
    const int write = ring.writeIndex();
    const unsigned char one[1] = {0xFE};
    EXPECT_FALSE(ring.Add(0, one, 1));
    EXPECT_EQ(ring.writeIndex(), write);

    MidiBuffer3 fresh;
    EXPECT_FALSE(fresh.Add(0, cc, -1));
    EXPECT_FALSE(fresh.Add(0, nullptr, 3));
    std::vector<unsigned char> huge(MidiBuffer3::kMaxMessageBytes + 1, 0x01);
    EXPECT_FALSE(fresh.Add(0, huge.data(), static_cast<int>(huge.size())));
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(fresh.Add(0, nullptr, 0));  // an empty message is an entry of 3 words
    EXPECT_EQ(fresh.writeIndex(), 3);
    // The largest entry fits only close to word 0, so clear() must also bring the write position
    // back from word 3.
    fresh.clear();
    huge.pop_back();
    EXPECT_TRUE(fresh.Add(0, huge.data(), static_cast<int>(huge.size())));  // the largest that fits
    EXPECT_EQ(fresh.freeWords(), 0);
}

TEST(MidiBuffer3, RandomTrafficMatchesAPlainQueue)
{
    // Writes and block reads of random sizes against a model queue; many wraps.
    std::mt19937 rng(20261217);
    MidiBuffer3 ring;
    struct Entry {
        int64_t time;
        std::vector<unsigned char> bytes;
    };
    std::deque<Entry> model;
    int64_t clock = 0;
    int delivered = 0;
    for (int block = 0; block < 3000; ++block) {
        const int frames = 1 + static_cast<int>(rng() % 128);
        const int adds = static_cast<int>(rng() % 12);
        for (int i = 0; i < adds; ++i) {
            std::vector<unsigned char> bytes(rng() % 40);
            for (auto& b : bytes)
                b = static_cast<unsigned char>(rng());
            // Times run from 20 before the clock to 279 after it, which mixes late, due and held
            // entries.
            const int64_t time = clock + static_cast<int64_t>(rng() % 300) - 20;
            const int words = MidiBuffer3::entryWords(static_cast<int>(bytes.size()));
            // The model of free space: a wrap costs the words up to the ring's end.
            int need = words;
            // Worked out before Add() moves the index. At 1015 a 13-word entry would end at 1028,
            // so it costs 13 + 9 = 22 words; one that ends exactly at 1024 costs nothing extra.
            if (ring.writeIndex() + words > MidiBuffer3::kWords)
                need += MidiBuffer3::kWords - ring.writeIndex();
            const bool fits = need <= ring.freeWords();
            ASSERT_EQ(ring.Add(time, bytes.data(), static_cast<int>(bytes.size())), fits);
            if (fits)
                model.push_back({time, bytes});
        }
        ring.readBlock(clock, frames, [&](int offset, const unsigned char* bytes, int n) {
            // A failing ASSERT leaves only this callback, not the test.
            ASSERT_FALSE(model.empty());
            const Entry& e = model.front();
            EXPECT_EQ(offset, e.time > clock ? e.time - clock : 0);
            EXPECT_LT(e.time, clock + frames);
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + n), e.bytes);
            model.pop_front();
            ++delivered;
        });
        if (!model.empty()) {
            // Only the front entry must lie beyond the block; those behind it may already be due.
            EXPECT_GE(model.front().time, clock + frames);
        }
        clock += frames;
    }
    // About 16500 adds are tried (5.5 a block on average), so this fails if refused or stuck
    // entries leave the comparison with little to compare.
    EXPECT_GT(delivered, 10000);
}
