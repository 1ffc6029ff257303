#pragma once
// Where a feedback-delay pair asks to be removed again when it breaks no loop. The top audio
// master implements it: after the sort it asks each registered first module whether its
// link is still needed (CleanupBypassableModules, engine/ug_base.h) and removes the pairs
// that are not. Modules find it through their top master (ug_base::AudioMaster2).
//
// Building thread.

namespace kx::engine {

class ug_base;

class IFeedbackPairRegistry {
public:
    // Keeps the first module of a pair; each is asked once, after the graph is sorted.
    virtual void RegisterBypassableModule(ug_base* firstModule) = 0;

protected:
    ~IFeedbackPairRegistry() = default;
};

} // namespace kx::engine
