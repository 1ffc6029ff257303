#pragma once
// Counts global operator new calls made on the calling thread while a probe is alive.
// The foundation test binaries replace the plain forms of operator new to do it.
#include <cstddef>

namespace queue_test {

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    std::size_t allocations() const;
};

} // namespace queue_test
