/*
 * Shares out write turns on one queue over a singly linked list of clients. The clients served in
 * the current period form the front of the list, served_ of them, and cursor_ is the first still
 * to be served, or null when none is left. AddWaiter appends at the tail,
 * ServiceWaitersIncremental advances the cursor, and endPeriod removes or requeues the served
 * front and retunes the interval.
 */
#include "engine/QueuedUsers.h"

#include <algorithm>

#include "foundation/my_msg_que_stream.h"

namespace kx::engine {
using namespace foundation;

void QueuedUsers::AddWaiter(QueClient* client) noexcept
{
    if (!client)
        return;
    client->wantsMore = true;
    // A client served earlier in this period is still linked; wantsMore alone makes endPeriod move
    // it to the tail.
    if (client->queued)
        return;
    client->next = nullptr;
    client->queued = true;
    if (tail_)
        tail_->next = client;
    else
        head_ = client;
    tail_ = client;
    if (!cursor_)
        cursor_ = client;
}

int QueuedUsers::waiting() const noexcept
{
    int n = 0;
    for (const QueClient* c = head_; c; c = c->next)
        ++n;
    return n;
}

void QueuedUsers::unlinkHead() noexcept
{
    QueClient* c = head_;
    head_ = c->next;
    if (!head_)
        tail_ = nullptr;
    c->next = nullptr;
}

void QueuedUsers::ServiceWaitersIncremental(IWriteableQue* queue, int frames, int period, int queueCapacity) noexcept
{
    if (!queue)
        return;
    frames = std::max(frames, 0);
    period = std::max(period, 1);
    int free = queue->freeSpace();
    frameAccumulator_ += frames;

    // The remainder carries over: with an interval of 100 and blocks of 256, the first block gives
    // 2 turns and leaves 56, the next gives (256 + 56) / 100 = 3.
    const int t = frames + remainder_;
    int n = t / interval_;
    remainder_ = t % interval_;

    bool written = false;
    while (n > 0 && cursor_) {
        QueClient* client = cursor_;
        const int length = client->queryQueMessageLength(free - kHeaderBytes);
        if (length < 0 || static_cast<int64_t>(length) + kReserveBytes > queueCapacity) {
            // Can never be written: take it off the list so the others still get their turn.
            QueClient* prev = nullptr;
            for (QueClient* c = head_; c && c != client; c = c->next)
                prev = c;
            (prev ? prev->next : head_) = client->next;
            if (tail_ == client)
                tail_ = prev;
            cursor_ = client->next;
            client->next = nullptr;
            client->queued = false;
            client->wantsMore = false;
            ++dropped_;
            continue;
        }
        if (static_cast<int64_t>(free) < static_cast<int64_t>(length) + kReserveBytes)
            break;
        // Cleared before the write, so that a client enrolling again from getQueMessage is kept
        // for the next period.
        client->wantsMore = false;
        my_msg_que_output_stream stream(queue);
        client->getQueMessage(stream, length);
        cursor_ = client->next;
        ++served_;
        written = true;
        free -= length + kHeaderBytes;
        --n;
    }

    if (frameAccumulator_ > period) {
        // Every elapsed period is drained at once: a host block longer than a period must
        // not leave the accumulator growing.
        frameAccumulator_ -= period * ((frameAccumulator_ - 1) / period);
        endPeriod(period);
    }
    if (written)
        queue->Send();
}

void QueuedUsers::endPeriod(int period) noexcept
{
    // Counting to served_ keeps a client put back at the tail from being taken off again in this
    // pass.
    for (int i = 0; i < served_ && head_; ++i) {
        QueClient* c = head_;
        unlinkHead();
        if (c->wantsMore) {
            if (tail_)
                tail_->next = c;
            else
                head_ = c;
            tail_ = c;
        } else {
            c->queued = false;
        }
    }
    const int w = served_ + waiting();
    served_ = 0;
    // Moves halfway to the target each period: for a period of 735 and w up to 10 the target is
    // 73, so 100 becomes 86, then 79.
    interval_ = (std::max(1, period / std::max(w, 10)) + interval_) / 2;
    interval_ = std::max(interval_, 1);
    if (!cursor_)
        cursor_ = head_;
}

void QueuedUsers::Reset() noexcept
{
    for (QueClient* c = head_; c;) {
        QueClient* next = c->next;
        c->next = nullptr;
        // Without this AddWaiter would take the client for linked and never enrol it again.
        c->queued = false;
        c->wantsMore = false;
        c = next;
    }
    head_ = tail_ = cursor_ = nullptr;
    frameAccumulator_ = 0;
    served_ = 0;
}

} // namespace kx::engine
