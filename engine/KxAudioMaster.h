#pragma once
// KxAudioMaster: the audio engine of one plug-in instance.
//
//   KestrixRuntime (IKxShellDsp) ──owns──> KxAudioMaster (an AudioMasterBase)
//     ├─ top container (ug_container) ──> the patch's containers and modules
//     │    └─ first inner container: the I/O container, its patch manager is the main one
//     ├─ "VST Input" / "VST Output" (IVstInputModule / IVstOutputModule), in the top container
//     ├─ active list (AudioMasterBase): modules in run order, low bit of an entry = suspended
//     ├─ PinBufferPool: every plug's block buffer in one vector, sized at Open
//     ├─ MessageHandleMap: message targets by handle (-4 the master, -20.. temporary)
//     ├─ PresetStateExchange: the main preset state between the UI and audio threads
//     ├─ FatMpeConverter: host MIDI -> the plugs on VST Input's MIDI output
//     └─ ModuleCpuInfo: modules with debug records
//
// Data flow per host block (audio thread): DoProcess hands the host buffers to the I/O
// modules, handles interrupts (preset state, fade, latency check), cuts the block at the
// internal block grid and runs the awake modules in list order; afterwards the shell
// serves the paced queue clients. Requests from other threads arrive as atomic flags.
//
// A build that fails (malformed text, no I/O container, a loop no feedback delay breaks)
// deletes whatever it built: the master then has no graph, outputs silence and reports the
// failure once.
//
// Files: KxAudioMaster.cpp builds and opens the graph; KxAudioMasterProcess.cpp runs it (host
// blocks, the active list, interrupts); KxAudioMasterState.cpp the preset state of every patch
// manager (the main one's hand-over is PresetStateExchange.h); KxAudioMasterMessages.cpp the
// handles (MessageHandleMap.h) and the messages to the controller. The pin buffers are
// PinBufferPool.h's.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/AudioMasterBase.h"
#include "engine/EngineIoModules.h"
#include "engine/EventProcessor.h"
#include "engine/FatMpeConverter.h"
#include "engine/IDspPatchManager.h"
#include "engine/IFeedbackPairRegistry.h"
#include "engine/IHostIo.h"
#include "engine/IKxShellDsp.h"
#include "engine/IMasterServices.h"
#include "engine/IModuleHostServices.h"
#include "engine/KestrixEventPool.h"
#include "engine/MessageHandleMap.h"
#include "engine/PinBufferPool.h"
#include "engine/PresetStateExchange.h"
#include "foundation/interThreadQue.h"

class TiXmlElement;
namespace kx::parameters {
class MidiBuffer3;
}

