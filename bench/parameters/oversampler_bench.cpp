// Cost per outer sample of an oversampled container: the oversampler's inner block loop,
// both stages (sinc upsampler, default elliptic IIR decimator) and the inner modules.
// "empty": one audio input passed straight to one output; "16 voices": sixteen sine
// modules inside, summed by the output stage's input adder chain.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "engine/KestrixEventPool.h"
#include "engine/ug_container.h"
#include "parameters/StructuralModules.h"
#include "parameters/ug_oversampler.h"
#include "parameters/ug_oversampler_io.h"

using namespace kx::engine;
using namespace kx::foundation;
using namespace kx::parameters;

namespace {

constexpr int kBlock = 128;

// Just enough outer master: the pool, pin buffers and handles.
class BenchMaster final : public IKxAudioMaster {
public:
    float SampleRate() override { return 48000.0f; }
    int BlockSize() override { return kBlock; }
    int64_t SampleClock() override { return 0; }
    int getBlockPosition() override { return 0; }
    int64_t NextGlobalStartClock() override { return 0; }
    int64_t BlockStartClock() override { return 0; }
    int latencyCompensationMax() override { return 0; }
    bool SilenceOptimisation() override { return false; }
    // Sleeping and waking are ignored here, so modules registered with this master are never taken
    // out of a run list.
    void InsertBlockDev(EventProcessor*) override {}
    void SuspendModule(EventProcessor*) override {}
    void Wake(EventProcessor*) override {}
    void RegisterDspMsgHandle(dsp_msg_target* t, int h) override { t->SetHandle(h); }
    void UnRegisterDspMsgHandle(int) override {}
    // Temporary handles count down from -20, so each target gets a different negative number.
    void AssignTemporaryHandle(dsp_msg_target* t) override { t->SetHandle(next_--); }
    dsp_msg_target* HandleToObject(int) override { return nullptr; }
    KestrixEventPool& eventPool() override { return pool_; }
    // Pins are only collected here, in order of registration; they get their memory later, in
    // assignBuffers.
    void RegisterPin(UPlug* p) override { pins_.push_back(p); }
    void UnRegisterPin(UPlug*) override {}
    void RegisterConstantPin(UPlug* p, float) override { pins_.push_back(p); }
    void RegisterConstantPin(UPlug* p, const char*) override { pins_.push_back(p); }
    float getConstantPinVal(UPlug*) override { return 0.0f; }
    void ugmessage(const std::wstring&, int) override {}

    // Gives each registered pin its own 128-sample slice of one array; pin 2 starts at sample 256.
    // Call it once all pins are registered: a later pin would get no slice, and a second call
    // after more registrations could move the array under pointers already handed out.
    void assignBuffers()
    {
        buffers_.assign(pins_.size() * kBlock, 0.0f);
        for (size_t i = 0; i < pins_.size(); ++i) pins_[i]->AssignBuffer(buffers_.data() + i * kBlock);
    }

private:
    KestrixEventPool pool_;
    std::vector<UPlug*> pins_;
    std::vector<float> buffers_;
    int next_ = -20;
};

// A sine at a fixed frequency into its audio output, or (with an input) a copy of the input.
class Voice final : public ug_base {
public:
    // The second argument is used as the phase step in radians per sample, despite its name.
    Voice(bool withInput, double cycles) : step_(cycles), hasInput_(withInput) { SetSubProcess(&Voice::process); }
    // The clone takes the settings but not the phase, so it starts from zero.
    ug_base* Create() override { return new Voice(hasInput_, step_); }
    void process(int offset, int frames) noexcept
    {
        // The output is the last pin in both forms: plugs[1] when there is an input, plugs[0] when
        // there is none.
        float* out = plugs.back()->GetSamplePtr() + offset;
        if (hasInput_) {
            const float* in = plugs[0]->GetSamplePtr() + offset;
            for (int i = 0; i < frames; ++i) out[i] = in[i];
            return;
        }
        for (int i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(std::sin(phase_));
            // The phase lives in the object, so the sine continues unbroken when a block is
            // processed in several pieces.
            phase_ += step_;
        }
    }

private:
    double phase_ = 0.0, step_;
    bool hasInput_;
};

void BM_Oversampler(benchmark::State& state)
{
    linkStructuralModules();  // the adder that sums the voices
    const int factor = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    BenchMaster master;
    auto inner = std::make_unique<ug_container>();
    // Kept because the unique_ptr is moved into the oversampler below, while the graph is still
    // built through this pointer.
    ug_container* container = inner.get();
    for (int i = 0; i < 3; ++i) container->AddPlug(new UPlug(container, DR_IN, DT_FLOAT));
    auto* cIn = new UPlug(container, DR_IN, DT_FSAMPLE);
    container->AddPlug(cIn);
    auto* cOut = new UPlug(container, DR_OUT, DT_FSAMPLE);
    container->AddPlug(cOut);

    auto oversampler = std::make_unique<ug_oversampler>();
    oversampler->setMasters(&master, std::move(inner));
    oversampler->Setup1(factor, 7, false);
    // The proxies stand for the two audio pins, cIn and cOut; the three float pins added before
    // them are not counted. Inside the container the input proxy acts as a source and the output
    // proxy as a destination.
    UPlug* inProxy = oversampler->proxyOf(0);
    UPlug* outProxy = oversampler->proxyOf(1);
    std::vector<ug_base*> modules;
    auto add = [&](Voice* v, bool withInput) {
        container->AddUG(v);
        // Inner modules answer to the oversampler rather than to BenchMaster, which serves the
        // outer level.
        v->audioMaster = oversampler.get();
        if (withInput) {
            auto* in = new UPlug(v, DR_IN, DT_FSAMPLE);
            v->AddPlug(in);
            in->CreateBuffer();
        }
        auto* out = new UPlug(v, DR_OUT, DT_FSAMPLE);
        v->AddPlug(out);
        out->CreateBuffer();
        modules.push_back(v);
    };
    if (voices == 0) {
        add(new Voice(true, 0.0), true);
        modules[0]->connect(inProxy, modules[0]->plugs[0]);
        modules[0]->connect(modules[0]->plugs[1], outProxy);
    } else {
        for (int v = 0; v < voices; ++v) {
            // Steps run from 0.01 for voice 0 to 0.025 for voice 15, so no two voices produce the
            // same signal.
            add(new Voice(false, 0.01 + 0.001 * v), false);
            modules.back()->connect(modules.back()->plugs[0], outProxy);
        }
    }
    int counter = 0;
    // Sorting needs the finished connections, so it follows the wiring. A true result means no
    // valid order exists, and the run ends before anything is opened.
    if (container->SortOrderSetup3(counter)) {
        state.SkipWithError("inner graph has a loop");
        return;
    }
    // Buffers must be in place before Open and the first DoProcess, since processing reads and
    // writes through the pins' pointers.
    master.assignBuffers();
    oversampler->Open();
    oversampler->DoProcess(0, kBlock);  // graph start
    for (auto _ : state) {
        oversampler->DoProcess(0, kBlock);
        // The output is reached only through pin pointers; this makes the compiler treat the
        // written samples as observed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // An inverted rate is time divided by count: 1,000 iterations cover 128,000 outer samples, and
    // if they took 0.128 s the counter would be one microsecond. Inner samples are not counted, so
    // the figure includes the extra work of a higher factor.
    state.counters["ns/outer sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    oversampler->Close();
}

BENCHMARK(BM_Oversampler)->ArgNames({"factor", "voices"})->ArgsProduct({{2, 4, 8, 16}, {0, 16}});

} // namespace
