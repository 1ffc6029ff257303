#pragma once
// Stand-ins for the parts of the engine that later work provides: an audio master that runs
// a block loop over its active list (the engine's AudioMasterBase) and hands out pin buffers, a container that owns modules
// and makes setters and adders on demand, and small modules registered under the ids the
// engine inserts by itself ("FloatToVolts", "Float Adder2", "KX Default Setter", ...).
// The tests compare graph dumps, so they keep running when the real modules arrive.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/AudioMasterBase.h"
#include "engine/IUgContainer.h"
#include "engine/KestrixEventPool.h"
#include "engine/ug_base.h"

using namespace kx::engine;

namespace fixture {

// Registers the stand-in modules with the module registry (once per process).
void registerStandIns();

class FakeAudioMaster : public kx::engine::AudioMasterBase {
public:
    explicit FakeAudioMaster(int blockSize = 16, float sampleRate = 48000.0f);
    ~FakeAudioMaster();

    float SampleRate() override { return sampleRate_; }
    int BlockSize() override { return blockSize_; }
    int64_t SampleClock() override { return sampleClock_; }
    int getBlockPosition() override { return static_cast<int>(sampleClock_ - blockStartClock_); }
    int64_t NextGlobalStartClock() override { return nextGlobalStart_; }
    int64_t BlockStartClock() override { return blockStartClock_; }
    int latencyCompensationMax() override { return 0; }
    bool SilenceOptimisation() override { return true; }
    void InsertBlockDev(kx::engine::EventProcessor* module) override;
    void RegisterDspMsgHandle(kx::engine::dsp_msg_target* target, int handle) override;
    void UnRegisterDspMsgHandle(int handle) override { handles_.erase(handle); }
    void AssignTemporaryHandle(kx::engine::dsp_msg_target* target) override { RegisterDspMsgHandle(target, nextTemporary_--); }
    kx::engine::dsp_msg_target* HandleToObject(int handle) override;
    kx::engine::KestrixEventPool& eventPool() override { return pool_; }
    void RegisterPin(kx::engine::UPlug* plug) override;
    void UnRegisterPin(kx::engine::UPlug* plug) override;
    void RegisterConstantPin(kx::engine::UPlug* plug, float value) override;
    void RegisterConstantPin(kx::engine::UPlug* plug, const char* voltsText) override;
    float getConstantPinVal(kx::engine::UPlug* plug) override;
    void ugmessage(const std::wstring& text, int type) override { messages.push_back({text, type}); }

    // Opens the modules (in sort order), gives out pin buffers, then runs host blocks.
    void open(const std::vector<kx::engine::ug_base*>& modules);
    void run(int frames);
    void setClockForTest(int64_t blockStart, int64_t sampleClock);
    // True when the module is suspended in the active list, or not in it at all.
    bool isSuspended(const kx::engine::EventProcessor* module) const;
    // True while the plug is registered for a buffer of its own.
    bool hasBuffer(const kx::engine::UPlug* plug) const;

    std::vector<std::pair<std::wstring, int>> messages;
    int runs = 0;

private:
    kx::engine::KestrixEventPool pool_;  // first: outlives every event of the graph
    int blockSize_;
    float sampleRate_;
    int64_t sampleClock_ = 0;
    int64_t blockStartClock_ = 0;
    int64_t nextGlobalStart_ = 0;
    std::map<int, kx::engine::dsp_msg_target*> handles_;
    int nextTemporary_ = -20;
    std::vector<kx::engine::UPlug*> bufferPlugs_;
    std::map<UPlug*, float> constants_;
    std::vector<float> buffers_;
};

struct FakeVoice final : kx::engine::IUgVoice {
    int64_t outputSilenceTime() const noexcept override { return silence; }
    void setOutputSilenceTime(int64_t time) noexcept override { silence = time; }
    void setPeakLevel(float p) noexcept override { peak = p; }
    void DoneCheck(int64_t time) noexcept override { doneChecks.push_back(time); }
    int64_t silence = INT64_MAX;
    float peak = 0;
    std::vector<int64_t> doneChecks;
};

class FakeContainer : public kx::engine::ug_base, public kx::engine::IUgContainer {
public:
    explicit FakeContainer(kx::engine::IKxAudioMaster* master);
    ~FakeContainer() override;

