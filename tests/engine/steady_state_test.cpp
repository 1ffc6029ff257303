// A small graph runs block after block: audio through an inserted adder, values and texts as
// events, defaults from the setter. After the first blocks nothing is allocated.
#include <gtest/gtest.h>

#include <string>

#include "engine/SortOrder.h"
#include "common/AllocationCounter.h"
#include "support/EngineFixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::FakeContainer;

namespace {

// Writes a sawtooth of eight steps of `step` and, once per internal block, sends a float and
// a text (too long to travel inline) three samples into the block.
class Ramp : public ug_base {
public:
    explicit Ramp(float step) : step_(step)
    {
        // The order fixes the indices used in run() and by the test: 0 audio, 1 float, 2 text.
        AddPlug(new UPlug(this, DR_OUT, DT_FSAMPLE));
        AddPlug(new UPlug(this, DR_OUT, DT_FLOAT));
        AddPlug(new UPlug(this, DR_OUT, DT_TEXT));
        SetSubProcess(&Ramp::run);
    }
    ug_base* Create() override { return new Ramp(step_); }
    // Depends on the clock alone, so the test can recompute any sample however the blocks were
    // split. With step 0.25, clock 11 gives 11 % 8 = 3 and so 0.75.
    static float value(int64_t clock, float step) { return static_cast<float>(clock % 8) * step; }
    void run(int offset, int frames) noexcept
    {
        float* out = plugs[0]->GetSamplePtr();
        // sampleClock already stands at the first frame of this span, so only i is added to it;
        // the buffer index counts from the block's start and needs offset as well.
        for (int i = 0; i < frames; ++i)
            out[offset + i] = value(sampleClock + i, step_);
        // A block cut into pieces calls run() several times, but just one piece starts at offset
        // 0, which keeps it to one send per block. When that piece is shorter than four frames,
        // the events fall due in a later one.
        if (offset == 0) {
            const float v = static_cast<float>(sampleClock);
            plugs[1]->Transmit(sampleClock + 3, sizeof v, &v);
            static const wchar_t kText[] = L"block";
            // The size is in bytes and leaves out the terminator: five characters.
            plugs[2]->Transmit(sampleClock + 3, static_cast<int>(sizeof(kText) - sizeof(wchar_t)), kText);
        }
    }

private:
    float step_;
};

class Sink : public ug_base {
public:
    Sink()
    {
        auto add = [this](EDirection d, EPlugDataType t, void* var) {
            auto* p = new UPlug(this, d, t);
            p->ioVariable = var;
            AddPlug(p);
        };
        // Plug order again fixes the indices. A plug with a variable has its value stored there
        // before onSetPin runs; the audio plug has none and is read from its buffer.
        add(DR_IN, DT_FSAMPLE, nullptr);
        add(DR_IN, DT_FLOAT, &value);
        add(DR_IN, DT_TEXT, &text);
        add(DR_IN, DT_FLOAT, &gain);
        // Room taken ahead, so that storing the text needs no allocation during the counted run.
        text.reserve(32);
        SetSubProcess(&Sink::run);
    }
    ug_base* Create() override { return new Sink; }
    // Values are counted on arrival, texts only when their content is right, so equal totals at
    // the end mean that no text was lost or damaged.
    void onSetPin(int64_t, UPlug* plug, state_type) noexcept override
    {
        if (plug->pinIndex == 1)
            ++values;
        if (plug->pinIndex == 2 && text == L"block")
            ++texts;
    }
    void run(int offset, int frames) noexcept
    {
        const float* in = plugs[0]->GetSamplePtr();
        for (int i = 0; i < frames; ++i)
            sum += static_cast<double>(in[offset + i]) * gain;
        samples += frames;
    }

    float value = 0;
    float gain = 0;
    std::wstring text;
    double sum = 0;
    int64_t samples = 0;
    int values = 0;
    int texts = 0;
};

TEST(SteadyState, NoAllocationPerBlockAndTheAudioAddsUp)
{
    fixture::registerStandIns();
    FakeAudioMaster master{16};
    FakeContainer container{&master};
    auto* a = container.add(new Ramp(0.125f));
    auto* b = container.add(new Ramp(0.25f));
    auto* sink = container.add(new Sink);
    for (ug_base* m : {static_cast<ug_base*>(a), static_cast<ug_base*>(b), static_cast<ug_base*>(sink)})
        m->SetupDynamicPlugs();
    a->connect(a->plugAt(0), sink->plugAt(0));
    b->connect(b->plugAt(0), sink->plugAt(0));  // inserts "Float Adder2"
    a->connect(a->plugAt(1), sink->plugAt(1));
    a->connect(a->plugAt(2), sink->plugAt(2));
    sink->plugAt(3)->SetDefault("2");
    // Sorting comes after all wiring and defaults, which can add modules to the container, and
    // before open, which lays out buffers and the active list by sort number.
    int counter = -1;
    ASSERT_EQ(SortOrderSetup3(container.modules(), counter), nullptr);
    master.open(container.modules());

    master.run(64);  // first blocks: events, payload blocks and defaults settle
    EXPECT_EQ(sink->gain, 2.0f);
    const int grown = master.eventPool().growthCount();
    const size_t before = alloc_counter::count();
    // One round is 236 frames, not a multiple of 16, so block boundaries fall at shifting places
    // in the host blocks. Forty rounds and the first 64 frames make 9504, exactly 594 internal
    // blocks, so the last block's events have arrived too.
    const int hostBlocks[] = {7, 16, 33, 100, 1, 64, 15};
    int64_t frames = 64;
    {
        // Allocations are counted only while this scope lives; it closes before the checks, which
        // may allocate themselves.
        alloc_counter::AudioThreadScope audio;
        for (int round = 0; round < 40; ++round)
            for (int n : hostBlocks) {
                master.run(n);
                frames += n;
            }
    }
    EXPECT_EQ(alloc_counter::count() - before, 0u);
    EXPECT_EQ(master.eventPool().growthCount(), grown);

    // The adder's output, summed by the sink, against the sawtooths computed here.
    double expected = 0;
    // The samples are multiples of 1/8 and the gain is 2, so the sums are exact in a double and
    // can be compared for equality.
    for (int64_t t = 0; t < frames; ++t)
        expected += 2.0 * (static_cast<double>(Ramp::value(t, 0.125f)) + Ramp::value(t, 0.25f));
    EXPECT_EQ(sink->samples, frames);
    EXPECT_EQ(sink->sum, expected);
    EXPECT_EQ(sink->values, static_cast<int>(frames / 16));
    EXPECT_EQ(sink->texts, sink->values);
    // The last float sent is the start clock of the last block: 593 * 16 = 9488.
    EXPECT_EQ(sink->value, static_cast<float>((frames / 16 - 1) * 16));
    EXPECT_LT(master.eventPool().eventsInUse(), 8);
}

// Control for the test above: a count of zero proves something only if the counter does notice an
// allocation.
TEST(SteadyState, TheCounterSeesAllocations)
{
    const size_t before = alloc_counter::count();
    {
        // Calls the operators directly, since a compiler may remove a matching new and delete
        // expression altogether. The release is not counted, hence the expected 1.
        alloc_counter::AudioThreadScope audio;
        ::operator delete(::operator new(8));
    }
    ::operator delete(::operator new(8));  // outside the scope: not counted
    EXPECT_EQ(alloc_counter::count() - before, 1u);
}

} // namespace
