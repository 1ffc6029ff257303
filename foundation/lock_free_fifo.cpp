/*
 * Moves bytes through a ring with a private write index, a published write index and a read index.
 * pushString copies at the private index and Send publishes it, so the consumer sees finished
 * batches. pushString and hasReady first trust their last loaded copy of the other side's index
 * and reload it when that copy shows too little. A stale copy can understate room or ready bytes
 * but not overstate them.
 */
#include "foundation/lock_free_fifo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kx::foundation {

namespace {

// Zeroed memory that costs nothing until it is used: a large calloc maps fresh pages, which
// the system zeroes when they are first touched, in place of writing every byte up front.
unsigned char* zeroedBytes(int32_t size)
{
    // Checked before the cast below, which would turn a negative size into a huge one.
    if (size < 2)
        throw std::invalid_argument("lock_free_fifo needs at least 2 bytes");
    void* bytes = std::calloc(static_cast<size_t>(size), 1);
    if (!bytes)
        throw std::bad_alloc();
    return static_cast<unsigned char*>(bytes);
}

} // namespace

lock_free_fifo::lock_free_fifo(int32_t size) : size_(size), buffer_(zeroedBytes(size)) {}

int32_t lock_free_fifo::freeSpaceCached() const noexcept
{
    // With size 8, write 6 and read 2 this gives (2 + 8) - 6 - 1 = 3. Equal indices mean an empty
    // ring and give size - 1.
    return (writeIndex_ < cachedReadIndex_ ? cachedReadIndex_ : cachedReadIndex_ + size_) - writeIndex_ - 1;
}

int32_t lock_free_fifo::freeSpace() noexcept
{
    // No room is reported until Send clears the refusal, so a KxFrameWriter made meanwhile does
    // not open.
    if (refusing_) return 0;
    cachedReadIndex_ = readIndex_.load(std::memory_order_acquire);
    return freeSpaceCached();
}

void lock_free_fifo::copyIn(int32_t at, const unsigned char* data, int32_t len) noexcept
{
    // With size 8, at 6 and len 5, two bytes go to the end and three to the start.
    const int32_t first = std::min(len, size_ - at);
    std::memcpy(buffer_.get() + at, data, static_cast<size_t>(first));
    if (len > first) std::memcpy(buffer_.get(), data + first, static_cast<size_t>(len - first));
}

void lock_free_fifo::copyOut(int32_t at, void* out, int32_t len) const noexcept
{
    auto* dest = static_cast<unsigned char*>(out);
    const int32_t first = std::min(len, size_ - at);
    std::memcpy(dest, buffer_.get() + at, static_cast<size_t>(first));
    if (len > first) std::memcpy(dest + first, buffer_.get(), static_cast<size_t>(len - first));
}

bool lock_free_fifo::pushString(int32_t len, const unsigned char* data) noexcept
{
    if (refusing_) return false;
    if (len == 0) return true;
    if (len < 0 || data == nullptr || (len > freeSpaceCached() && len > freeSpace())) {
        refusing_ = true;
        return false;
    }
    copyIn(writeIndex_, data, len);
    writeIndex_ = advance(writeIndex_, len);
    return true;
}

void lock_free_fifo::Send() noexcept
{
    if (refusing_) {
        // Something since the last Send did not fit: drop all of it, never part of a frame.
        writeIndex_ = publishedWriteIndex_.load(std::memory_order_relaxed);
        refusing_ = false;
        droppedSends_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    publishedWriteIndex_.store(writeIndex_, std::memory_order_release);
}

int32_t lock_free_fifo::readyBytesCached() const noexcept
{
    // With size 8, published 2 and read 6 the difference is -4, so 4 bytes are ready across the
    // wrap.
    const int32_t ready = cachedPublished_ - readIndex_.load(std::memory_order_relaxed);
    return ready < 0 ? ready + size_ : ready;
}

int32_t lock_free_fifo::readyBytes() noexcept
{
    cachedPublished_ = publishedWriteIndex_.load(std::memory_order_acquire);
    return readyBytesCached();
}

bool lock_free_fifo::hasReady(int32_t len) noexcept
{
    return len <= readyBytesCached() || len <= readyBytes();
}

bool lock_free_fifo::isEmpty() noexcept
{
    return readyBytes() == 0;
}

bool lock_free_fifo::popString(int32_t len, void* out) noexcept
{
    if (len <= 0) return len == 0;
    if (out == nullptr) return false;
    if (!hasReady(len)) {
        std::memset(out, 0, static_cast<size_t>(len));
        return false;
    }
    const int32_t r = readIndex_.load(std::memory_order_relaxed);
    copyOut(r, out, len);
    readIndex_.store(advance(r, len), std::memory_order_release);
    return true;
}

int32_t lock_free_fifo::skip(int32_t len) noexcept
{
    if (len <= 0) return 0;
    // When hasReady answers false it has just reloaded the published index, so the cached count is
    // current.
    const int32_t n = hasReady(len) ? len : readyBytesCached();
    if (n > 0) readIndex_.store(advance(readIndex_.load(std::memory_order_relaxed), n), std::memory_order_release);
    return n;
}

lock_free_fifo::Stretch lock_free_fifo::readableStretch() noexcept
{
    const int32_t r = readIndex_.load(std::memory_order_relaxed);
    // Stops at the buffer's end: with size 8, read 6 and 5 ready bytes it answers 2, and 3 more
    // after skip(2).
    return {buffer_.get() + r, std::min(readyBytes(), size_ - r)};
}

void lock_free_fifo::Reset() noexcept
{
    // Equal indices make the ring empty. The count of dropped sends is kept.
    writeIndex_ = 0;
    cachedReadIndex_ = 0;
    cachedPublished_ = 0;
    refusing_ = false;
    publishedWriteIndex_.exchange(0);
    readIndex_.exchange(0);
}

} // namespace kx::foundation
