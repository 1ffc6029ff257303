/*
 * Routes the replaced operator new forms through allocate(), which adds to a per-thread count
 * while that thread's flag is set. A CountAllocations object zeroes the count and sets the flag
 * when built, and clears the flag when destroyed. Scopes do not nest: an inner one zeroes the
 * outer one's count, and its end stops counting for both.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
// Both variables have constant initial values, so operator new can read them even during static
// initialization.
thread_local bool tCounting = false;
thread_local std::size_t tCount = 0;

void* allocate(std::size_t size)
{
    if (tCounting)
        ++tCount;
    // malloc(0) may return null, which would look like a failure, so a zero size asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace kx_midi_test {
CountAllocations::CountAllocations()
{
    tCount = 0;
    tCounting = true;
}
CountAllocations::~CountAllocations()
{
    tCounting = false;
}
std::size_t CountAllocations::count() const
{
    return tCount;
}
} // namespace kx_midi_test

// Every non-aligned form is replaced, so each pairs with the matching free().
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms report failure as null; an exception leaving a noexcept function would end
    // the program.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
