#pragma once
// A small engine for the feedback-delay tests: an audio master that runs pieces of host
// blocks over its active list (waking modules the way the real one does), a container with
// voices (so pairs can be removed from them), and modules that make and record signals.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/IKxAudioMaster.h"
#include "engine/IUgContainer.h"
#include "engine/KestrixEventPool.h"
#include "engine/VoiceList.h"
#include "engine/ug_base.h"

namespace fbfix {

class Master : public IKxAudioMaster {
public:
    Master(int blockSize, float sampleRate) : blockSize_(blockSize), sampleRate_(sampleRate) {}

    float SampleRate() override { return sampleRate_; }
    int BlockSize() override { return blockSize_; }
    int64_t SampleClock() override { return sampleClock_; }
    int getBlockPosition() override { return static_cast<int>(sampleClock_ - blockStart_); }
    int64_t NextGlobalStartClock() override { return nextGlobalStart_; }
    int64_t BlockStartClock() override { return blockStart_; }
    int latencyCompensationMax() override { return 0; }
    bool SilenceOptimisation() override { return true; }
    void InsertBlockDev(EventProcessor* module) override;
    void SuspendModule(EventProcessor* module) override;
    void Wake(EventProcessor* module) override;
    void RegisterDspMsgHandle(dsp_msg_target* target, int handle) override;
    void UnRegisterDspMsgHandle(int handle) override { handles_.erase(handle); }
    void AssignTemporaryHandle(dsp_msg_target* target) override { RegisterDspMsgHandle(target, nextTemporary_--); }
    dsp_msg_target* HandleToObject(int handle) override;
    KestrixEventPool& eventPool() override { return pool_; }
    void RegisterPin(UPlug* plug) override { bufferPlugs_.push_back(plug); }
    void UnRegisterPin(UPlug* plug) override;
    void RegisterConstantPin(UPlug* plug, float value) override { constants_[plug] = value; }
    void RegisterConstantPin(UPlug* plug, const char* voltsText) override;
    float getConstantPinVal(UPlug* plug) override;
    void ugmessage(const std::wstring& text, int) override { messages.push_back(text); }

    // Gives out buffers, opens the modules and orders the active list by sort order.
    void open(const std::vector<ug_base*>& modules);
    // Host frames, cut at internal block boundaries as the real master does.
    void run(int frames);
    bool isSuspended(const EventProcessor* module) const;
    bool hasBuffer(const UPlug* plug) const;

    std::vector<std::wstring> messages;

private:
    struct Entry {
        EventProcessor* module;
        bool suspended;
    };
    KestrixEventPool pool_;  // first: outlives every event
    int blockSize_;
    float sampleRate_;
    int64_t sampleClock_ = 0;
    int64_t blockStart_ = 0;
    int64_t nextGlobalStart_ = 0;
    EventProcessor* running_ = nullptr;
    std::vector<Entry> active_;
    std::map<int, dsp_msg_target*> handles_;
    int nextTemporary_ = -20;
    std::vector<UPlug*> bufferPlugs_;
    std::map<UPlug*, float> constants_;
    std::vector<float> buffers_;
};

// Owns its modules through its voices; makes a default setter on request.
class Container : public VoiceList, public ug_base, public IUgContainer {
public:
    explicit Container(Master* master);
    ug_base* Create() override { return nullptr; }
    ug_base* ContainerModule() override { return this; }
    void AddUG(ug_base* module) override;
    ug_base* InsertAdder(EPlugDataType) override { return nullptr; }
    ug_base* GetParameterSetter() override { return nullptr; }
    ug_base* GetDefaultSetter() override;
    void ConnectHostControl(int, UPlug*) override {}
    void ConnectParameter(int, int, UPlug*) override {}
    void WatchHostControl(int, UPlug*) override {}
    void WatchParameter(int, int, UPlug*) override {}
    IDspPatchManager* get_patch_manager() override { return nullptr; }
    VoiceList* voiceList() override { return this; }
    void suspendVoice(int64_t, int) noexcept override {}
    IUgVoice* voiceAt(int index) noexcept override { return voice(index); }

    // Adds a module the test built and gives it a handle.
    template <class T>
    T* add(T* module)
    {
        AddUG(module);
        audioMaster->AssignTemporaryHandle(module);
        return module;
    }
    // Every module of every voice, in voice order.
    std::vector<ug_base*> modules() const;
    bool holds(const ug_base* module) const;
    // Numbers the modules (null, or the loop no feedback delay breaks), sorts each voice,
    // removes the pairs that kept their link, and opens the graph.
    std::unique_ptr<FeedbackTrace> sortCleanupAndOpen();

private:
    ug_base* defaultSetter_ = nullptr;
};

// A module whose plugs the test adds; it records what reaches it and can play a script.
class Probe : public ug_base {
public:
    Probe();
    ug_base* Create() override { return new Probe; }
    UPlug* addPlug(EDirection direction, EPlugDataType datatype);
    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override;
    void HandleEvent(KestrixEvent* event) noexcept override;
    int Open() override;
    void process(int bufferOffset, int sampleFrames) noexcept;

    struct Received {
        int64_t time;
        int pin;
        int type;
        std::string bytes;
    };
    struct StateCall {
        int64_t time;
        int pin;
        state_type state;
    };
    std::vector<Received> received;   // pin and MIDI events (allocates: use outside steady runs)
    std::vector<StateCall> states;    // audio state changes
    std::vector<float> recorded;      // samples of audio input `recordPin`, one per clock tick
    std::vector<float> produced;      // samples of audio output 0
    // (both fill only up to the capacity the test reserves: no allocation while running)
    float floats[8] = {};

    // Audio behaviour: output 0 (when audio) = input `inPin` + gain × input `feedbackPin`,
    // or the samples of `signal` (indexed by clock) when no input is named.
    int recordPin = -1;
    int inPin = -1;
    int feedbackPin = -1;
    float gain = 0.0f;
    std::vector<float> signal;
    bool streamsAtOpen = false;
    // Event behaviour: a value arriving on `forwardFrom` is sent on `forwardTo` at its time.
    int forwardFrom = -1;
    int forwardTo = -1;
};

} // namespace fbfix
