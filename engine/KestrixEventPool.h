#pragma once
// Per-engine store of events and their out-of-line payloads, so that the audio thread takes
// events without touching the heap. Events live in chunks of fixed size with a free list;
// payloads above the eight inline bytes come from free lists of power-of-two blocks (16 to
// 4096 bytes). A chunk is added only when a list runs dry, which a running graph of steady
// size does not do after its first blocks; larger payloads (big blobs) go to the heap. The
// builder reserves what a graph's first blocks take (reserve), so those blocks neither
// allocate nor fault in fresh pages.
//
// Audio thread, or the build thread while no audio runs: nothing here is locked. The pool
// must outlive every event it handed out (the audio master declares it before its graph).
#include <cstddef>
#include <cstdint>

#include "engine/KestrixEvent.h"

namespace kx::engine {

class KestrixEventPool {
public:
    explicit KestrixEventPool(int initialEvents = 1024) noexcept;
    ~KestrixEventPool();
    KestrixEventPool(const KestrixEventPool&) = delete;
    KestrixEventPool& operator=(const KestrixEventPool&) = delete;

    // A cleared event; null only when memory is exhausted.
    KestrixEvent* allocate(int64_t time, int32_t type, int32_t parm1 = 0, int32_t parm2 = 0) noexcept
    {
        if (!freeEvents_ && !addEventChunk(kEventChunk))
            return nullptr;
        KestrixEvent* e = freeEvents_;
        freeEvents_ = e->next;
        e->prev = e->next = nullptr;
        e->timeStamp = time;
        e->mp = kxmp::MpEvent{};
        e->mp.eventType = type;
        e->mp.parm1 = parm1;
        e->mp.parm2 = parm2;
        e->pool = this;
        e->holdsReference = false;
        e->valueApplied = false;
        ++eventsInUse_;
        return e;
    }

    // Copies `size` bytes into the event: inline when they fit, else into a payload block.
    // Sets parm2 to the size. False, with size 0, when no memory is left.
    bool setPayload(KestrixEvent* event, const void* data, int32_t size) noexcept;

    // Hands the event's payload block to `to` (its extra data moves; the source keeps none).
    static void movePayload(KestrixEvent* from, KestrixEvent* to) noexcept;

    // Returns an event and its payload to their pool; releases a reference it holds.
    static void release(KestrixEvent* event) noexcept
    {
        if (!event)
            return;
        if (event->holdsReference || event->mp.extraData) {
            releaseHeld(event);
            return;
        }
        KestrixEventPool* pool = event->pool;
        event->next = pool->freeEvents_;
        pool->freeEvents_ = event;
        --pool->eventsInUse_;
    }

    // Building thread: makes at least `events` free events ready (written, so their pages are
    // in). Not counted as growth.
    void reserve(int events) noexcept;

    int eventsInUse() const noexcept { return eventsInUse_; }
    int eventsFree() const noexcept { return eventCapacity_ - eventsInUse_; }
    // How often a list ran dry and a chunk was added: zero in a steady run.
    int growthCount() const noexcept { return growthCount_; }

private:
    static constexpr int kEventChunk = 256;
    static constexpr int kPayloadClasses = 9;          // 16 << 0 .. 16 << 8 = 4096 bytes
    static constexpr size_t kPayloadHeader = 16;       // keeps payloads 16-byte aligned
    static constexpr uint32_t kHeapPayload = 0xFF;

    struct Chunk {
        Chunk* next;
    };
    struct FreeBlock {
        FreeBlock* next;
    };

    // release, for an event with a payload block or a reference.
    static void releaseHeld(KestrixEvent* event) noexcept;
    bool addEventChunk(int count) noexcept;
    bool addPayloadChunk(int sizeClass) noexcept;
    void* takePayload(size_t size) noexcept;
    void givePayload(char* extraData) noexcept;
    void* newChunk(size_t bytes) noexcept;

    KestrixEvent* freeEvents_ = nullptr;
    FreeBlock* freePayloads_[kPayloadClasses] = {};
    Chunk* chunks_ = nullptr;
    int eventsInUse_ = 0;
    int eventCapacity_ = 0;
    int growthCount_ = 0;
};

} // namespace kx::engine
