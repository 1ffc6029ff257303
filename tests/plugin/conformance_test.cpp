// The host call sequences that VST3 conformance checking exercises, through the real bundle:
// repeated initialise and terminate, every legal order of activation and processing,
// set-ups at the common rates, varying and oversized blocks, blocks of no samples, silence
// flags, narrowed arrangements and malformed process data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/FixtureBundle.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Note-ons and note-offs on channel 0: (frame, key, on).
std::vector<kx::host::Scheduled> notesOnChannel0(std::initializer_list<std::tuple<int, int, bool>> notes)
{
    // The notes keep the order they are given in. The loops below walk the schedule forward only,
    // so callers must list them by rising frame.
    std::vector<kx::host::Scheduled> schedule;
    for (const auto& [frame, key, on] : notes) {
        kx::host::Scheduled s;
        s.frame = frame;
        s.event = on ? fixture::noteOn(0, key) : fixture::noteOff(0, key);
        schedule.push_back(s);
    }
    return schedule;
}

// Frequency from rising zero crossings over [from, to).
double measuredHz(const std::vector<float>& s, size_t from, size_t to, double rate)
{
    // Times the first and last rising crossing to a fraction of a sample and divides the whole
    // periods between them by that time.
    double first = -1, last = -1;
    int crossings = 0;
    // Begins one past "from" because each step also reads the sample before it.
    for (size_t i = from + 1; i < to && i < s.size(); ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            // A straight line between the two samples gives the crossing: -0.25 at 10 and 0.75 at
            // 11 give 10 + 0.25 = 10.25. The first sample is below 0 and the second is not, so the
            // divisor is never 0.
            const double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    // n crossings span n - 1 periods. With fewer than two there is no period to measure, and 0 is
    // returned instead of dividing by zero.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

TEST(Conformance, InitializeAndTerminateRepeated)
{
    std::string error;
    // Creating the instance has already initialised the component, so each round of the loop
    // starts with terminate.
    auto p = kx::host::PluginInstance::create(fixture::instrument(), error);
    ASSERT_TRUE(p) << error;
    HostApplication* host = &p->hostApplication();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p->component()->terminate(), kResultOk);
        EXPECT_EQ(p->component()->initialize(host), kResultOk);
        EXPECT_EQ(p->component()->getBusCount(kAudio, kOutput), 2) << "stereo pair and a mono remainder";
    }
    EXPECT_EQ(p->component()->initialize(host), kResultFalse) << "already initialised";
    // The refused second initialise must leave the component as it was, so it can still be set up
    // and play.
    p->setup(44100.0, 256);
    p->start();
    EXPECT_EQ(p->process(256), kResultOk);
}

TEST(Conformance, ActivationAndProcessingInEveryLegalOrder)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 128);
    ASSERT_TRUE(p);
    IComponent* c = p->component();
    IAudioProcessor* a = p->processor();
    // The instance arrives running, so it is stopped first and the sequences below start from an
    // inactive component.
    p->stop();
    EXPECT_EQ(a->setProcessing(true), kResultFalse) << "not active";
    // Each round switches processing off and on within one activation, then activates once more
    // without processing at all. Three rounds show that nothing left by one round disturbs the
    // next.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c->setActive(true), kResultOk);
        EXPECT_EQ(a->setProcessing(true), kResultOk);
        EXPECT_EQ(p->process(128), kResultOk);
        EXPECT_EQ(a->setProcessing(false), kResultOk);
        EXPECT_EQ(a->setProcessing(true), kResultOk);
        EXPECT_EQ(p->process(128), kResultOk);
        EXPECT_EQ(a->setProcessing(false), kResultOk);
        EXPECT_EQ(c->setActive(false), kResultOk);
        EXPECT_EQ(c->setActive(true), kResultOk);
        EXPECT_EQ(c->setActive(false), kResultOk);
    }
    // This set-up is valid in itself, so the refusal below can only be due to the active state.
    ProcessSetup setup{kRealtime, kSample32, 128, 48000.0};
    EXPECT_EQ(c->setActive(true), kResultOk);
    EXPECT_EQ(a->setupProcessing(setup), kResultFalse) << "set-up while active";
    EXPECT_EQ(c->setActive(false), kResultOk);
    // Each of these differs from the valid set-up in one field: sample size, block length, then
    // rate twice. NaN needs its own case because comparisons such as rate <= 0 are false for it.
    for (ProcessSetup bad : {ProcessSetup{kRealtime, kSample64, 128, 48000.0}, ProcessSetup{kRealtime, kSample32, 0, 48000.0},
                             ProcessSetup{kRealtime, kSample32, 128, 0.0}, ProcessSetup{kRealtime, kSample32, 128, std::nan("")}})
        EXPECT_EQ(a->setupProcessing(bad), kResultFalse);
    EXPECT_EQ(a->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(a->canProcessSampleSize(kSample32), kResultTrue);
}