namespace kx::engine {

class ug_base;
class ug_container;
class IUgOversampler;

enum ElatencyContraintType : int32_t { kLatencyNone = 0, kLatencyShort = 1, kLatencyLong = 2 };

using PresetStates = std::vector<std::pair<int, std::string>>;

class KxAudioMaster final : public EventProcessor,
                            public kx::foundation::interThreadQueUser,
                            public AudioMasterBase,
                            public IModuleHostServices,
                            public IHostIoMaster,
                            public IMasterServices,
                            public IFeedbackPairRegistry {
public:
    static constexpr int kMasterHandle = -4;
    enum EngineState : int32_t { kOpening = 0, kRunning = 1, kRestartRequested = 2, kShutdownRequested = 3, kNew = 4 };

    KxAudioMaster(float sampleRate, IKxShellDsp* shell, int32_t latencyConstraint);
    ~KxAudioMaster() override;

    // --- Build (building thread) ----------------------------------------------------------
    // True when a graph was built. On false nothing of the graph is left and buildError()
    // says why; the master still opens and outputs silence.
    bool BuildDspGraph(const char* xmlText, const PresetStates& presetStates);
    const std::wstring& buildError() const noexcept { return buildError_; }
    bool hasGraph() const noexcept { return top_ != nullptr; }
    void RegisterBypassableModule(ug_base* module) override { bypassable_.push_back(module); }
    int RegisterIoModule(ISpecialIoModule* module) { return shell_ ? shell_->RegisterIoModule(module) : 0; }
    void setBlockSize(int blockSize) noexcept { blockSize_ = std::max(blockSize, 1); }
    // Before Open: moves the graph to another rate and block size when what its build read
    // of them is the same there (then it is the graph a build for them gives). False leaves
    // the master as it was: build a new one.
    bool retune(float sampleRate, int blockSize);
    // The oversampling factor a container asking for `requested` gets at `sampleRate`: no
    // more than 50 kHz worth of oversampling unless the enclosing container is oversampled
    // already. Below 2 means none.
    static int oversamplingFactor(int requested, int sampleRate, bool insideOversampled) noexcept;

    // Open and close (building thread).
    int Open();
    void Close();

    // Never below 1: a block of 0 would never advance.
    static int CalcBlockSize(int maxBlockSize) noexcept;

    // --- Processor calls (audio thread) ----------------------------------------------------
    using EventProcessor::DoProcess;
    void DoProcess(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                   int inputSetting, int outputSetting, int inputOffset) noexcept;
    void DoProcessVST(int frames) noexcept;
    void setInputSilent(int input, bool silent) noexcept;
    uint64_t updateSilenceFlags(int first, int count) noexcept;
    void setParameterNormalizedDsp(int sampleOffset, int parameterId, float normalized) noexcept;
    void MidiIn(int sampleOffset, const unsigned char* data, int size) noexcept;
    // Corrects an invalid tempo (120) or time signature (4/4), reporting each kind once.
    void UpdateTempo(my_VstTimeInfo* timeInfo) noexcept;
    void SetHostControl(int hostControl, int value) noexcept;
    int getNumInputs() const noexcept;
    int getNumOutputs() const noexcept;
    bool wantsMidi() const noexcept;
    bool sendsMidi() const noexcept;
    // The "VST Output" module's ring of MIDI for the host, or null without one.
    kx::parameters::MidiBuffer3* getMidiOutputBuffer() const noexcept { return midiOutput_; }
    int getLatencySamples() const noexcept;

    // --- Preset state ------------------------------------------------------------------------
    // UI thread. running: the processor is active (the audio thread may be in a block).
    void getPresetState_UI_THREAD(std::string& out, bool running, bool rebuilding);
    void setPresetState_UI_THREAD(const std::string& text, bool running);
    // Rebuilding thread, no block running: applies a pending set, then collects the state of
    // every container with its own patch manager.
    void getPresetsState(PresetStates& out, bool rebuilding);
    void setPresetsState(const PresetStates& states);
    // The last preset text the audio thread or the rebuilding thread published.
    std::string lastPublishedState() const { return presets_.lastPublished(); }

    // --- Requests from other threads -------------------------------------------------------------
    void TriggerRestart() noexcept;
    void TriggerShutdown() noexcept;
    int engineState() const noexcept { return engineState_.load(); }

    // --- interThreadQueUser / message target -----------------------------------------------------
    bool onQueMessageReady(int32_t handle, int32_t id, kx::foundation::my_input_stream& stream) override;
    void OnUiMsg(int id, kx::foundation::my_input_stream& stream) override;
    void UpdateUI() noexcept;

    // --- IKxAudioMaster ----------------------------------------------------------------------
    float SampleRate() override
    {
        if (building_)
            reads_.rate = true;
        return sampleRate_;
    }
    int BlockSize() override
    {
        if (building_)
            reads_.block = true;
        return blockSize_;
    }
    int bufferFrames() override
    {
        if (building_)
            reads_.bufferFrames = true;
        return blockSize_;
    }
    int64_t SampleClock() override { return sampleClock_; }
    int getBlockPosition() override { return static_cast<int>(sampleClock_ - blockStartClock_); }
    int64_t NextGlobalStartClock() override { return nextGlobalStartClock_; }
    int64_t BlockStartClock() override { return blockStartClock_; }
    int latencyCompensationMax() override
    {
        if (building_)
            reads_.latencyMax = true;
        return latencyCompensationMax_;
    }
    bool SilenceOptimisation() override { return true; }
    // Un-suspends the module's entry or appends it (the list was sorted at Open).
    void InsertBlockDev(EventProcessor* module) override;
    using AudioMasterBase::Wake;
    using EventProcessor::Wake;
    void RegisterDspMsgHandle(dsp_msg_target* target, int handle) override { handles_.add(target, handle); }
    void UnRegisterDspMsgHandle(int handle) override { handles_.remove(handle); }
    void AssignTemporaryHandle(dsp_msg_target* target) override { handles_.assignTemporary(target); }
    dsp_msg_target* HandleToObject(int handle) override { return handles_.find(handle); }
    const void* getShell() override { return shell_; }
    void setMpeMode(int mode) override { mpe_.setMpeMode(mode); }
    std::map<int32_t, int32_t> GetModuleLatencies() override;
    KestrixEventPool& eventPool() override { return pool_; }
    void RegisterPin(UPlug* plug) override { pinBuffers_.registerPlug(plug); }
    void UnRegisterPin(UPlug* plug) override { pinBuffers_.unregisterPlug(plug); }
    void RegisterConstantPin(UPlug* plug, float value) override { pinBuffers_.registerConstant(plug, value); }
    void RegisterConstantPin(UPlug* plug, const char* voltsText) override;
    float getConstantPinVal(UPlug* plug) override { return pinBuffers_.constantValue(plug); }
    void ugmessage(const std::wstring& text, int type) override;

    // --- IHostIoMaster: the host output finished its fade-out.
    void onFadeOutComplete() noexcept override
    {
        if (shell_)
            shell_->OnFadeOutComplete();
    }

    // --- IModuleHostServices -----------------------------------------------------------------
    kx::foundation::IWriteableQue* MessageQueToGui() noexcept override { return shell_ ? shell_->MessageQueToGui() : nullptr; }
    void SetModuleLatency(int32_t moduleHandle, int32_t latencySamples) noexcept override;
    std::wstring ResolveFilename(const std::wstring& name, const std::wstring& extension) override;

    // --- IMasterServices: the runtime's services for the patch parameters ---------------------
    void requestAsyncRestart() noexcept override
    {
        if (shell_)
            shell_->DoAsyncRestart();
    }
    void requestQue(QueClient* client) noexcept override
    {
        if (shell_)
            shell_->RequestQue(client, false);
    }
    kx::foundation::IWriteableQue* queueToController() noexcept override { return MessageQueToGui(); }
    int32_t largestQueuePayload() noexcept override;
    void ServiceGuiQue() noexcept override;
    int32_t pluginId() noexcept override;

    // --- Inspection (tests, debugging) ------------------------------------------------------------
    IDspPatchManager* mainPatchManager() const noexcept { return mainPatchManager_; }
    std::vector<ug_base*> allModules() const;
    int64_t HostBlockStartClock() const noexcept { return hostBlockStartClock_; }
    int32_t queuePeriod() const noexcept { return queuePeriod_; }

private:
    bool buildGraph(const char* xmlText, const PresetStates& presetStates);
    bool buildFromDocument(TiXmlElement* document, const PresetStates& presetStates);
    // `master`: the audio master of `container` (this one, or an oversampler's inner one).
    void BuildModules(ug_container* container, ug_container* parameterContainer, TiXmlElement* element, ug_base* owner,
                      const PresetStates& presetStates, bool insideOversampled, IKxAudioMaster* master);
    void buildOversampled(ug_container* container, ug_container* parameterContainer, ug_container* nestedParameters,
                          TiXmlElement* element, ug_container* nested, ug_base* oversamplerModule,
                          IUgOversampler* oversampler, int factor, const PresetStates& presetStates, IKxAudioMaster* master);
    bool SetupVstIO();
    void CleanupBypassableModules();
    void discardGraph();
    void collectAutomators(const std::vector<ug_base*>& modules);
    void HandleInterrupt() noexcept;
    void raise(std::atomic<bool>& request) noexcept;
    void sendSimple(int32_t id) noexcept;
    void reportOnce(const std::wstring& text);
    void onMpePacket(kxmp::midi::message_view packet, int32_t timestamp) noexcept;
    void setSampleRate(float sampleRate) noexcept;
    int32_t latencyCompensationMaxAt(int rate) const noexcept;
    bool servesRate(float sampleRate) const;

    // What the graph's build read of the rate and the block size (retune's test).
    struct BuildReads {
        bool rate = false;
        bool block = false;
        bool bufferFrames = false;  // buffers made that hold a block
        bool latencyMax = false;
        std::vector<std::pair<int, int>> oversampling;  // factor requested, factor given
    };

    KestrixEventPool pool_;  // first: outlives every event of the graph
    float sampleRate_ = 0.0f;
    int blockSize_ = 128;
    int32_t latencyConstraint_;
    int32_t latencyCompensationMax_ = 0;
    IKxShellDsp* shell_;
    int32_t queuePeriod_ = 1;
    bool building_ = false;
    BuildReads reads_;
    std::atomic<int32_t> engineState_{kNew};

    // Clocks (audio thread).
    int64_t sampleClock_ = 0;
    int64_t blockStartClock_ = 0;
    int64_t nextGlobalStartClock_ = 0;
    int64_t hostBlockStartClock_ = 0;

    // Graph (the top container is AudioMasterBase's).
    IVstInputModule* vstIn_ = nullptr;
    IVstOutputModule* vstOut_ = nullptr;
    ug_base* vstInModule_ = nullptr;
    ug_base* vstOutModule_ = nullptr;
    kx::parameters::MidiBuffer3* midiOutput_ = nullptr;
    IDspPatchManager* mainPatchManager_ = nullptr;
    ug_container* mainPatchManagerContainer_ = nullptr;
    std::vector<std::pair<ug_container*, IPatchAutomator*>> automators_;
    std::vector<ug_base*> bypassable_;
    kx::engine::MessageHandleMap handles_{this, kMasterHandle};
    std::wstring buildError_;

    kx::engine::PinBufferPool pinBuffers_;

    FatMpeConverter mpe_;

    // Requests raised by other threads; interrupt pending is tested at each host block.
    std::atomic<bool> interruptPending_{false};
    std::atomic<bool> fadeRequest_{false};
    std::atomic<bool> latencyCheckRequest_{false};
    kx::engine::PresetStateExchange presets_{interruptPending_};

    bool reportedTempo_ = false;
    bool reportedTimeSignature_ = false;
    bool reportedBuild_ = false;
};

} // namespace kx::engine
