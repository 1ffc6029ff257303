#pragma once
// Stand-ins for the patch automator, parameter setter and watcher tests: an audio master
// that also offers the runtime's queue services, a patch manager that records what the
// automator hands it, a plug-in shell for the real audio master, and two small modules
// whose float pin is bound to a patch parameter (one input, one output).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/IDspPatchManager.h"
#include "engine/IKxShellDsp.h"
#include "engine/ModuleLookup.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "foundation/interThreadQue.h"
#include "parameters/IPatchManagerContainer.h"
#include "support/feedback_fixture.h"

using namespace kx::parameters;

namespace kx::parameters {
class DspPatchManager;
}

namespace autorig {

// Registers the automation modules and the two test modules (once).
void registerModules();

// Gives `container` the master and a real patch manager read from "PatchManager" text, and
// makes it its own patch-manager container. Null when the text does not parse.
DspPatchManager* buildManager(ug_container& container, IKxAudioMaster& master, const char* patchManagerXml);

// A registered module built into the container's first voice and set up the way the engine
// sets up the modules it inserts; null when the id is unknown or of another class.
template <class T>
T* addModule(ug_container& container, const wchar_t* id)
{
    auto* module = dynamic_cast<T*>(buildModuleById(id));
    if (!module)
        return nullptr;
    module->setPatchManagerContainer(&container);
    container.AddUG(module);
    module->SetupWithoutCug();
    return module;
}

// A float parameter's value for a voice; -1 when it holds no float.
float floatValue(const dsp_patch_parameter_base& parameter, int voice);

// The feedback tests' master, with the services a patch manager reaches through it: queue
// turns are recorded and written into `toController` by flush().
class ServicesMaster : public fbfix::Master, public IPatchManagerServices {
public:
    ServicesMaster(int blockSize, float sampleRate) : fbfix::Master(blockSize, sampleRate) {}

    void requestAsyncRestart() noexcept override { ++restarts; }
    void requestQue(dsp_patch_parameter_base& parameter, bool) noexcept override { turns.push_back(&parameter); }
    kx::foundation::IWriteableQue* queueToController() noexcept override { return &toController; }
    int32_t largestQueuePayload() noexcept override { return 1 << 16; }
    int32_t pluginId() noexcept override { return 0x4b785031; }

    // Lets every parameter that asked for a turn write its "ppc".
    void flush();

    kx::foundation::interThreadQue toController{1 << 16};
    std::vector<dsp_patch_parameter_base*> turns;
    int restarts = 0;
};

// Everything the automator may hand its patch manager, recorded.
class RecordingManager : public IDspPatchManager {
public:
    struct Automation {
        int64_t time;
        int32_t id;
        std::string bytes;  // vst_Automation2: the raw value; vst_Automation: the float
        bool viaNormalised;
    };
    struct Midi {
        int64_t time;
        std::string bytes;
    };

    void InitializeAllParameters() override {}
    void OnMidi(VoiceControlState*, int64_t time, const uint8_t* data, int32_t size, bool) override
    {
        midi.push_back({time, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))});
    }
    float InitializeVoiceParameters(ug_container*, int64_t, Voice*, bool) override { return 0.0f; }
    void SendInitialUpdates() override { ++initialUpdates; }
    void OnUiMsg(int32_t, kx::foundation::my_input_stream&) override {}
    void vst_Automation(ug_container*, int64_t time, int32_t id, float value, bool, bool) override;
    void vst_Automation2(int64_t time, int32_t id, const void* data, int32_t size) override;
    void setParameterNormalized(int64_t, int32_t, float) override {}
    void setPresetState(const std::string&, bool) override {}
    void getPresetState(std::string&, bool) override {}
    dsp_patch_parameter_base* GetHostControl(int32_t, int32_t) override { return nullptr; }
    dsp_patch_parameter_base* createPatchParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* ConnectHostControl(kx::foundation::HostControls, UPlug*) override { return nullptr; }
    void ConnectHostControl2(kx::foundation::HostControls, UPlug*) override {}
    dsp_patch_parameter_base* ConnectParameter(int32_t, UPlug*) override { return nullptr; }
    std::unique_ptr<FeedbackTrace> InitSetDownstream(ug_container*) override;
    void setMidiChannel(int32_t) override {}
    int32_t getMidiChannel() override { return -1; }
    void setMidiCvVoiceControl() override {}
    void vst_setAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_container* Container() override { return nullptr; }
    void setupContainerHandles(ug_container*) override {}
    dsp_patch_parameter_base* GetParameter(int32_t, int32_t) override { return nullptr; }
    bool addParameterFromXml(int32_t, TiXmlElement*) override { return false; }
    bool hostControlValue(int32_t, std::string&) override { return false; }

    // The values sent under one automation id, as floats (int32 values converted).
    std::vector<float> floatsOf(int32_t id) const;
    std::vector<int64_t> timesOf(int32_t id) const;

    std::vector<Automation> automation;
    std::vector<Midi> midi;
    int initialUpdates = 0;
};

// The processor side of the real audio master: the queue from the controller is read when
// the master asks (the automator's tick); the queue towards it only collects.
class TestShell : public IKxShellDsp {
public:
    kx::foundation::IWriteableQue* MessageQueToGui() noexcept override { return &toController; }
    void ServiceDspRingBuffers() noexcept override;
    void ServiceDspWaiters2(int, int) noexcept override {}
    void RequestQue(QueClient*, bool) noexcept override {}
    void NeedTempo() noexcept override { ++tempoRequests; }
    std::wstring ResolveFilename(const std::wstring&, const std::wstring&) override { return {}; }
    std::wstring getDefaultPath(const std::wstring&) override { return {}; }
    void DoAsyncRestart() noexcept override {}
    void OnSaveStateDspStalled() override {}
    void OnFadeOutComplete() noexcept override {}
    void KxMessageBox(const std::wstring&, const std::wstring&, int) override {}
    ModuleLatencyMap& GetModuleLatencies() noexcept override { return latencies; }
    int RegisterIoModule(ISpecialIoModule*) override { return 0; }
    void Clear() override {}

    kx::foundation::interThreadQueUser* receiver = nullptr;
    kx::foundation::interThreadQue fromController{1 << 16};
    kx::foundation::interThreadQue toController{1 << 16};
    ModuleLatencyMap latencies;
    int services = 0;
    int tempoRequests = 0;
};

// "KX Test Param Probe": pin 0 "Value", a float input bound to parameter id 0; records
// every value that reaches it.
class ParamProbe : public ug_base {
public:
    struct Arrival {
        int64_t time;
        float value;
    };
    ug_base* Create() override { return new ParamProbe; }
    static ug_base* CreateObject() { return new ParamProbe; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override;

    float value = 0.0f;
    std::vector<Arrival> arrivals;  // reserved at open: no allocation while running
};

// "KX Test Param Emitter": pin 0 "Out", a float output bound to parameter id 0.
class ParamEmitter : public ug_base {
public:
    ug_base* Create() override { return new ParamEmitter; }
    static ug_base* CreateObject() { return new ParamEmitter; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override;
    void emit(int64_t time, float v) noexcept;

    float value = 0.0f;
};

} // namespace autorig
