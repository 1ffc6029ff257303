#pragma once
// Fixtures for containers, polyphony and delay compensation: a patch manager that only
// knows which inputs its per-voice parameters drive, an audio master with a latency cap,
// stand-ins for the modules these passes insert ("KX Voice Mute", "VoiceMonitor", the two
// latency adjusters), and named probes so that graph dumps read like patches.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngineFixture.h"
#include "engine/IDspPatchManager.h"
#include "engine/IUgParameterSetter.h"
#include "engine/ug_container.h"

using namespace kx::parameters;

namespace fixture {

// Registers the stand-ins above (and the engine-core ones) once per process.
void registerPolyStandIns();

class FakePatchManager : public IDspPatchManager {
public:
    void InitializeAllParameters() override { ++initialised; }
    void OnMidi(VoiceControlState*, int64_t, const uint8_t*, int32_t, bool) override {}
    float InitializeVoiceParameters(ug_container*, int64_t, Voice*, bool) override { return 0.0f; }
    void SendInitialUpdates() override {}
    void OnUiMsg(int32_t, kx::foundation::my_input_stream&) override {}
    void vst_Automation(ug_container*, int64_t, int32_t, float, bool, bool) override {}
    void vst_Automation2(int64_t, int32_t, const void*, int32_t) override {}
    void setParameterNormalized(int64_t, int32_t, float) override {}
    void setPresetState(const std::string& xml, bool rebuilding) override { presetStates.emplace_back(xml, rebuilding); }
    void getPresetState(std::string&, bool) override {}
    dsp_patch_parameter_base* GetHostControl(int32_t, int32_t) override { return nullptr; }
    dsp_patch_parameter_base* createPatchParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* ConnectHostControl(kx::foundation::HostControls, UPlug*) override { return nullptr; }
    void ConnectHostControl2(kx::foundation::HostControls hostControl, UPlug* plug) override { hostControls.emplace_back(hostControl, plug); }
    dsp_patch_parameter_base* ConnectParameter(int32_t, UPlug*) override { return nullptr; }
    std::unique_ptr<FeedbackTrace> InitSetDownstream(ug_container* container) override;
    void setMidiChannel(int32_t channel) override { midiChannel = channel; }
    int32_t getMidiChannel() override { return midiChannel; }
    void setMidiCvVoiceControl() override {}
    void vst_setAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_container* Container() override { return nullptr; }
    void setupContainerHandles(ug_container*) override {}
    dsp_patch_parameter_base* GetParameter(int32_t, int32_t) override { return nullptr; }
    bool addParameterFromXml(int32_t persistenceId, TiXmlElement*) override;
    bool hostControlValue(int32_t hostControl, std::string& rawBytes) override;

    std::vector<UPlug*> perVoiceInputs;  // what the per-voice parameters drive
    std::map<int32_t, std::string> values;
    std::vector<std::pair<int, UPlug*>> hostControls;
    std::vector<int32_t> parameterTypes;  // persistence ids accepted, in order
    std::vector<std::pair<std::string, bool>> presetStates;
    int32_t midiChannel = -99;
    int initialised = 0;
};

// Keeps the last preset state set and gives it back; counts the reads (any thread).
class StoringPatchManager : public FakePatchManager {
public:
    void setPresetState(const std::string& xml, bool) override { state = xml; }
    void getPresetState(std::string& xml, bool) override
    {
        ++reads;
        xml = state;
    }
    std::string state;
    std::atomic<int> reads{0};
};

class LatencyMaster : public FakeAudioMaster {
public:
    explicit LatencyMaster(int cap) : FakeAudioMaster(16), cap(cap) {}
    int latencyCompensationMax() override { return cap; }
    std::map<int32_t, int32_t> GetModuleLatencies() override { return latencies; }
    int cap;
    std::map<int32_t, int32_t> latencies;
};

// A top container on a master, with helpers to add named probes and cables.
struct PolyGraph {
    explicit PolyGraph(FakeAudioMaster& master);
    ~PolyGraph();
    // A probe named `type`; inputs make it polyphonic when a per-voice signal arrives,
    // unless listed as linear.
    ProbeModule* probe(const wchar_t* type, std::initializer_list<std::pair<EDirection, kx::foundation::EPlugDataType>> plugs,
                       int32_t moduleFlags = 0, bool linearInputs = false);
    ug_base* registered(const wchar_t* id);
    void connect(ug_base* from, int fromPlug, ug_base* to, int toPlug);
    // Both post-build passes, as the top container runs them; false on a build error.
    bool build();
    // Every module of every voice, as the sort sees them.
    std::vector<ug_base*> modules() const;
    std::string dump() const;
    std::string dumpVoice(int voice) const;

    FakeAudioMaster& master;
    ug_container* container;
    FakePatchManager* patchManager;
};

// "KX Patch Automator" (module flag 0x2000) and "MIDI Automator Output": MIDI plugs 0-2
// ("MIDI In", "Hidden Output", "MIDI Out") and the channel they were given.
class StandInChannelModule : public ug_base, public IUgMidiChannelTarget {
public:
    explicit StandInChannelModule(int32_t moduleFlags) { flags |= moduleFlags; }
    ug_base* Create() override { return new StandInChannelModule(flags & ugflag::kAutomator); }
    void ListInterface2(std::vector<InterfaceObject*>& list) override;
    void setMidiChannel(int c) noexcept override { channel = c; }
    int channel = -100;
};

// Stand-in latency adjusters report what the pass told them.
struct AdjusterLog {
    static std::vector<std::pair<int, int>>& settings();  // (handle, samples or datatype)
};

} // namespace fixture
