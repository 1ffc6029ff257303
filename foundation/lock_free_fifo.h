#pragma once
// Byte queues between the audio thread, the processor's communication thread and the
// controller's user-interface thread.
//
//   IWriteableQue        producer side: freeSpace, pushString, Send
//   InterThreadQueBase   adds the consumer side: popString, isEmpty, readyBytes, Reset
//   lock_free_fifo       the single-producer, single-consumer byte ring
//   interThreadQue       a ring plus the frame reader pollMessage (interThreadQue.h)
//   StagingMemoryBuffer  a flat collecting buffer on one thread (StagingMemoryBuffer.h)
//
// Messages travel as frames: int32 handle, int32 id (id_to_long), int32 payload length,
// payload. Write them with KxFrameWriter (my_msg_que_stream.h), which checks the room for
// the whole frame before its first byte.
//
// A push that does not fit is refused whole. After a refusal every further push is
// refused until Send, and Send then drops what was pushed since the previous Send instead
// of publishing it, so a consumer never sees a frame with a piece missing.
//
// Ring ordering: the producer writes bytes, then publishes its write index with release
// ordering; the consumer loads it with acquire ordering before reading bytes, and
// publishes its read index with release ordering after copying them out, which the
// producer loads with acquire ordering before overwriting. No locks, no allocation after
// construction: push, pop and Send are safe on the audio thread.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kx::foundation {

class IWriteableQue {
public:
    virtual ~IWriteableQue() = default;
    // Producer thread. Bytes that can be pushed now.
    virtual int32_t freeSpace() noexcept = 0;
    // Producer thread. Appends len bytes, or nothing (and answers false) when they do not
    // fit, len is negative or data is null with a length.
    virtual bool pushString(int32_t len, const unsigned char* data) noexcept = 0;
    // Producer thread. Makes the bytes pushed so far visible to the consumer.
    virtual void Send() noexcept = 0;
};

class InterThreadQueBase : public IWriteableQue {
public:
    // Consumer thread. Copies len bytes out, or answers false, zero-fills out and reads
    // nothing when fewer than len bytes are ready.
    virtual bool popString(int32_t len, void* out) noexcept = 0;
    // Consumer thread.
    virtual bool isEmpty() noexcept = 0;
    // Consumer thread. Published bytes not yet read.
    virtual int32_t readyBytes() noexcept = 0;
    // Neither side may be active. Empties the queue.
    virtual void Reset() noexcept = 0;
    // Consumer thread. Discards up to len ready bytes; answers how many.
    virtual int32_t skip(int32_t len) noexcept = 0;
};

class lock_free_fifo : public InterThreadQueBase {
public:
    // Holds at most size - 1 bytes: one byte always stays free so that a full ring and an
    // empty one differ. Throws std::invalid_argument for a size below 2.
    explicit lock_free_fifo(int32_t size);
    lock_free_fifo(const lock_free_fifo&) = delete;
    lock_free_fifo& operator=(const lock_free_fifo&) = delete;

    int32_t freeSpace() noexcept override;
    bool pushString(int32_t len, const unsigned char* data) noexcept override;
    void Send() noexcept override;

    bool popString(int32_t len, void* out) noexcept override;
    bool isEmpty() noexcept override;
    int32_t readyBytes() noexcept override;
    void Reset() noexcept override;
    int32_t skip(int32_t len) noexcept override;

    // Consumer thread, for sending bytes on as they lie: the ready bytes from the read
    // index up to the end of the buffer or the published write index, whichever comes
    // first. Consume them with skip(); a second call then gives the rest after a wrap.
    struct Stretch {
        const unsigned char* data;
        int32_t size;
    };
    Stretch readableStretch() noexcept;

    // Any thread (the producer uses it to decide on waking the consumer). Whether published
    // bytes wait to be read; a consumer reading at the same time may make it stale.
    bool hasUnreadPublished() const noexcept
    {
        return publishedWriteIndex_.load(std::memory_order_acquire) != readIndex_.load(std::memory_order_acquire);
    }

    // Consumer thread. Whether len bytes are ready; loads the producer's index only when
    // the last one loaded does not already show them.
    bool hasReady(int32_t len) noexcept;

    int32_t size() const noexcept { return size_; }
    // The most bytes the ring can hold.
    int32_t capacity() const noexcept { return size_ - 1; }
    // Any thread. Sends whose bytes were dropped because a push had been refused.
    uint32_t droppedSendCount() const noexcept { return droppedSends_.load(std::memory_order_relaxed); }

private:
    // An index moved on by len (at most size_ - 1), past the end back to the start.
    int32_t advance(int32_t index, int32_t len) const noexcept
    {
        const uint32_t next = static_cast<uint32_t>(index) + static_cast<uint32_t>(len); // no overflow
        return static_cast<int32_t>(next >= static_cast<uint32_t>(size_) ? next - static_cast<uint32_t>(size_) : next);
    }
    int32_t freeSpaceCached() const noexcept;
    int32_t readyBytesCached() const noexcept;
    void copyIn(int32_t at, const unsigned char* data, int32_t len) noexcept;
    void copyOut(int32_t at, void* out, int32_t len) const noexcept;

    const int32_t size_;
    struct FreeBytes {
        void operator()(unsigned char* bytes) const noexcept { std::free(bytes); }
    };
    const std::unique_ptr<unsigned char, FreeBytes> buffer_;

    // Producer's own line. The read index as last loaded saves a trip to the consumer's
    // cache line while the ring has room.
    alignas(64) int32_t writeIndex_ = 0;
    int32_t cachedReadIndex_ = 0;
    bool refusing_ = false;
    std::atomic<uint32_t> droppedSends_{0};

    // Written by the consumer only. Beside it, the consumer's copy of the published write
    // index as last loaded.
    alignas(64) std::atomic<int32_t> readIndex_{0};
    int32_t cachedPublished_ = 0;

    // Written by the producer only, in Send.
    alignas(64) std::atomic<int32_t> publishedWriteIndex_{0};
};

} // namespace kx::foundation
