#pragma once
// Delay compensation: where paths of different latency meet at a module, the shorter ones
// are delayed by latency adjusters ("KX LatencyAdjust" for audio, "KX LatencyAdjust-
// eventbased2" for other types) so that everything arrives aligned. ug_base::
// calcDelayCompensation does the work; the container runs it over its modules when the
// audio master's latencyCompensationMax is not 0. Build thread.
#include "foundation/PlugDataType.h"

namespace kx::engine {

// What the pass tells the adjuster modules it inserts.
class IUgLatencyAdjuster {
public:
    // The delay, in samples.
    virtual void setLatencySamples(int samples) = 0;
    // Event adjusters: the datatype of the two plugs the pass gives them.
    virtual void setDatatype(kx::foundation::EPlugDataType /*datatype*/) {}

protected:
    ~IUgLatencyAdjuster() = default;
};

} // namespace kx::engine
