#include "runtime_fixture.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <mutex>

#include <tinyxml.h>

#include "EngineFixture.h"
#include "engine/CModuleFactory.h"
#include "engine/EngineIoModules.h"
#include "engine/IModuleHostServices.h"
#include "engine/Module_Info.h"
#include "poly_fixture.h"

using namespace kx::foundation;

namespace runtime_fixture {

// One value for every latent module in the process, so a test that changes it should set it back.
// It is atomic because the test can write it while the audio thread reads it.
std::atomic<int> LatencyControl::next{0};

namespace {

// Host buffers are indexed from the host block start: a span at engine time t uses frame
// t - hostBlockStart.
class StandInVstOut : public ug_base, public IVstOutputModule {
public:
    StandInVstOut() { SetSubProcess(&StandInVstOut::run); }
    static ug_base* CreateObject() { return new StandInVstOut; }
    ug_base* Create() override { return new StandInVstOut; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"", L"", 0, L"", nullptr);
    }
    UPlug* addAudioPlug() override
    {
        auto* p = new UPlug(this, DR_IN, DT_FSAMPLE);
        AddPlug(p);
        return p;
    }
    UPlug* midiPlug() override { return plugAt(0); }
    // Plug 0 is the MIDI pin from ListInterface2, so host channel c belongs to plug c + 1, and a
    // module with three plugs has two audio channels. Audio plugs must therefore be added after
    // the listed pin.
    int audioPlugCount() const noexcept override { return static_cast<int>(plugs.size()) - 1; }
    void setIoBuffers(float* const* outputs, int count, int, int64_t hostStart) noexcept override
    {
        // Only the pointers are kept, so the host's buffers must stay valid until the block has
        // been rendered.
        outputs_ = outputs;
        count_ = count;
        hostStart_ = hostStart;
    }
    uint64_t updateSilenceFlags(int, int) noexcept override { return 0; }
    int latencySamples() const noexcept override { return std::max(cumulativeLatency, 0); }
    void startFade(bool) noexcept override {}
    void run(int offset, int frames) noexcept
    {
        // With a host block that starts at 1000, an engine block at 1016 and a span offset of 4,
        // this gives host frame 20. The plug buffer is still read from index 4, since it covers
        // just the engine block.
        const int64_t at = audioMaster->BlockStartClock() + offset - hostStart_;
        // Stops at the smaller of the two channel counts, so host channels beyond the audio plugs
        // are left unwritten. A plug without a buffer writes silence, and a null host channel is
        // skipped.
        for (int c = 0; c < count_ && c < audioPlugCount(); ++c) {
            const float* in = plugs[static_cast<size_t>(c) + 1]->GetSamplePtr();
            if (outputs_ && outputs_[c])
                for (int i = 0; i < frames; ++i)
                    outputs_[c][at + i] = in ? in[offset + i] : 0.0f;
        }
    }

private:
    float* const* outputs_ = nullptr;
    int count_ = 0;
    int64_t hostStart_ = 0;
};

class StandInVstIn : public ug_base, public IVstInputModule {
public:
    StandInVstIn() { SetSubProcess(&StandInVstIn::run); }
    static ug_base* CreateObject() { return new StandInVstIn; }
    ug_base* Create() override { return new StandInVstIn; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
    }
    UPlug* addAudioPlug() override
    {
        auto* p = new UPlug(this, DR_OUT, DT_FSAMPLE);
        AddPlug(p);
        return p;
    }
    UPlug* midiPlug() override { return plugAt(0); }
    int audioPlugCount() const noexcept override { return static_cast<int>(plugs.size()) - 1; }
    void setInputs(const float* const* inputs, int count, int, int, int64_t hostStart) noexcept override
    {
        inputs_ = inputs;
        count_ = count;
        hostStart_ = hostStart;
    }
    void setInputSilent(int, bool) noexcept override {}
    void run(int offset, int frames) noexcept
    {
        const int64_t at = audioMaster->BlockStartClock() + offset - hostStart_;
        for (int c = 0; c < audioPlugCount(); ++c) {
            float* out = plugs[static_cast<size_t>(c) + 1]->GetSamplePtr();
            if (!out)
                continue;
            // Plugs beyond the host's channels repeat the last one: with a mono input, plug
            // channel 1 reads index min(1, 0) = 0. Without any input the plugs get zeros.
            const float* in = inputs_ && count_ > 0 ? inputs_[std::min(c, count_ - 1)] : nullptr;
            for (int i = 0; i < frames; ++i)
                out[offset + i] = in ? in[at + i] : 0.0f;
        }
    }

private:
    const float* const* inputs_ = nullptr;
    int count_ = 0;
    int64_t hostStart_ = 0;
};

// A container I/O stub: its patch plugs are tied to the plugs of the container it sits in
// (cables to and from it are moved across the container boundary by the build).
class StandInIoMod : public ug_base {
public:
    StandInIoMod()
    {
        flags |= ugflag::kTiedPlugs;
        SetSubProcess(&ug_base::process_sleep);
    }
    ug_base* Create() override { return new StandInIoMod; }
    static ug_base* CreateObject() { return new StandInIoMod; }
};

// Audio in, audio out, delayed by the latency it reports: the sample at t leaves at
// t + latency. The latency it reports is LatencyControl::next (read each block).
class StandInLatent : public ug_base {
public:
    StandInLatent() { SetSubProcess(&StandInLatent::run); }
    ug_base* Create() override { return new StandInLatent; }
    static ug_base* CreateObject() { return new StandInLatent; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"In", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
    }
    void run(int offset, int frames) noexcept
    {
        // The latency is reported on each call of run, but the delay below comes from
        // getLatency(), so the audio follows the value held for this module and not the one just
        // asked for.
        if (IModuleHostServices* services = moduleHostServices(*this))
            services->SetModuleLatency(Handle(), LatencyControl::next.load());
        const float* in = plugs[0]->GetSamplePtr();
        float* out = plugs[1]->GetSamplePtr();
        // The ring holds 4096 samples, so a delay of 4095 is the longest that can be read before
        // the slot is overwritten.
        const int delay = std::clamp(getLatency(), 0, kMaxDelay - 1);
        for (int i = offset; i < offset + frames; ++i) {
            line_[static_cast<size_t>(write_)] = in ? in[i] : 0.0f;
            // The new sample is stored before this read, so a delay of 0 passes it straight
            // through. Adding kMaxDelay keeps the index from going negative: write position 2 with
            // delay 5 gives 4093.
            out[i] = line_[static_cast<size_t>((write_ - delay + kMaxDelay) % kMaxDelay)];
            write_ = (write_ + 1) % kMaxDelay;
        }
    }

private:
    static constexpr int kMaxDelay = 4096;
    std::array<float, kMaxDelay> line_{};
    int write_ = 0;
};

class StatePatchManager : public fixture::FakePatchManager {
public:
    // Replaces the recording done by the base class, so presetStates stays empty with this
    // manager.
    void setPresetState(const std::string& xml, bool) override { text = xml; }
    void getPresetState(std::string& xml, bool) override { xml = text; }
    // <Parameter HostControl="21" Value="4"/>: an int32 host-control value.
    bool addParameterFromXml(int32_t persistenceId, TiXmlElement* element) override
    {
        int hostControl = -1, value = 0;
        if (element && element->QueryIntAttribute("HostControl", &hostControl) == TIXML_SUCCESS &&
            element->QueryIntAttribute("Value", &value) == TIXML_SUCCESS)
            values[hostControl] = std::string(reinterpret_cast<const char*>(&value), sizeof value);
        return fixture::FakePatchManager::addParameterFromXml(persistenceId, element);
    }
    std::string text = "<Preset/>";
};

std::unique_ptr<IDspPatchManager> makeStateManager(ug_container*) { return std::make_unique<StatePatchManager>(); }

} // namespace