TEST(Conformance, EachSampleRatePlaysAtPitch)
{
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        std::string error;
        auto p = kx::host::PluginInstance::create(fixture::instrument(), error);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->setup(rate, 512), kResultOk);
        ASSERT_EQ(p->start(), kResultOk);
        kx::host::Scheduled on;
        // MIDI key 69 is the A at 440 Hz, the pitch expected at the end whatever the rate.
        on.event = fixture::noteOn(0, 69);
        // A quarter of a second holds about 110 periods at each rate; 22050 / 4 is cut down to
        // 5512 frames.
        const int frames = static_cast<int>(rate / 4);
        kx::host::RenderSettings settings;
        settings.sampleRate = rate;
        settings.frames = frames;
        settings.channels = 1;
        kx::host::WavData wav;
        ASSERT_TRUE(kx::host::render(*p, {on}, settings, wav, nullptr, error));
        // Measuring from frame 100 leaves out the start of the note.
        EXPECT_NEAR(measuredHz(wav.samples, 100, static_cast<size_t>(frames), rate), 440.0, 0.5);
    }
}

TEST(Conformance, VaryingAndOversizedBlocksRenderTheSameAsFixedOnes)
{
    constexpr int kFrames = 6000;
    // The notes fall inside blocks, not on their edges: 1337 is frame 57 of the 21st block of 64.
    // An event moved to a block boundary would therefore change the output.
    const std::vector<kx::host::Scheduled> schedule = notesOnChannel0({{13, 60, true}, {1337, 67, true}, {2900, 60, false}, {4100, 72, true}});
    auto fixed = fixture::running(fixture::instrument(), 48000.0, 512);
    ASSERT_TRUE(fixed);
    const std::vector<float> reference = fixture::renderChannel(*fixed, kFrames, 64, schedule);

    // Blocks of 1 to the maximum (512), a different size every call, from a seeded generator;
    // then blocks of 1500 on an instance prepared for 512, which runs them in pieces.
    auto varying = fixture::running(fixture::instrument(), 48000.0, 512);
    ASSERT_TRUE(varying);
    std::vector<float> out(kFrames);
    uint32_t seed = 12345;
    size_t next = 0;
    for (int at = 0; at < kFrames;) {
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits avoids the weakest part of this kind of generator and keeps the
        // number positive as an int. The first seed gives 87628868, shifted 342300, whose
        // remainder by 512 is 284, so the first block has 285 frames. The last block is cut to
        // what is left.
        const int n = std::min<int>(1 + static_cast<int>(seed >> 8) % 512, kFrames - at);
        kx::host::EventList events;
        // "next" is kept from block to block, so each event is sent once, in the block that holds
        // its frame.
        for (; next < schedule.size() && schedule[next].frame < at + n; ++next) {
            Event e = schedule[next].event;
            // Schedules count from the start of the render, events from the start of their block.
            e.sampleOffset = static_cast<int32>(schedule[next].frame - at);
            events.addEvent(e);
        }
        ASSERT_EQ(varying->process(n, &events), kResultOk);
        std::copy_n(varying->output(0), n, out.begin() + at);
        at += n;
    }
    // Compared without tolerance: the block sizes may not change a single sample.
    EXPECT_EQ(out, reference);

    auto oversized = fixture::running(fixture::instrument(), 48000.0, 512);
    ASSERT_TRUE(oversized);
    // Buffers of the host's own for the longer blocks.
    std::vector<std::vector<float>> channels(3, std::vector<float>(1500));
    std::vector<float*> pointers{channels[0].data(), channels[1].data(), channels[2].data()};
    AudioBusBuffers busses[2]{};
    busses[0].numChannels = 2;
    busses[0].channelBuffers32 = pointers.data();
    busses[1].numChannels = 1;
    busses[1].channelBuffers32 = pointers.data() + 2;
    ProcessData& data = oversized->processData();
    std::vector<float> long_(kFrames);
    next = 0;
    // 6000 is four blocks of 1500 exactly, so copying 1500 samples each time stays inside the
    // output. Another kFrames must remain a multiple of 1500.
    for (int at = 0; at < kFrames; at += 1500) {
        kx::host::EventList events;
        for (; next < schedule.size() && schedule[next].frame < at + 1500; ++next) {
            Event e = schedule[next].event;
            // The note-off at 2900 falls in the second block at offset 1400, far past the prepared
            // 512 frames, so it has to be carried into a later piece.
            e.sampleOffset = static_cast<int32>(schedule[next].frame - at);
            events.addEvent(e);
        }
        data.numSamples = 1500;
        data.numOutputs = 2;
        data.outputs = busses;
        data.numInputs = 0;
        data.inputs = nullptr;
        data.inputEvents = &events;
        data.inputParameterChanges = nullptr;
        data.outputEvents = nullptr;
        // Goes to the processor directly, with the host's own buffers in place of the instance's.
        ASSERT_EQ(oversized->processor()->process(data), kResultOk);
        std::copy_n(channels[0].data(), 1500, long_.begin() + at);
    }
    EXPECT_EQ(long_, reference);
}

