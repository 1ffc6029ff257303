#pragma once
// A module of the engine (and the audio master itself) as a keeper of pending events.
// Events are kept in one list ordered by time; at one time, pin events (100-102) follow the
// graph start and are ordered by pin index, and a later value for a pin at the same time
// replaces the earlier one. Other events of equal time keep the order they were added in.
//
// Audio thread only (or the building thread before the graph runs): nothing is locked.
#include <cstdint>
#include <memory>

#include "engine/IKxAudioMaster.h"
#include "engine/KestrixEvent.h"
#include "engine/KestrixEventPool.h"
#include "engine/dsp_msg_target.h"

namespace kx::engine {

// CPU figures of one module (and its clones), attached on request.
struct UgDebugInfo {
    float cpuTotal = 0.0f;
    float cpuPeak = 0.0f;
};

// Module flag bits read at this level.
namespace ugflag {
inline constexpr int32_t kVoiceSuspended = 0x80;  // out of processing while its voice sleeps
} // namespace ugflag

class EventProcessor : public dsp_msg_target {
public:
    // A delayed call: the processor that queued it and the event that carried it.
    using DelayedCall = void (*)(EventProcessor* self, KestrixEvent* event);

    EventProcessor() noexcept;
    ~EventProcessor() override;
    EventProcessor(const EventProcessor&) = delete;
    EventProcessor& operator=(const EventProcessor&) = delete;

    virtual void DoProcess(int /*blockPosition*/, int /*frames*/) noexcept {}
    virtual void HandleEvent(KestrixEvent* /*event*/) noexcept {}
    // Asks the master to put this processor back into its active list.
    virtual void Wake() noexcept;

    // Takes ownership of the event and files it by time. `datatype` is the datatype of the
    // pin the event is for, -1 for other events. Wakes a sleeping processor unless it is
    // voice-suspended.
    void AddEvent(KestrixEvent* event, int datatype) noexcept;

    // Queues an EV_CALL at `time` that calls Method on this object with the event.
    // False when no event could be had.
    template <class C, void (C::*Method)(KestrixEvent*)>
    bool RunDelayed(int64_t time) noexcept
    {
        return RunDelayed(time, [](EventProcessor* self, KestrixEvent* e) { (static_cast<C*>(self)->*Method)(e); });
    }
    bool RunDelayed(int64_t time, DelayedCall call) noexcept;

    // Events at the front that are earlier than `clock` move to `clock`; the own clock
    // becomes `clock`. Used when a module wakes.
    void SetClockRescheduleEvents(int64_t clock) noexcept;
    // Keeps, of the pin events for `pin`, the last one due at or before the master's block
    // start and everything later; earlier ones are dropped.
    void DiscardOldPinEvents(int pin, int datatype) noexcept;
    void DeleteEvents() noexcept;

    bool isEventListEmpty() const noexcept { return head_.next == &head_; }
    // Walking the list: first event, or null; next of an event, or null at the end.
    KestrixEvent* firstEvent() noexcept { return isEventListEmpty() ? nullptr : head_.next; }
    KestrixEvent* nextEvent(KestrixEvent* e) noexcept { return e->next == &head_ ? nullptr : e->next; }

    float getSampleRate() const noexcept;
    // Own clock minus the master's block start clock.
    int getBlockPosition() const noexcept;

    // A new event from the engine's pool (the master's); null when there is none.
    KestrixEvent* newEvent(int64_t time, int32_t type, int32_t parm1 = 0, int32_t parm2 = 0) noexcept
    {
        return audioMaster ? audioMaster->eventPool().allocate(time, type, parm1, parm2) : nullptr;
    }

    // Fields read and written by the master and the graph passes.
    IKxAudioMaster* audioMaster = nullptr;
    int32_t flags = 0;
    bool sleeping = false;
    int64_t sampleClock = 0;   // the sample time up to which this processor has run
    int32_t sortOrder = -1;    // -1 not visited, -2 being visited, else its number
    int32_t listIndex = -1;    // place in the master's active list
    std::unique_ptr<UgDebugInfo> debugInfo;

protected:
    // Calls the function an EV_CALL event carries.
    void runDelayedCall(KestrixEvent* event) noexcept;
    KestrixEvent* popFirst() noexcept
    {
        if (isEventListEmpty())
            return nullptr;
        KestrixEvent* e = head_.next;
        unlink(e);
        return e;
    }

private:
    static void insertAfter(KestrixEvent* where, KestrixEvent* event) noexcept
    {
        event->prev = where;
        event->next = where->next;
        where->next->prev = event;
        where->next = event;
    }
    static void unlink(KestrixEvent* event) noexcept
    {
        event->prev->next = event->next;
        event->next->prev = event->prev;
        event->prev = event->next = nullptr;
    }

    KestrixEvent head_;  // sentinel: head_.next is the first event, head_.prev the last
};

} // namespace kx::engine
