/*
 * Replaces global operator new and delete with versions on the C allocator that count allocations
 * while the calling thread's flag is set. The replaced new forms go through three helpers, which
 * count before they allocate, so a failed attempt counts too. Flag and counter are thread-local,
 * so counting needs no lock. Nothing resets the counter, so a test compares count() before and
 * after.
 */
#include "common/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool onAudioThread = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size)
{
    if (onAudioThread)
        ++allocations;
    // malloc(0) may return null, which would pass for exhaustion below, so a zero-byte request
    // asks for 1 byte.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* allocateNoThrow(std::size_t size) noexcept
{
    if (onAudioThread)
        ++allocations;
    return std::malloc(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t align)
{
    if (onAudioThread)
        ++allocations;
    const std::size_t a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment: 100 bytes at alignment 64 become 163 / 64
    // * 64 = 128.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

namespace alloc_counter {
AudioThreadScope::AudioThreadScope() { onAudioThread = true; }
AudioThreadScope::~AudioThreadScope() { onAudioThread = false; }
std::size_t count() { return allocations; }
} // namespace alloc_counter

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Memory from aligned_alloc is also released by free, so the aligned forms need no path of their
// own.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
