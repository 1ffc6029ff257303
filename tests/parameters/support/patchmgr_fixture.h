/*
 * Runs a DspPatchManager without a real engine and logs the traffic in both directions. Calls the
 * manager makes on its engine land in FakeEngine, which answers from maps and values the test sets
 * and appends arguments to lists or bumps counters. Automation reaching the manager is logged by
 * RecordingManager and then handled as usual. A Rig ties the two together: it hands the engine to
 * the manager and keeps a plain pointer for inspection. Token addresses serve as container
 * identities, so a token must stay at its address while the manager uses it.
 */
#pragma once
// A patch manager driven against a recording stand-in for its engine, and a manager that
// records every automation event its MIDI decoding delivers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/UPlug.h"
#include "engine/Voice.h"
#include "parameters/DspPatchManager.h"

using namespace kx::parameters;
using namespace kx::engine;

namespace patchmgr {

// Containers as identities: the manager never looks inside one, it only hands the pointer
// back to its engine, which knows each by the token's address.
struct ContainerToken {
    int32_t handle;
    bool polyphonic;
    // The cast only relabels the address. FakeEngine casts it back to read the fields, so non-null
    // container pointers passed to handleOf or isPolyphonic must have come from id().
    ug_container* id() noexcept { return reinterpret_cast<ug_container*>(this); }
};

struct FakeEngine : IPatchManagerContainer {
    struct VoiceCall {
        std::string what; // "on", "off", "kill"
        ug_container* voices;
        int64_t time;
        int32_t key;
    };
    // The value is held as an owned copy of its bytes, so later changes to the parameter don't
    // alter what was recorded.
    struct Transmission {
        UPlug* plug;
        int64_t time;
        int32_t voiceNumber; // -1: not per voice
        std::string bytes;
        bool initial;
    };
    struct MidiOut {
        float normalised;
        int32_t key;
        int32_t automationId;
        bool flag;
    };
    struct SetterConnection {
        ug_container* via;
        dsp_patch_parameter_base* parameter;
        UPlug* plug;
    };

    // Answers about containers.
    int32_t handleOf(const ug_container* c) const noexcept override
    {
        // Null answers -1 here and false in isPolyphonic, so neither reads through a null token.
        return c ? reinterpret_cast<const ContainerToken*>(c)->handle : -1;
    }
    bool isPolyphonic(const ug_container* c) noexcept override
    {
        return c && reinterpret_cast<const ContainerToken*>(c)->polyphonic;
    }
    void registerMessageTarget(dsp_msg_target& target, int32_t handle) override { registered.push_back({&target, handle}); }
    // Testing with count before at keeps the lookup from inserting an entry, as operator[] would.
    // A plug the test hasn't placed has no container.
    ug_container* containerOfPlug(const UPlug* plug) override { return plugHomes.count(plug) ? plugHomes.at(plug) : nullptr; }
    // A container without an entry is its own voice control container, so tests fill the map only
    // for the exceptions.
    ug_container* voiceControlContainerOf(ug_container* c) override { return voiceControl.count(c) ? voiceControl.at(c) : c; }
    void connectThroughSetter(ug_container* via, dsp_patch_parameter_base& p, UPlug* plug) override
    {
        setterConnections.push_back({via, &p, plug});
    }
    bool passHostControlToParent(kx::foundation::HostControls hostControl, UPlug*) override
    {
        // The request is logged whatever the answer, so a test with hasParent false can still see
        // that the parent was asked.
        passedToParent.push_back(hostControl);
        return hasParent;
    }
    int32_t pluginId() override { return plugin; }

    // One offset serves every container: with clockOffset 100, time 50 becomes 150.
    int64_t timeOnClockOf(ug_container*, int64_t time) noexcept override { return time + clockOffset; }
    int64_t nextBlockStart() noexcept override { return nextBlock; }
    void noteOn(ug_container* v, int64_t t, int32_t key) noexcept override { voiceCalls.push_back({"on", v, t, key}); }
    void noteOff(ug_container* v, int64_t t, int32_t key) noexcept override { voiceCalls.push_back({"off", v, t, key}); }
    void killVoice(ug_container* v, int64_t t, int32_t key) noexcept override { voiceCalls.push_back({"kill", v, t, key}); }
    void setHoldPedal(ug_container*, bool down) noexcept override { holdPedal.push_back(down); }
    // A key absent from the map counts as not playing and gives null.
    Voice* voiceForKey(ug_container*, int32_t key) noexcept override { return playing.count(key) ? playing.at(key) : nullptr; }
    void voiceControlChanged(ug_container*, int32_t hostControl, kx::foundation::RawView) noexcept override { voiceControls.push_back(hostControl); }
    void transmit(UPlug* plug, int64_t time, const Voice* voice, kx::foundation::RawView value, bool initial) noexcept override
    {
        // A null voice is logged as -1, which sets values sent to no particular voice apart from
        // those sent to a numbered one.
        transmissions.push_back({plug, time, voice ? voice->voiceNumber : -1,
                                 std::string(static_cast<const char*>(value.data), static_cast<size_t>(value.size)), initial});
    }
    void startTempoTransmission() noexcept override { ++tempoStarts; }
    void sendInitialProgramChange() noexcept override { ++programChanges; }
    void setAutomatorMidiChannel(int32_t channel) noexcept override { automatorChannels.push_back(channel); }
    void sendMidiAutomation(float normalised, int32_t key, int32_t automationId, const std::wstring&, bool flag, int32_t&) noexcept override
    {
        // The text and the by-reference number are ignored, so the caller's variable keeps the
        // value it had.
        midiOut.push_back({normalised, key, automationId, flag});
    }
    void setMpeMode(int32_t mode) noexcept override { mpeModes.push_back(mode); }
    void requestRebuild() noexcept override { ++rebuilds; }
    // Only the request is noted; no queue is written and the parameter isn't called back, so a
    // test must take the turn itself.
    void requestQue(dsp_patch_parameter_base& p, bool) noexcept override { queueTurns.push_back(&p); }
    kx::foundation::IWriteableQue* queueToController() noexcept override { return queue; }
    int32_t largestPayload() noexcept override { return largest; }

