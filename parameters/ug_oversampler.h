#pragma once
// ug_oversampler: runs a container at L times the enclosing container's sample rate.
//
//   enclosing container ──holds──> ug_oversampler (a module there; mirror plugs)
//                                     ├─ owns the inner container (its modules, stages,
//                                     │  patch manager or DspPatchManagerProxy)
//                                     ├─ is the inner container's audio master (an
//                                     │  AudioMasterBase whose top container is the inner
//                                     │  one): its own active list, inner clock, block grid
//                                     └─ proxy list: mirror plug index -> stage plug inside
//
// Time: inner time = outer time x L + offset, the offset fixed at Open, Wake and Resume;
// events going out are mapped back with (inner time - offset) / L, truncated toward zero.
// Each outer DoProcess of n samples runs the inner modules for L n samples, in spans cut
// at the inner block grid (the inner block size is the outer one, so every buffer fits).
// Delayed calls queued on the oversampler run at their own time: the span is cut there.
//
// What belongs to the whole engine (event pool, pin buffers, handles, messages, shared
// tables) is passed to the outer master.
//
// Threads: building (Setup1, Setup2, routePatchCableOut, Clone) on the building thread;
// Open and Close there too; DoProcess, the relays and the master operations on the audio
// thread, inside the outer master's module loop.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AudioMasterBase.h"
#include "engine/IUgOversampler.h"
#include "engine/ug_base.h"
#include "parameters/DspPatchManagerProxy.h"
#include "parameters/ug_oversampler_io.h"

namespace kx::engine {
class ug_container;
}