std::string readData(const char* name)
{
    // A file that cannot be opened gives an empty string and no error, so a mistyped name shows up
    // only later, as empty text.
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void registerIoStandIns()
{
    fixture::registerPolyStandIns();
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = CModuleFactory::Instance();
        registry.RegisterModule(new Module_Info(L"VST Output", L"VST Output", L"Test", nullptr, &StandInVstOut::CreateObject, 0));
        registry.RegisterModule(new Module_Info(L"VST Input", L"VST Input", L"Test", nullptr, &StandInVstIn::CreateObject, 0));
        registry.RegisterModule(new Module_Info(L"IO Mod", L"IO Mod", L"Test", nullptr, &StandInIoMod::CreateObject, 0));
        registry.RegisterModule(new Module_Info(L"Latent", L"Latent", L"Test", nullptr, &StandInLatent::CreateObject, 0));
    });
}

// The current factory is saved before the new one is set, so nested scopes work as long as they
// end in reverse order.
StatePatchManagerScope::StatePatchManagerScope() : previous_(patchManagerFactory()) { setPatchManagerFactory(&makeStateManager); }
StatePatchManagerScope::~StatePatchManagerScope() { setPatchManagerFactory(previous_); }

// The lambda reads patch each time the runtime asks, so a test may change the text and initialize
// again. It captures this, so the object must stay where it was built. In the class, runtime is
// declared after patch and the queues and is thus destroyed before them.
TestProcessor::TestProcessor(std::string patchText, int32_t latencyConstraint)
    : patch(std::move(patchText)),
      runtime([this](const char* name) { return std::string(name) == "dsp.kx.xml" ? patch : std::string(); }, L"/res",
              latencyConstraint)
{
    registerIoStandIns();
    runtime.setMessageQues(this);
}

void TestProcessor::process(int frames, const float* const* inputs, float* const* outputs, int channels)
{
    // The rebuild uses the defaults of initialize (44100 Hz, blocks of 1024, realtime), whatever
    // an earlier call passed. It is done before access to the runtime is taken for the block.
    if (runtime.restartPending())
        initialize();
    KestrixRuntime::ProcessAccess access = runtime.lockForProcess();
    // With no engine running, the caller still gets defined output: silence in each channel.
    if (!access) {
        for (int c = 0; c < channels; ++c)
            std::fill_n(outputs[c], frames, 0.0f);
        return;
    }
    access.master->DoProcess(frames, inputs, outputs, channels, channels, 1, 1, 0);
}

std::vector<std::pair<int32_t, int32_t>> TestProcessor::drainToController()
{
    struct Reader : interThreadQueUser {
        std::vector<std::pair<int32_t, int32_t>> frames;
        bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream&) override
        {
            // Keeps the handle and id only; where the payload matters, use runtime3::takeFrames.
            frames.emplace_back(handle, id);
            return true;
        }
    } reader;
    toController.pollMessage(&reader);
    return reader.frames;
}

} // namespace runtime_fixture