    // Set by tests.
    std::map<const UPlug*, ug_container*> plugHomes;
    std::map<ug_container*, ug_container*> voiceControl;
    // Voices by key, not owned; the test must keep them alive while the map refers to them.
    std::map<int32_t, Voice*> playing;
    bool hasParent = true;
    int32_t plugin = 0x4b785031;
    int64_t clockOffset = 0;
    // Stays put until a test changes it, because nextBlockStart() only reads it and no clock
    // advances here.
    int64_t nextBlock = 4096;
    // Not owned. It is null until a test supplies a queue, and queueToController() passes that
    // null on.
    kx::foundation::IWriteableQue* queue = nullptr;
    int32_t largest = 0;

    // Recorded.
    std::vector<std::pair<dsp_msg_target*, int32_t>> registered;
    std::vector<SetterConnection> setterConnections;
    std::vector<kx::foundation::HostControls> passedToParent;
    std::vector<VoiceCall> voiceCalls;
    std::vector<bool> holdPedal;
    std::vector<int32_t> voiceControls;
    std::vector<Transmission> transmissions;
    int tempoStarts = 0;
    int programChanges = 0;
    std::vector<int32_t> automatorChannels;
    std::vector<MidiOut> midiOut;
    std::vector<int32_t> mpeModes;
    int rebuilds = 0;
    // In request order, with repeats kept, so a parameter that asks twice appears twice.
    std::vector<dsp_patch_parameter_base*> queueTurns;
};

// One automation event as vst_Automation received it.
struct Delivered {
    int32_t id;
    float value;
    bool flag;
    bool flag2;
    int64_t time = 0;
};

class RecordingManager : public DspPatchManager {
public:
    // Takes over the engine; a caller that wants to inspect it must save a plain pointer first, as
    // Rig does.
    RecordingManager(ug_container* container, std::unique_ptr<FakeEngine> engine)
        : DspPatchManager(container, std::move(engine))
    {
    }
    void vst_Automation(ug_container* container, int64_t time, int32_t id, float value, bool flag, bool flag2) noexcept override
    {
        // Logged before the base class acts, so any further automation that handling sets off
        // through this override is listed after its cause.
        delivered.push_back({id, value, flag, flag2, time});
        DspPatchManager::vst_Automation(container, time, id, value, flag, flag2);
    }
    std::vector<Delivered> delivered;
};

// A manager for `container` whose "Parameter" elements are given as XML text (the children
// of "Parameters"), with setter plugs connected by parameter handle, then opened;
// `engine` points at the fake it runs against.
struct Rig {
    using Connections = std::vector<std::pair<int32_t, UPlug*>>;
    // With the defaults, the manager has no parameters and its container is polyphonic with handle
    // 7.
    explicit Rig(const std::string& parametersXml = "", const Connections& connections = {}, int32_t containerHandle = 7,
                 bool polyphonic = true);
    dsp_patch_parameter_base& param(int32_t handle);
    // The manager holds this member's address, so a Rig must not be moved once built. Being
    // declared before the manager, the token is also destroyed after it.
    ContainerToken container;
    // Not owned: the manager received the object, so this pointer must not be used once the
    // manager is gone.
    FakeEngine* engine = nullptr;
    std::unique_ptr<RecordingManager> manager;
};

// Adds the "Parameter" elements of the text to a manager; answers how many were created.
int addParameters(DspPatchManager& manager, const std::string& parametersXml);

std::string bytesOf(kx::foundation::RawView raw);
float floatOf(const dsp_patch_parameter_base& p, int32_t voice);
int32_t intOf(const dsp_patch_parameter_base& p, int32_t voice);

} // namespace patchmgr
