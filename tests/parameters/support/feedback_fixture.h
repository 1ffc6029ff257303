#pragma once
// A small engine for the feedback-delay tests: the engine suite's fake audio master (which
// runs pieces of host blocks over its active list, waking modules the way the real one
// does), a container with voices (so pairs can be removed from them), and modules that make
// and record signals.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/IUgContainer.h"
#include "engine/VoiceList.h"
#include "engine/ug_base.h"
#include "engine/support/EngineFixture.h"

namespace fbfix {

class Master : public fixture::FakeAudioMaster {
public:
    using FakeAudioMaster::FakeAudioMaster;
    // Opens the modules in sort order (stable), then orders the active list the same way.
    void open(const std::vector<ug_base*>& modules);
};

// Owns its modules through its voices; makes a default setter on request.
class Container : public VoiceList, public ug_base, public IUgContainer {
public:
    explicit Container(Master* master);
    ug_base* Create() override { return nullptr; }
    ug_base* ContainerModule() override { return this; }
    void AddUG(ug_base* module) override;
    ug_base* InsertAdder(kx::foundation::EPlugDataType) override { return nullptr; }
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
    UPlug* addPlug(EDirection direction, kx::foundation::EPlugDataType datatype);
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
