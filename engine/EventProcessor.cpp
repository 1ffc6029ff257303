#include "engine/EventProcessor.h"

#include <cstring>

#include "engine/IKxAudioMaster.h"
#include "engine/KestrixEventPool.h"

namespace kx::engine {

EventProcessor::EventProcessor() noexcept
{
    head_.prev = &head_;
    head_.next = &head_;
    head_.timeStamp = INT64_MIN;
}

EventProcessor::~EventProcessor()
{
    DeleteEvents();
}

void EventProcessor::Wake() noexcept
{
    if (audioMaster)
        audioMaster->Wake(this);
    sleeping = false;
}

void EventProcessor::AddEvent(KestrixEvent* event, int /*datatype*/) noexcept
{
    // A superseded blob2 value is released by the pool, which knows from the event itself
    // whether it holds a reference; the datatype is not needed for that.
    if (!event)
        return;
    if (sleeping && (flags & ugflag::kVoiceSuspended) == 0)
        Wake();

    // The place after the last event not later than this one. Events come mostly in time
    // order (found at the end at once) or, from a source that runs backwards, before every
    // other (found at the start at once).
    const int64_t t = event->timeStamp;
    KestrixEvent* found = head_.prev;
    if (head_.next != &head_ && t < head_.next->timeStamp)
        found = &head_;
    while (found != &head_ && found->timeStamp > t)
        found = found->prev;

    if (found == &head_ || !isPinEvent(event->type()) || found->timeStamp < t) {
        insertAfter(found, event);
        return;
    }

    // A pin event at the time of existing events: after the graph start, ordered by pin.
    for (KestrixEvent* p = found;; p = p->prev) {
        if (p == &head_ || p->timeStamp < t || p->type() == EV_GRAPH_START) {
            insertAfter(p, event);
            return;
        }
        if (isPinEvent(p->type()) && p->pinIndex() <= event->pinIndex()) {
            insertAfter(p, event);
            if (p->pinIndex() == event->pinIndex()) {
                unlink(p);
                KestrixEventPool::release(p);
            }
            return;
        }
    }
}

bool EventProcessor::RunDelayed(int64_t time, DelayedCall call) noexcept
{
    KestrixEvent* e = newEvent(time, EV_CALL);
    if (!e)
        return false;
    static_assert(sizeof(call) == 8, "the call thunk fills parm2 and parm3");
    std::memcpy(&e->mp.parm2, &call, sizeof call);
    AddEvent(e, -1);
    return true;
}

void EventProcessor::runDelayedCall(KestrixEvent* event) noexcept
{
    DelayedCall call = nullptr;
    std::memcpy(&call, &event->mp.parm2, sizeof call);
    if (call)
        call(this, event);
}

void EventProcessor::SetClockRescheduleEvents(int64_t clock) noexcept
{
    for (KestrixEvent* e = head_.next; e != &head_ && e->timeStamp < clock; e = e->next)
        e->timeStamp = clock;
    sampleClock = clock;
}

void EventProcessor::DiscardOldPinEvents(int pin, int /*datatype*/) noexcept
{
    if (!audioMaster)
        return;
    const int64_t blockStart = audioMaster->BlockStartClock();
    KestrixEvent* keep = nullptr;
    for (KestrixEvent* e = head_.next; e != &head_ && e->timeStamp <= blockStart; e = e->next)
        if (isPinEvent(e->type()) && e->pinIndex() == pin)
            keep = e;
    if (!keep)
        return;
    for (KestrixEvent* e = head_.next; e != keep;) {
        KestrixEvent* next = e->next;
        if (isPinEvent(e->type()) && e->pinIndex() == pin) {
            unlink(e);
            KestrixEventPool::release(e);
        }
        e = next;
    }
}

void EventProcessor::DeleteEvents() noexcept
{
    while (KestrixEvent* e = popFirst())
        KestrixEventPool::release(e);
}

float EventProcessor::getSampleRate() const noexcept
{
    return audioMaster ? audioMaster->SampleRate() : 0.0f;
}

int EventProcessor::getBlockPosition() const noexcept
{
    return audioMaster ? static_cast<int>(sampleClock - audioMaster->BlockStartClock()) : 0;
}

} // namespace kx::engine
