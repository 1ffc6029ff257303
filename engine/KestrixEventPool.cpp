/*
 * Carves heap chunks into engine events and tagged payload blocks, and strings both on intrusive
 * free lists. The header's allocate and release take the short path; the code here steps in when a
 * list is empty, when a value exceeds the inline bytes, or when an event returns with a payload or
 * a reference. Chunks go back to the heap in the destructor alone, so returned events and blocks
 * wait in the pool for reuse.
 */
#include "engine/KestrixEventPool.h"

#include <cassert>
#include <cstring>
#include <new>

namespace kx::engine {

namespace {

constexpr int kBlocksPerPayloadChunk = 8;

// Class 0 holds 16 bytes, class 3 holds 128 and class 8 holds 4096.
constexpr size_t classBytes(int sizeClass) { return size_t{16} << sizeClass; }

// Finds the smallest class that fits: 100 bytes passes over 16, 32 and 64 and lands in class 3.
// Above 4096 bytes the result is -1, which sends takePayload to the heap. The loop bound has to
// match kPayloadClasses, since the result indexes freePayloads_.
int classFor(size_t size)
{
    for (int c = 0; c < 9; ++c)
        if (size <= classBytes(c))
            return c;
    return -1;
}

} // namespace

KestrixEventPool::KestrixEventPool(int initialEvents) noexcept
{
    addEventChunk(initialEvents > 0 ? initialEvents : kEventChunk);
    for (int c = 0; c < kPayloadClasses; ++c)
        addPayloadChunk(c);
    // The chunks made above are the starting stock, not growth.
    growthCount_ = 0;
}

KestrixEventPool::~KestrixEventPool()
{
    while (chunks_) {
        Chunk* next = chunks_->next;
        ::operator delete(chunks_);
        chunks_ = next;
    }
}

void* KestrixEventPool::newChunk(size_t bytes) noexcept
{
    auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + kPayloadHeader + bytes, std::nothrow));
    if (!chunk)
        return nullptr;
    chunk->next = chunks_;
    chunks_ = chunk;
    ++growthCount_;
    // The first 16 bytes hold the link for the destructor's walk; starting the usable area there
    // keeps the heap block's 16-byte alignment.
    return reinterpret_cast<char*>(chunk) + kPayloadHeader;
}

bool KestrixEventPool::addEventChunk(int count) noexcept
{
    auto* raw = static_cast<char*>(newChunk(sizeof(KestrixEvent) * static_cast<size_t>(count)));
    if (!raw)
        return false;
    for (int i = 0; i < count; ++i) {
        auto* e = new (raw + i * sizeof(KestrixEvent)) KestrixEvent();
        // While an event is free, its next field is the free-list link.
        e->next = freeEvents_;
        freeEvents_ = e;
    }
    eventCapacity_ += count;
    return true;
}

void KestrixEventPool::reserve(int events) noexcept
{
    // Chunks of the usual size: small enough for the heap proper (not a mapping of their own),
    // where the chunks grown later would be.
    const int grown = growthCount_;
    // Ends early when a chunk cannot be had, so fewer events than asked may be ready. With 1024
    // free and 1500 wanted, two chunks of 256 bring the stock to 1536.
    while (eventsFree() < events && addEventChunk(kEventChunk)) {
    }
    growthCount_ = grown;
}

bool KestrixEventPool::addPayloadChunk(int sizeClass) noexcept
{
    const size_t stride = kPayloadHeader + classBytes(sizeClass);
    auto* raw = static_cast<char*>(newChunk(stride * kBlocksPerPayloadChunk));
    if (!raw)
        return false;
    for (int i = 0; i < kBlocksPerPayloadChunk; ++i) {
        char* block = raw + i * stride;
        uint32_t tag = static_cast<uint32_t>(sizeClass);
        // The tag sits in the header, ahead of the bytes handed out, so it survives both the
        // payload's contents and the free-list link written at the payload's start.
        std::memcpy(block, &tag, sizeof tag);
        auto* free = reinterpret_cast<FreeBlock*>(block + kPayloadHeader);
        free->next = freePayloads_[sizeClass];
        freePayloads_[sizeClass] = free;
    }
    return true;
}

void* KestrixEventPool::takePayload(size_t size) noexcept
{
    const int c = classFor(size);
    if (c < 0) {
        auto* block = static_cast<char*>(::operator new(kPayloadHeader + size, std::nothrow));
        if (!block)
            return nullptr;
        // The tag lies outside the class range 0 to 8, so givePayload can tell a heap block from a
        // pooled one.
        uint32_t tag = kHeapPayload;
        std::memcpy(block, &tag, sizeof tag);
        return block + kPayloadHeader;
    }
    if (!freePayloads_[c] && !addPayloadChunk(c))
        return nullptr;
    FreeBlock* b = freePayloads_[c];
    freePayloads_[c] = b->next;
    return b;
}

void KestrixEventPool::givePayload(char* extraData) noexcept
{
    char* block = extraData - kPayloadHeader;
    uint32_t tag = 0;
    std::memcpy(&tag, block, sizeof tag);
    if (tag == kHeapPayload) {
        ::operator delete(block);
        return;
    }
    auto* free = reinterpret_cast<FreeBlock*>(extraData);
    free->next = freePayloads_[tag];
    freePayloads_[tag] = free;
}

bool KestrixEventPool::setPayload(KestrixEvent* event, const void* data, int32_t size) noexcept
{
    if (event->mp.extraData) {
        event->pool->givePayload(event->mp.extraData);
        event->mp.extraData = nullptr;
    }
    event->mp.parm3 = 0;
    event->mp.parm4 = 0;
    // The size stays 0 until the bytes are in place, so a failed allocation leaves an empty value
    // and not a size without data.
    event->mp.parm2 = 0;
    // A size of zero or less is a valid empty value and succeeds; a positive size with null data
    // fails.
    if (size <= 0 || !data)
        return size <= 0;
    if (size <= kxmp::kMpEventInlineBytes) {
        std::memcpy(event->inlineBytes(), data, static_cast<size_t>(size));
    } else {
        void* block = takePayload(static_cast<size_t>(size));
        if (!block)
            return false;
        std::memcpy(block, data, static_cast<size_t>(size));
        event->mp.extraData = static_cast<char*>(block);
    }
    event->mp.parm2 = size;
    return true;
}

void KestrixEventPool::movePayload(KestrixEvent* from, KestrixEvent* to) noexcept
{
    // The target's old block goes back first, or overwriting the pointer would lose it. Sizes and
    // inline bytes are left as they are.
    if (to->mp.extraData)
        to->pool->givePayload(to->mp.extraData);
    // One pool serves a whole engine, so the block returns to the pool that made it.
    assert(!from->mp.extraData || from->pool == to->pool);
    to->mp.extraData = from->mp.extraData;
    from->mp.extraData = nullptr;
}

void KestrixEventPool::releaseHeld(KestrixEvent* event) noexcept
{
    if (event->holdsReference) {
        kxmp::IMpUnknown* object = nullptr;
        std::memcpy(&object, event->inlineBytes(), sizeof object);
        if (object)
            object->release();
    }
    KestrixEventPool* pool = event->pool;
    // The block must be returned before the event joins the free list, because allocate clears mp
    // and with it the last pointer to the block.
    if (event->mp.extraData)
        pool->givePayload(event->mp.extraData);
    event->mp.extraData = nullptr;
    event->holdsReference = false;
    event->next = pool->freeEvents_;
    pool->freeEvents_ = event;
    --pool->eventsInUse_;
}

} // namespace kx::engine
