#pragma once
// A byte ring with a frame reader. pollMessage hands each complete frame to a receiver;
// a frame whose payload has not fully arrived waits, its header kept, for a later poll.
//
// Nothing from the other side is trusted:
//   - the receiver reads the payload through a stream limited to its frame, and whatever
//     it leaves unread is skipped, so a receiver that misreads cannot shift the frames
//     behind it (the queue counts such frames);
//   - a header whose length is negative or larger than the ring can hold is corrupt: the
//     reader drops every ready byte, forgets any pending header and counts it. Frames
//     published after that are read normally.
#include <atomic>
#include <cstdint>

#include "foundation/lock_free_fifo.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::foundation {

class interThreadQueUser {
public:
    virtual ~interThreadQueUser() = default;
    // Consumer thread. Answers true when the message was handled. The stream gives at
    // most the frame's payload; the queue skips what is left either way.
    virtual bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) = 0;
};

class interThreadQue : public InterThreadQueBase {
public:
    static constexpr int32_t kHeaderBytes = 12;

    explicit interThreadQue(int32_t size) : fifo_(size) {}
    interThreadQue(const interThreadQue&) = delete;
    interThreadQue& operator=(const interThreadQue&) = delete;

    int32_t freeSpace() noexcept override { return fifo_.freeSpace(); }
    bool pushString(int32_t len, const unsigned char* data) noexcept override { return fifo_.pushString(len, data); }
    void Send() noexcept override { fifo_.Send(); }

    bool popString(int32_t len, void* out) noexcept override { return fifo_.popString(len, out); }
    bool isEmpty() noexcept override { return fifo_.isEmpty(); }
    int32_t readyBytes() noexcept override { return fifo_.readyBytes(); }
    int32_t skip(int32_t len) noexcept override { return fifo_.skip(len); }
    // Neither side may be active. Also forgets a pending header.
    void Reset() noexcept override;

    // Consumer thread; never blocks. Delivers every complete frame in order. Without a
    // receiver (the engine may poll before it has one) complete frames are skipped.
    // The receiver must not poll this queue from inside onQueMessageReady.
    void pollMessage(interThreadQueUser* user) noexcept;

    // Consumer thread. Delivers the pending frame once its whole payload is ready;
    // answers whether the reader may go on to the next header.
    bool ProcessMessage(interThreadQueUser* user) noexcept;

    lock_free_fifo& fifo() noexcept { return fifo_; }

    // Any thread; counted by the consumer.
    uint32_t corruptFrameCount() const noexcept { return corruptFrames_.load(std::memory_order_relaxed); }
    // Frames that no receiver handled (it answered false, or there was none).
    uint32_t unhandledFrameCount() const noexcept { return unhandledFrames_.load(std::memory_order_relaxed); }
    // Frames handled with bytes left unread or a read past the payload.
    uint32_t misreadFrameCount() const noexcept { return misreadFrames_.load(std::memory_order_relaxed); }

private:
    static void count(std::atomic<uint32_t>& counter) noexcept { counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    void deliver(interThreadQueUser* user, int32_t handle, int32_t id, int32_t length) noexcept;

    lock_free_fifo fifo_;

    // Consumer's reader state.
    bool pending_ = false;
    int32_t pendingHandle_ = 0;
    int32_t pendingId_ = 0;
    int32_t pendingLength_ = 0;

    std::atomic<uint32_t> corruptFrames_{0};
    std::atomic<uint32_t> unhandledFrames_{0};
    std::atomic<uint32_t> misreadFrames_{0};
};

} // namespace kx::foundation
