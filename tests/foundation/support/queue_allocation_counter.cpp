/*
 * Routes the plain forms of global operator new through one malloc wrapper that counts calls while
 * the calling thread has a live probe. Depth and total are thread-local, so other threads do not
 * disturb the count, and a probe must be created, read and destroyed on one thread.
 */
#include "support/queue_allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int tProbes = 0;
thread_local std::size_t tAllocations = 0;

void* countedMalloc(std::size_t size, bool mayThrow)
{
    if (tProbes > 0) ++tAllocations;
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    void* p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr && mayThrow) throw std::bad_alloc();
    return p;
}

} // namespace

namespace queue_test {

AllocationProbe::AllocationProbe()
{
    // Only the outermost probe resets the total; a nested one also sees what was counted before
    // it.
    if (tProbes++ == 0) tAllocations = 0;
}

AllocationProbe::~AllocationProbe()
{
    --tProbes;
}

std::size_t AllocationProbe::allocations() const
{
    return tAllocations;
}

} // namespace queue_test

// The aligned forms are left alone; each replaced form pairs with free() below.
void* operator new(std::size_t size) { return countedMalloc(size, true); }
void* operator new[](std::size_t size) { return countedMalloc(size, true); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size, false); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
