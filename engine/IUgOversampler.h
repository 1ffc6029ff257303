#pragma once
// How the graph build wraps an oversampled container: the oversampler module lives in
// kx_parameters (it needs the oversampling filters), so the engine makes it by id and drives
// it through this interface. Build thread, in this order: make it ("KX Oversampler"), give it
// a temporary handle, add it to the enclosing container, setMasters, Setup1,
// CreatePatchManagerProxy when the container element has no "PatchManager", build the inner
// modules with the oversampler as their master, Setup2.
#include <memory>

namespace kx::engine {

class FeedbackTrace;
class IKxAudioMaster;
class ug_container;

inline constexpr const wchar_t* kOversamplerModuleId = L"KX Oversampler";

class IUgOversampler {
public:
    // The enclosing graph's master and the container to oversample (owned from now on).
    virtual void setMasters(IKxAudioMaster* outer, std::unique_ptr<ug_container> inner) = 0;
    // Factor (at least 2), "Oversampling/Filter" setting; the build passes false.
    virtual void Setup1(int factor, int filterSetting, bool mirrorFirstThree) = 0;
    virtual void CreatePatchManagerProxy() = 0;
    // Null, or the trace of an inner graph that cannot run.
    virtual std::unique_ptr<FeedbackTrace> Setup2(bool setUnusedPlugs) = 0;
    // The master the inner modules are built on.
    virtual IKxAudioMaster* innerMaster() = 0;

protected:
    ~IUgOversampler() = default;
};

} // namespace kx::engine