namespace kx::parameters {

class ug_oversampler final : public kx::engine::ug_base,
                             public kx::engine::AudioMasterBase,
                             public IOversamplerClock,
                             public IOversamplerRelay,
                             public kx::engine::IUgOversampler {
public:
    ug_oversampler();
    ~ug_oversampler() override;

    kx::engine::ug_base* Create() override { return new ug_oversampler; }
    static kx::engine::ug_base* CreateObject() { return new ug_oversampler; }

    // --- Building (building thread) ------------------------------------------------------
    // The master of the enclosing graph and the container to oversample (owned from now on).
    void setMasters(kx::engine::IKxAudioMaster* outer, std::unique_ptr<kx::engine::ug_container> inner) override;
    // Stores factor (clamped to 2 .. 256) and filter setting, makes itself the inner
    // container's master, builds the two stages and mirrors the container's plugs from the
    // fourth on (from the first, without proxies, when mirrorFirstThree).
    void Setup1(int factor, int filterSetting, bool mirrorFirstThree) override;
    // Installs a DspPatchManagerProxy when the inner container has no patch manager.
    void CreatePatchManagerProxy() override;
    // Moves the container plugs' inner cables onto the stage proxies, then runs the inner
    // container's PostBuildStuff. Null, or the trace of a graph that cannot run.
    std::unique_ptr<kx::engine::FeedbackTrace> Setup2(bool setUnusedPlugs) override;
    kx::engine::IKxAudioMaster* innerMaster() override { return this; }
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void ReRoutePlugs() override;

    // --- ug_base -----------------------------------------------------------------------------
    int Open() override;
    int Close() override;
    void Wake() noexcept override;
    void Resume() noexcept override;
    void DoProcess(int bufferOffset, int sampleFrames) noexcept override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    void SetPPVoiceNumber(int n) override;
    void IterateContainersDepthFirst(std::function<void(kx::engine::IUgContainer*)>& visit) override;
    int calcDelayCompensation() override;
    void OnCpuMeasure() override;

    // --- Relays from the output stage (audio thread) ------------------------------------------
    void RelayOutGoingEvent(kx::engine::UPlug* plug, kx::engine::KestrixEvent* event) noexcept override;
    void RelayOutGoingState(int64_t innerTime, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;
    void RelayOutGoingValue(int64_t innerTime, kx::engine::UPlug* plug, int size, const void* data) noexcept override;
    // Inner time to outer time and back.
    int64_t toOuterTime(int64_t innerTime) const noexcept;
    int64_t toInnerTime(int64_t outerTime) const noexcept;

    // --- IKxAudioMaster, for the inner modules ------------------------------------------------
    float SampleRate() override;
    int BlockSize() override;
    int64_t SampleClock() override { return innerSampleClock_; }
    int getBlockPosition() override;
    int64_t NextGlobalStartClock() override { return innerNextBlockStart_; }
    int64_t BlockStartClock() override { return innerBlockStart_; }
    int latencyCompensationMax() override;
    bool SilenceOptimisation() override;
    // Un-suspends the module's entry or inserts it in sort order.
    void InsertBlockDev(kx::engine::EventProcessor* module) override;
    using kx::engine::AudioMasterBase::Wake;
    void RegisterDspMsgHandle(kx::engine::dsp_msg_target* target, int handle) override;
    void UnRegisterDspMsgHandle(int handle) override;
    void AssignTemporaryHandle(kx::engine::dsp_msg_target* target) override;
    kx::engine::dsp_msg_target* HandleToObject(int handle) override;
    kx::engine::IKxAudioMaster* OuterMaster() override { return outer_; }
    kx::engine::UPlug* routePatchCableOut(kx::engine::UPlug* plug) override;
    const void* getShell() override;
    int64_t CalculateOversampledTimestamp(kx::engine::IUgContainer* from, int64_t time) override;
    kx::engine::ug_base* OversamplerModule() override { return this; }
    void setSilenceOptimisation(bool on) override;
    void setMpeMode(int mode) override;
    std::map<int32_t, int32_t> GetModuleLatencies() override;
    kx::engine::KestrixEventPool& eventPool() override;
    void RegisterPin(kx::engine::UPlug* plug) override;
    void UnRegisterPin(kx::engine::UPlug* plug) override;
    void RegisterConstantPin(kx::engine::UPlug* plug, float value) override;
    void RegisterConstantPin(kx::engine::UPlug* plug, const char* voltsText) override;
    float getConstantPinVal(kx::engine::UPlug* plug) override;
    void ugmessage(const std::wstring& text, int type) override;

    // --- IOversamplerClock (the patch manager proxy) ------------------------------------------
    kx::engine::IDspPatchManager* outerPatchManager() override { return get_patch_manager(); }
    int32_t oversamplingFactor() const noexcept override { return factor_; }
    int64_t oversamplingOffset() const noexcept override { return timeOffset_; }

    // --- Inspection ----------------------------------------------------------------------------
    kx::engine::ug_container* innerContainer() const noexcept { return topContainer(); }
    ug_oversampler_in* inputStage() const noexcept { return in_; }
    ug_oversampler_out* outputStage() const noexcept { return out_; }
    int filterSetting() const noexcept { return filterSetting_; }
    // The stage plug that stands for the oversampler plug at `index`, or null.
    kx::engine::UPlug* proxyOf(int index) const noexcept;

private:
    void createStages();
    // Makes this oversampler the stage's owner, audio master and relay.
    void adoptStage(ug_oversampler_io* stage);
    kx::engine::UPlug* addMirror(kx::engine::UPlug* like, kx::engine::EDirection direction);
    // Audio thread. Runs the inner modules for `outerFrames` outer samples.
    void runInner(int outerFrames) noexcept;
    void setStagePositions(int outerPosition) noexcept;
    void takeOffsetFromClocks() noexcept;

    kx::engine::IKxAudioMaster* outer_ = nullptr;
    int32_t factor_ = 2;
    int32_t filterSetting_ = 7;
    int64_t innerSampleClock_ = 0;
    int64_t innerBlockStart_ = 0;
    int64_t innerNextBlockStart_ = 0;
    int64_t innerTotal_ = 0;
    int64_t timeOffset_ = 0;
    int32_t innerPosition_ = 0;
    ug_oversampler_out* out_ = nullptr;  // owned by the inner container
    ug_oversampler_in* in_ = nullptr;    // owned by the inner container
    std::vector<kx::engine::UPlug*> proxies_;        // by own plug index; null where none
    bool recordedNullProxies_ = false;
    int outputProxiesUsed_ = 0;  // Setup2's walk over the stages' proxies
    int inputProxiesUsed_ = 0;
    int32_t delayCompensation_ = -1;
};

// Registers "KX Oversampler" (hidden: the engine makes it, patches never place it). kx_parameters
// is a static library: whoever builds an engine calls this once (it does nothing at run time).
void linkOversampler();

} // namespace kx::parameters
