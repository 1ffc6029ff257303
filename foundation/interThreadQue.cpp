#include "foundation/interThreadQue.h"

namespace kx::foundation {

void interThreadQue::Reset() noexcept
{
    fifo_.Reset();
    pending_ = false;
}

void interThreadQue::deliver(interThreadQueUser* user, int32_t handle, int32_t id, int32_t length) noexcept
{
    my_msg_que_input_stream stream(this, length);
    bool handled = false;
    if (user) {
        try {
            handled = user->onQueMessageReady(handle, id, stream);
        } catch (...) {
            // A receiver that throws (allocating a huge text, say) loses its message,
            // not the queue.
            handled = false;
        }
    }
    if (!handled)
        count(unhandledFrames_);
    else if (stream.failed() || stream.unreadBytes() > 0)
        count(misreadFrames_);
    // The payload was complete before delivery, so whatever the receiver left is ready.
    fifo_.skip(stream.unreadBytes());
}

bool interThreadQue::ProcessMessage(interThreadQueUser* user) noexcept
{
    if (!pending_) return true;
    if (!fifo_.hasReady(pendingLength_)) return false;
    pending_ = false;
    deliver(user, pendingHandle_, pendingId_, pendingLength_);
    return true;
}

void interThreadQue::pollMessage(interThreadQueUser* user) noexcept
{
    while (ProcessMessage(user)) {
        if (!fifo_.hasReady(kHeaderBytes)) return;
        int32_t header[3] = {};
        fifo_.popString(kHeaderBytes, header);
        const int32_t length = header[2];
        if (length < 0 || length > fifo_.capacity()) {
            // The stream is out of step: nothing ready can be trusted.
            fifo_.skip(fifo_.readyBytes());
            count(corruptFrames_);
            return;
        }
        pending_ = true;
        pendingHandle_ = header[0];
        pendingId_ = header[1];
        pendingLength_ = length;
    }
}

} // namespace kx::foundation