TEST(Conformance, AnEngineOpenedAtTheHostsSetUpActsAsOneBuiltForIt)
{
    // Initialising builds the engine for the default set-up without opening it; activation
    // moves it to the host's set-up where its build allows, else builds it again. Either
    // way it must be the engine an instance rebuilt for that set-up (after running at
    // another) has: the same busses, latency and state before and after playing, the same
    // output sample for sample.
    const std::vector<kx::host::Scheduled> schedule = notesOnChannel0({{0, 69, true}, {700, 76, true}, {2500, 69, false}, {3100, 96, true}});
    struct SetUp {
        double rate;
        int maxBlock;
    };
    const SetUp setUps[] = {{44100.0, 1024}, {48000.0, 64}, {96000.0, 32}, {48000.0, 130}};
    for (kx::host::PluginModule* module : {&fixture::instrument(), fixture::demo()}) {
        ASSERT_TRUE(module);
        for (const SetUp& u : setUps) {
            SCOPED_TRACE(::testing::Message() << module->libraryPath() << " at " << u.rate << " Hz, blocks up to " << u.maxBlock);
            std::string error;
            auto moved = kx::host::PluginInstance::create(*module, error);
            ASSERT_TRUE(moved) << error;
            // The first set-up uses a rate that differs from the one tested: 48000 for 44100 and
            // 44100 for the others. Changing to the tested set-up is therefore always a real
            // change of rate.
            auto rebuilt = fixture::running(*module, u.rate == 44100.0 ? 48000.0 : 44100.0, 256);
            ASSERT_TRUE(rebuilt);
            rebuilt->stop();
            // The state while inactive is read from the engine itself (built, or opened).
            auto expectSameState = [&] {
                std::string movedState, rebuiltState;
                ASSERT_TRUE(moved->getState(movedState));
                ASSERT_TRUE(rebuilt->getState(rebuiltState));
                EXPECT_EQ(movedState, rebuiltState);
            };
            // Both are inactive here, and the first has not yet been given the host's set-up.
            expectSameState();
            for (auto* p : {moved.get(), rebuilt.get()}) {
                ASSERT_EQ(p->setup(u.rate, u.maxBlock), kResultOk);
                ASSERT_EQ(p->start(), kResultOk);
            }
            EXPECT_EQ(moved->processor()->getLatencySamples(), rebuilt->processor()->getLatencySamples());
            EXPECT_EQ(moved->outputChannels(), rebuilt->outputChannels());
            // Blocks stay within the set-up and at most 512: the four set-ups render in blocks of
            // 512, 64, 32 and 130.
            const int block = std::min(u.maxBlock, 512);
            EXPECT_EQ(fixture::renderChannel(*moved, 4000, block, schedule), fixture::renderChannel(*rebuilt, 4000, block, schedule));
            moved->stop();
            rebuilt->stop();
            // Compared again once both have played the same notes and stopped, so a difference
            // that playing leaves in the state shows too.
            expectSameState();
        }
    }
}

TEST(Conformance, ABlockOfNoSamplesStillAppliesItsParameterChanges)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 64);
    ASSERT_TRUE(p);
    kx::host::ParameterChanges changes;
    // Offset 30 lies outside a block of no samples, yet the value must be taken. Output 1 carries
    // parameter 0, so the first sample of the next block already has to show 0.125.
    changes.add(0, 30, 0.125);
    ASSERT_EQ(p->process(0, nullptr, &changes), kResultOk);
    ASSERT_EQ(p->process(64), kResultOk);
    EXPECT_FLOAT_EQ(p->output(1)[0], 0.125f);
}

