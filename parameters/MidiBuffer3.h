#pragma once
// MidiBuffer3: the ring that carries the patch's MIDI from "VST Output" to the processor,
// which hands it to the host after each block.
//
// Layout: 1,024 32-bit words in native byte order (the ring never leaves the process). An
// entry starts on a word boundary: int64 absolute sample time, int32 byte count n, the n
// bytes, padded to whole words; it takes (n + 15) >> 2 words. A filler entry (time -9999)
// runs exactly to the end of the ring where an entry would not fit before it. A tail of one
// or two words cannot hold a filler's 12-byte header: writer and reader both treat such a
// tail as used and go on at word 0. Read index == write index means empty; the writer
// always leaves one word free, so a full ring drops new messages.
//
// Threads: one writer and one reader, both on the audio thread (the processor reads right
// after the block), so nothing is synchronised. Nothing here allocates after construction.
#include <array>
#include <cstdint>
#include <cstring>

namespace kx::parameters {

class MidiBuffer3 {
public:
    static constexpr int kWords = 1024;
    static constexpr int kHeaderBytes = 12;
    static constexpr int64_t kFillerTime = -9999;
    // The largest message that can ever fit (an empty ring keeps one word free).
    static constexpr int kMaxMessageBytes = (kWords - 1) * 4 - kHeaderBytes;

    // Words an entry of n bytes takes.
    static constexpr int entryWords(int n) noexcept { return (n + 15) >> 2; }

    // Audio thread. Appends one message; false when it was dropped (ring full, or a size
    // outside 0 to kMaxMessageBytes, or bytes missing for a non-empty message).
    bool Add(int64_t time, const unsigned char* bytes, int n) noexcept;

    // Audio thread. Hands every entry stamped before blockStart + frames to
    // deliver(int offset, const unsigned char* bytes, int n), in ring order, with offset =
    // max(0, time - blockStart); stops at the first later entry, which stays for a later
    // block. Fillers and short tails are skipped. An entry whose header could not have been
    // written by Add empties the ring rather than being read past.
    template <class Deliver>
    void readBlock(int64_t blockStart, int frames, Deliver&& deliver) noexcept
    {
        while (read_ != write_) {
            if (read_ > kWords - 3) {  // a tail too short for a header
                read_ = 0;
                continue;
            }
            int64_t time = 0;
            int32_t n = 0;
            std::memcpy(&time, &words_[static_cast<size_t>(read_)], sizeof time);
            std::memcpy(&n, &words_[static_cast<size_t>(read_) + 2], sizeof n);
            if (n < 0 || read_ + entryWords(n) > kWords) {
                read_ = write_;
                return;
            }
            if (time != kFillerTime) {
                const int64_t offset = time > blockStart ? time - blockStart : 0;
                if (offset >= frames)
                    return;
                deliver(static_cast<int>(offset), reinterpret_cast<const unsigned char*>(&words_[static_cast<size_t>(read_) + 3]),
                        static_cast<int>(n));
            }
            read_ = (read_ + entryWords(n)) & (kWords - 1);
        }
    }

    bool empty() const noexcept { return read_ == write_; }
    void clear() noexcept { read_ = write_ = 0; }
    // Words free for new entries (one is always kept empty).
    int freeWords() const noexcept { return read_ > write_ ? read_ - write_ - 1 : read_ - write_ - 1 + kWords; }

    int readIndex() const noexcept { return read_; }
    int writeIndex() const noexcept { return write_; }
    const uint32_t* words() const noexcept { return words_.data(); }

    // Tests: start the ring at a given position (both indexes), empty.
    void setPositionForTest(int index) noexcept { read_ = write_ = index & (kWords - 1); }

private:
    void writeEntry(int64_t time, const unsigned char* bytes, int n) noexcept;

    std::array<uint32_t, kWords> words_{};
    int read_ = 0;
    int write_ = 0;
};

} // namespace kx::parameters