    ug_base* Create() override { return new FakeContainer(audioMaster); }
    ug_base* ContainerModule() override { return this; }
    void AddUG(ug_base* module) override;
    ug_base* InsertAdder(kx::foundation::EPlugDataType datatype) override;
    ug_base* GetParameterSetter() override { return engineModule(parameterSetter_, L"KX Patch Parameter Setter"); }
    ug_base* GetDefaultSetter() override { return engineModule(defaultSetter_, L"KX Default Setter"); }
    void ConnectHostControl(int hostControl, UPlug* input) override { bindings.emplace_back("host", hostControl, input); }
    void ConnectParameter(int, int parameterId, UPlug* input) override { bindings.emplace_back("param", parameterId, input); }
    void WatchHostControl(int hostControl, UPlug* output) override { bindings.emplace_back("watch-host", hostControl, output); }
    void WatchParameter(int, int parameterId, UPlug* output) override { bindings.emplace_back("watch-param", parameterId, output); }
    IDspPatchManager* get_patch_manager() override { return nullptr; }
    void suspendVoice(int64_t time, int voiceIndex) noexcept override { suspended.emplace_back(time, voiceIndex); }
    IUgVoice* voiceAt(int voiceIndex) noexcept override
    {
        return voiceIndex >= 0 && voiceIndex < static_cast<int>(voices.size()) ? &voices[static_cast<size_t>(voiceIndex)] : nullptr;
    }

    // Makes a module of a registered id, adds it and sets it up as the engine does for the
    // modules it inserts itself. Null when the id is not registered.
    ug_base* addEngineModule(const std::wstring& id);
    // Adds a module owned by the test fixture's container.
    template <class T>
    T* add(T* module)
    {
        AddUG(module);
        module->audioMaster = audioMaster;
        audioMaster->AssignTemporaryHandle(module);
        return module;
    }
    std::vector<ug_base*> modules() const;
    std::string dump() const;

    std::vector<std::tuple<std::string, int, UPlug*>> bindings;
    std::vector<std::pair<int64_t, int>> suspended;
    std::vector<FakeVoice> voices = std::vector<FakeVoice>(3);

private:
    ug_base* engineModule(ug_base*& slot, const std::wstring& id);
    std::vector<std::unique_ptr<ug_base>> owned_;
    ug_base* parameterSetter_ = nullptr;
    ug_base* defaultSetter_ = nullptr;
};

// Sends the values of its outputs once, at the graph's start, then sleeps; `moduleFlags`
// says which engine setter it stands in for.
class StandInSetter : public ug_base {
public:
    explicit StandInSetter(int32_t moduleFlags);
    int Open() override;
    void sendValues(KestrixEvent*);
};

// A module whose plugs the test adds directly; it records what it sees.
class ProbeModule : public ug_base {
public:
    ProbeModule() { SetSubProcess(&ProbeModule::subProcess); }
    ug_base* Create() override { return new ProbeModule; }
    UPlug* addPlug(EDirection direction, kx::foundation::EPlugDataType datatype);
    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override;
    void HandleEvent(KestrixEvent* event) noexcept override;
    void subProcess(int bufferOffset, int sampleFrames) noexcept;

    struct Call {
        int64_t time;
        int pin;
        state_type state;
        float floatValues[4];  // the float variables of plugs 0-3 when the call came
    };
    std::vector<Call> calls;                       // onSetPin
    std::vector<std::pair<int, int>> spans;        // process calls: offset, frames
    std::vector<std::pair<int64_t, int>> handled;  // events: time, type
    float floats[8] = {};
    std::wstring text;
    bool recordSpans = true;
};

} // namespace fixture
