#pragma once
// PinBufferPool: the block buffers of an audio master's plugs, one vector for all.
//
//   plugs registered while the graph builds ──> assign(blockSize) at Open:
//     [ one buffer per constant value (filled with it) | one buffer per other plug ]
//
// Plugs that read the same constant share its buffer. The other plugs get theirs in their
// modules' sort order, then by pin index, so the modules that run one after another touch
// neighbouring memory. Every buffer is the block size rounded up to 4 floats.
//
// Building thread only. The buffers outlive clear(): plugs still pointing into them keep
// valid memory until the next assign.
#include <unordered_map>
#include <vector>

namespace kx::engine {

class UPlug;

class PinBufferPool {
public:
    void registerPlug(UPlug* plug);
    // A value that is not finite stands still at zero.
    void registerConstant(UPlug* plug, float value);
    // Forgets the plug, wherever it was registered.
    void unregisterPlug(UPlug* plug);
    // The constant the plug was registered with, or 0.
    float constantValue(const UPlug* plug) const;

    // Allocates the buffers and hands each registered plug its own.
    void assign(int blockSize);
    // Forgets every plug (the buffers stay until the next assign).
    void clear() noexcept;

private:
    std::vector<float> buffers_;
    std::vector<UPlug*> plugs_;
    std::unordered_map<float, std::vector<UPlug*>> constants_;
};

} // namespace kx::engine