TEST(Conformance, SilenceFlagsOutAndNarrowedArrangements)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 64);
    ASSERT_TRUE(p);
    // Lets 256 frames pass without a note before the flags are read.
    for (int i = 0; i < 4; ++i)
        p->process(64);
    EXPECT_EQ(p->outputBusses()[0].silenceFlags & 1u, 1u) << "no note plays";
    // The stereo bus owns bits 0 and 1; shifting them out must leave nothing.
    EXPECT_EQ(p->outputBusses()[0].silenceFlags >> 2, 0u) << "a bit for each channel of the bus only";
    kx::host::EventList events;
    Event on = fixture::noteOn(0, 69);
    events.addEvent(on);
    p->process(64, &events);
    // The flags describe the latest block, so they are read after a block in which the note was
    // already sounding from before.
    p->process(64);
    EXPECT_EQ(p->outputBusses()[0].silenceFlags & 1u, 0u) << "the sine sounds on the left";

    // The stereo bus narrowed to mono, the mono one kept; widening is refused.
    p->stop();
    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
    // The plug-in has a stereo and a mono bus. "wide" would make the mono one stereo and "three"
    // names a bus that does not exist; only "narrow" asks for no more than there is.
    SpeakerArrangement narrow[] = {mono, mono}, wide[] = {stereo, stereo}, three[] = {stereo, mono, mono};
    EXPECT_EQ(p->processor()->setBusArrangements(nullptr, 0, wide, 2), kResultFalse);
    EXPECT_EQ(p->processor()->setBusArrangements(nullptr, 0, three, 3), kResultFalse);
    SpeakerArrangement in = stereo;
    EXPECT_EQ(p->processor()->setBusArrangements(&in, 1, narrow, 2), kResultFalse) << "no input bus";
    EXPECT_EQ(p->processor()->setBusArrangements(nullptr, 0, narrow, 2), kResultTrue);
    // The set-up is repeated after the change of arrangement, and the channel count then drops
    // from 3 to 2, one for each bus.
    ASSERT_EQ(p->setup(48000.0, 64), kResultOk);
    ASSERT_EQ(p->outputChannels(), 2);
    p->start();
    kx::host::EventList again;
    again.addEvent(on);
    p->process(64, &again);
    EXPECT_EQ(p->process(64), kResultOk);
    EXPECT_NE(p->output(0)[63], 0.0f) << "engine output 0 on the narrowed bus, not overwritten by output 2";
}

// The same events and changes go in with every call while the output side takes each broken shape
// in turn. Calls with nowhere to write must still succeed.
TEST(Conformance, MalformedProcessDataNeverReachesTheEngineUnchecked)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 64);
    ASSERT_TRUE(p);
    IAudioProcessor* a = p->processor();
    kx::host::EventList events;
    Event on = fixture::noteOn(500, 69);  // past the block: clamped into it
    events.addEvent(on);
    kx::host::ParameterChanges changes;
    changes.add(0, -7, 3.0);     // offset and value out of range: clamped
    changes.add(1, 9999, -2.0);

    ProcessData data;
    data.numSamples = 64;
    data.symbolicSampleSize = kSample32;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    // No busses at all, then busses with null channel pointers, then zero channels.
    data.numOutputs = 2;
    data.outputs = nullptr;
    EXPECT_EQ(a->process(data), kResultOk);
    AudioBusBuffers busses[2]{};
    busses[0].numChannels = 2;
    busses[0].channelBuffers32 = nullptr;
    busses[1].numChannels = 0;
    data.outputs = busses;
    EXPECT_EQ(a->process(data), kResultOk);
    // Here the array of channels exists but its entries are null, a separate case from the missing
    // array above.
    float* nulls[2] = {nullptr, nullptr};
    busses[0].channelBuffers32 = nulls;
    EXPECT_EQ(a->process(data), kResultOk);
    // A sample size the processor does not support is refused outright, unlike the missing
    // buffers.
    data.symbolicSampleSize = kSample64;
    EXPECT_EQ(a->process(data), kResultFalse);

    // A normal block with no changes of its own: outputs 1 and 2 show parameters 0 and 1 as the
    // calls above left them, so the changes were taken although there was no buffer to write to.
    ASSERT_EQ(p->process(64), kResultOk);
    EXPECT_FLOAT_EQ(p->output(1)[0], 1.0f) << "value clamped to 1";
    EXPECT_FLOAT_EQ(p->output(2)[0], 0.0f) << "value clamped to 0";
}

} // namespace
