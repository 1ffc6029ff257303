#include "support/e2e_engine.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/CModuleFactory.h"
#include "engine/KestrixEvent.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "parameters/KxEngineModules.h"
#include "parameters/VoiceControlState.h"
#include "sdk/MpPins.h"
#include "sdk/mp_registration.h"

namespace e2e {

namespace {

// A gated sine: phase in cycles, advanced by the pitch's frequency each sample. The pitch is
// read at block start (a note's pitch is set before its voice starts). While the gate is
// open the level is 1; when it closes the level falls linearly to 0 over 10 ms, then the
// output stops streaming, so that a released voice falls silent and can be suspended.
class TestSine : public MpBase {
public:
    TestSine()
    {
        initializePin(0, pitch_);
        initializePin(1, output_);
        initializePin(2, gate_);
    }
    int32_t open() override
    {
        if (kxmp::IMpHost* host = getHost())
            host->getSampleRate(sampleRate_);
        releaseStep_ = sampleRate_ > 0.0f ? 100.0 / sampleRate_ : 1.0;
        setSubProcess(&TestSine::subProcessSilence);
        return MpBase::open();
    }
    // Silent until a gate opens: the base would start the output streaming.
    void onGraphStart() noexcept override
    {
        MpBase::onGraphStart();
        output_.setStreaming(open_);
    }
    void onSetPins() noexcept override
    {
        if (pitch_.isUpdated()) {
            const double hz = 440.0 * std::pow(2.0, static_cast<double>(pitch_.getValue()) - 5.0);
            increment_ = sampleRate_ > 0.0f ? hz / sampleRate_ : 0.0;
        }
        if (gate_.isUpdated()) {
            open_ = gate_.getValue() > 0.0f;
            if (open_) {
                setSubProcess(&TestSine::subProcess);
                output_.setStreaming(true);
            }
        }
    }
    void subProcess(int32_t bufferOffset, int32_t sampleFrames) noexcept
    {
        float* out = output_.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            level_ = open_ ? 1.0 : std::max(level_ - releaseStep_, 0.0);
            if (level_ <= 0.0) {
                std::fill(out + i, out + sampleFrames, 0.0f);
                output_.setStreaming(false, bufferOffset + i);
                setSubProcess(&TestSine::subProcessSilence);
                return;
            }
            out[i] = static_cast<float>(level_ * 0.5 * std::sin(2.0 * 3.14159265358979323846 * phase_));
            phase_ += increment_;
            phase_ -= std::floor(phase_);
        }
    }
    void subProcessSilence(int32_t bufferOffset, int32_t sampleFrames) noexcept
    {
        std::fill_n(output_.getBuffer() + bufferOffset, sampleFrames, 0.0f);
    }

private:
    FloatInPin pitch_;
    AudioOutPin output_;
    FloatInPin gate_;
    float sampleRate_ = 44100.0f;
    double increment_ = 0.0;
    double phase_ = 0.0;
    double level_ = 0.0;
    double releaseStep_ = 1.0;
    bool open_ = false;
};

constexpr const char* kTestSineXml = R"(<PluginList>
<Plugin id="KX Test Sine" name="Test Sine" category="Debug">
  <Audio>
    <Pin id="0" name="Pitch" direction="in" datatype="float" hostConnect="Voice/Pitch" isPolyphonic="true"/>
    <Pin id="1" name="Output" direction="out" datatype="float" rate="audio"/>
    <Pin id="2" name="Gate" direction="in" datatype="float" hostConnect="Voice/Gate" isPolyphonic="true"/>
  </Audio>
</Plugin>
</PluginList>)";

// Hands every MIDI message on its input to the patch manager that serves it, for the voices
// of the container that holds it: what a MIDI-to-CV module's redirect does, so that host
// notes allocate voices without that module. Like that module it is the container's cloned
// note source, which makes the container clone its voices and fade them with voice mutes.
class TestNoteRouter : public ug_base {
public:
    TestNoteRouter()
    {
        flags |= ugflag::kPolyphonicSource | ugflag::kCloned;
        SetSubProcess(&ug_base::process_sleep);
    }
    static ug_base* CreateObject() { return new TestNoteRouter; }
    ug_base* Create() override { return new TestNoteRouter; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    }
    int Open() override
    {
        state_.setContainer(dynamic_cast<ug_container*>(ParentContainer()), get_patch_manager());
        return ug_base::Open();
    }
    void HandleEvent(KestrixEvent* event) noexcept override
    {
        if (event->type() != EV_MIDI) {
            ug_base::HandleEvent(event);
            return;
        }
        IDspPatchManager* manager = get_patch_manager();
        const auto* data = static_cast<const uint8_t*>(event->data());
        if (manager && data)
            manager->OnMidi(&state_, event->timeStamp, data, event->size(), true);
    }

private:
    VoiceControlState state_;
};

} // namespace

void registerTestModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initialiseEngineModules();
        kxmp::Register<TestSine>::withXml(kTestSineXml);
        CModuleFactory::Instance().RegisterModule(new Module_Info(L"KX Test Note Router", L"KX Test Note Router", L"Test",
                                                                  nullptr, &TestNoteRouter::CreateObject, 0));
    });
}

std::string readData(const char* name)
{
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Processor::Processor(std::string patchText)
    : patch(std::move(patchText)),
      runtime([this](const char* name) { return std::string(name) == "dsp.kx.xml" ? patch : std::string(); }, L"/res", 0)
{
    registerTestModules();
    runtime.setMessageQues(this);
}

void Processor::process(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                        const std::vector<MidiEvent>& midi)
{
    KestrixRuntime::ProcessAccess access = runtime.lockForProcess();
    if (!access) {
        for (int c = 0; c < outputCount; ++c)
            std::fill_n(outputs[c], frames, 0.0f);
        return;
    }
    for (const MidiEvent& e : midi)
        access.master->MidiIn(e.offset, e.bytes.data(), static_cast<int>(e.bytes.size()));
    access.master->DoProcess(frames, inputs, outputs, inputCount, outputCount, 1, 1, 0);
}

std::vector<float> Processor::render(int frames, int block, const std::vector<MidiEvent>& midi)
{
    std::vector<float> out(static_cast<size_t>(frames)), left(static_cast<size_t>(block)), right(left.size());
    float* outs[] = {left.data(), right.data()};
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        std::vector<MidiEvent> now;
        for (const MidiEvent& e : midi)
            if (e.offset >= done && e.offset < done + n)
                now.push_back({e.offset - done, e.bytes});
        process(n, nullptr, outs, 0, 2, now);
        std::copy_n(left.begin(), n, out.begin() + done);
    }
    return out;
}

double zeroCrossingHz(const std::vector<float>& samples, size_t from, size_t to, double sampleRate)
{
    to = std::min(to, samples.size());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        const double a = samples[i - 1], b = samples[i];
        if (a < 0.0 && b >= 0.0) {
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

float peak(const std::vector<float>& samples, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        m = std::max(m, std::fabs(samples[i]));
    return m;
}

} // namespace e2e
