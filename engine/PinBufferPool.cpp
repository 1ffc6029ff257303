/*
 * Collects the plugs while the graph is built, then cuts one float vector into equal pieces and
 * gives each plug a pointer into it. Constants come first, one piece per value, and the remaining
 * plugs follow in sorted order.
 */
#include "engine/PinBufferPool.h"

#include <algorithm>
#include <cmath>

#include "engine/UPlug.h"
#include "engine/ug_base.h"

namespace kx::engine {

void PinBufferPool::registerPlug(UPlug* plug)
{
    if (plug)
        plugs_.push_back(plug);
}

void PinBufferPool::registerConstant(UPlug* plug, float value)
{
    // Every registered plug needs a buffer. A value that is not a number would break the
    // map's order, and an infinite one no module can use.
    if (plug)
        constants_[std::isfinite(value) ? value : 0.0f].push_back(plug);
}

void PinBufferPool::unregisterPlug(UPlug* plug)
{
    std::erase(plugs_, plug);
    for (auto it = constants_.begin(); it != constants_.end();) {
        std::erase(it->second, plug);
        // A value whose last plug has gone is dropped, so assign reserves no buffer for it.
        it = it->second.empty() ? constants_.erase(it) : std::next(it);
    }
}

float PinBufferPool::constantValue(const UPlug* plug) const
{
    for (const auto& [value, plugs] : constants_)
        if (std::find(plugs.begin(), plugs.end(), plug) != plugs.end())
            return value;
    return 0.0f;
}

void PinBufferPool::assign(int blockSize)
{
    // Rounds up to a multiple of 4: 61 gives 64 / 4 * 4 = 64, and 64 stays 64. With 3 plugs and 2
    // constants the vector then holds 5 * 64 = 320 floats.
    const size_t stride = static_cast<size_t>((blockSize + 3) / 4 * 4);
    buffers_.assign((plugs_.size() + constants_.size()) * stride, 0.0f);
    float* next = buffers_.data();
    for (auto& [value, plugs] : constants_) {
        std::fill_n(next, stride, value);
        for (UPlug* p : plugs)
            p->AssignBuffer(next);
        next += stride;
    }
    std::vector<UPlug*> ordered = plugs_;
    // Sorting reads each plug's owner, so registered plugs must still be alive and have their
    // sortOrder settled.
    std::stable_sort(ordered.begin(), ordered.end(), [](UPlug* a, UPlug* b) {
        return a->owner->sortOrder != b->owner->sortOrder ? a->owner->sortOrder < b->owner->sortOrder : a->pinIndex < b->pinIndex;
    });
    for (UPlug* p : ordered) {
        p->AssignBuffer(next);
        next += stride;
    }
}

void PinBufferPool::clear() noexcept
{
    plugs_.clear();
    constants_.clear();
}

} // namespace kx::engine
