#pragma once
// The engine's scheduled event. Everything that happens inside the engine at a time other
// than "now" travels as one: pin values, streaming changes, MIDI, the graph start, delayed
// calls and the voice housekeeping messages. Each EventProcessor keeps its pending events
// in one list ordered by time.
//
// After the list links and the absolute time the event holds a kxmp::MpEvent, so a run of
// engine events can be handed to an SDK module in place. What follows the MpEvent is the
// engine's own and never seen by modules.
//
// Events and their out-of-line payloads come from a per-engine KestrixEventPool: the audio
// thread does not touch the heap for them.
#include <cstddef>
#include <cstdint>

#include "sdk/mp_api.h"

namespace kx::engine {

class KestrixEventPool;

enum KestrixEventType : int32_t {
    EV_VOICE_SUSPEND = 1,        // parm3: voice index
    EV_VOICE_REFRESH_TICK = 12,
    EV_VOICE_OUTPUT_STATE = 13,  // parm1: state (2 streaming), parm3: voice index
    EV_CALL = 17,                // parm2..parm3: the call thunk
    EV_AUTOMATOR_TICK = 18,
    EV_VOICE_OPEN = 19,
    EV_VOICE_SUSPENDED = 20,     // parm1..parm2: the container
    EV_VOICE_PEAK = 21,          // parm1: state, parm2: peak as float bits, parm3: voice index
    EV_VOICE_DONE_CHECK = 22,    // parm3: voice index
    EV_PIN_VALUE = 100,          // parm1: pin index, parm2: size, value inline or extra data
    EV_PIN_SET = EV_PIN_VALUE,
    EV_STREAM_START = 101,
    EV_STREAM_STOP = 102,
    EV_MIDI = 103,
    EV_GRAPH_START = 104,
};

// Types 100 to 102: the events that carry a pin's value or state.
constexpr bool isPinEvent(int32_t type) noexcept { return type >= EV_PIN_VALUE && type <= EV_STREAM_STOP; }

struct KestrixEvent {
    KestrixEvent* prev = nullptr;
    KestrixEvent* next = nullptr;
    int64_t timeStamp = 0;   // absolute sample time on the owner's clock
    kxmp::MpEvent mp{};      // timeDelta is filled only when handed to a module

    // Engine-private tail.
    KestrixEventPool* pool = nullptr;  // where the event (and its extra data) return
    bool holdsReference = false;       // parm3..parm4 hold an IMpUnknown* with one reference of ours
    bool valueApplied = false;         // its value already reached the plug's variable

    int32_t type() const noexcept { return mp.eventType; }
    int32_t pinIndex() const noexcept { return mp.parm1; }
    int32_t size() const noexcept { return mp.parm2; }
    int32_t inlineInt() const noexcept { return mp.parm3; }
    // The payload, or null when the size claims more than is there.
    const void* data() const noexcept { return kxmp::eventData(mp); }
    void* inlineBytes() noexcept { return &mp.parm3; }
};

static_assert(offsetof(KestrixEvent, prev) == 0);
static_assert(offsetof(KestrixEvent, next) == 8);
static_assert(offsetof(KestrixEvent, timeStamp) == 16);
static_assert(offsetof(KestrixEvent, mp) == 24);

} // namespace kx::engine
