// Host audio and MIDI input and output: sample-exact copies across host block sizes,
// channels the host lacks, zero-channel hosts, the 50 ms fade-out and its reports, silence
// flags, and patch MIDI collected for the host.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/CModuleFactory.h"
#include "common/AllocationCounter.h"
#include "parameters/ug_vst_in.h"
#include "parameters/ug_vst_out.h"
#include "support/hostio_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;

using hostio::Rig;

namespace {

// VST Input -> VST Output with `channels` audio plugs each, wired plug to plug.
struct Passthrough {
    // Wires the plugs in pairs and opens the rig last, once all cables are in place. If a module
    // is missing or of the wrong type the rig stays unopened, so a test has to assert `in` and
    // `out` before it uses them.
    Passthrough(int channels, int blockSize = 64, float sampleRate = 48000.0f) : rig(blockSize, sampleRate)
    {
        in = dynamic_cast<ug_vst_in*>(rig.addEngineModule(L"VST Input"));
        out = dynamic_cast<ug_vst_out*>(rig.addEngineModule(L"VST Output"));
        if (!in || !out)
            return;
        for (int c = 0; c < channels; ++c)
            rig.connect(in->addAudioPlug(), out->addAudioPlug());
        rig.open();
    }
    // One host block: the buffers are indexed from the block's start.
    void hostBlock(const float* const* inputs, int inCount, float* const* outputs, int outCount, int frames, int stride = 1)
    {
        // The clock is read before the run moves it. Passing it as the start makes the sample at
        // that clock time index 0 of the host's buffers, so each block can bring fresh buffers or
        // use the same ones again.
        const int64_t start = rig.master.SampleClock();
        in->setInputs(inputs, inCount, stride, 0, start);
        out->setIoBuffers(outputs, outCount, stride, start);
        rig.master.run(frames);
    }
    Rig rig;
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;
};

} // namespace

TEST(HostIo, ModulesRegisterWithTheirPins)
{
    Passthrough p(0);
    ASSERT_TRUE(p.in && p.out);
    EXPECT_EQ(p.in->audioPlugCount(), 0);
    ASSERT_NE(p.in->midiPlug(), nullptr);
    EXPECT_EQ(p.in->midiPlug()->datatype, DT_MIDI2);
    EXPECT_TRUE(p.in->midiPlug()->isOut());
    EXPECT_TRUE(p.out->midiPlug()->isIn());
    UPlug* audio = p.out->addAudioPlug();
    EXPECT_EQ(audio->datatype, DT_FSAMPLE);
    EXPECT_TRUE(audio->isIn());
    // Plug 0 is the MIDI plug, so audio channel c sits on plug c + 1. Other tests here rely on
    // this when they read plugs[1].
    EXPECT_EQ(audio->pinIndex, 1);
    EXPECT_EQ(p.out->audioPlugCount(), 1);
}

TEST(HostIo, InputToOutputIsSampleExactForEveryHostBlockSize)
{
    // Sizes below, at, around and far above the internal block of 64. One rig plays them all in a
    // row, so most start inside an internal block: after 1 + 2 + 3 + 5 frames, the block of 15
    // begins at offset 11.
    const int sizes[] = {1, 2, 3, 5, 15, 16, 17, 63, 64, 65, 127, 128, 100, 333, 511, 1000, 1024, 2047, 4095, 4096};
    Passthrough p(2, 64);
    ASSERT_TRUE(p.in && p.out);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int frames : sizes) {
        SCOPED_TRACE(frames);
        // The outputs start at 9, outside the source's range of -1 to 1, so a sample that was
        // never written can't pass for a copied one.
        std::vector<float> inL(static_cast<size_t>(frames)), inR(inL.size()), outL(inL.size(), 9.0f), outR(inL.size(), 9.0f);
        for (size_t i = 0; i < inL.size(); ++i) {
            inL[i] = sample(rng);
            inR[i] = sample(rng);
        }
        const float* ins[] = {inL.data(), inR.data()};
        float* outs[] = {outL.data(), outR.data()};
        p.hostBlock(ins, 2, outs, 2, frames);
        ASSERT_EQ(outL, inL);
        ASSERT_EQ(outR, inR);
    }
}

TEST(HostIo, InterleavedBuffersUseTheStride)
{
    Passthrough p(2, 16);
    ASSERT_TRUE(p.in && p.out);
    constexpr int kFrames = 50;
    std::vector<float> in(2 * kFrames), out(2 * kFrames, 9.0f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i);
    // Both channels in one interleaved buffer: channel 1 starts one float later.
    const float* ins[] = {in.data(), in.data() + 1};
    float* outs[] = {out.data(), out.data() + 1};
    // With a stride of 2, frame f of channel c is float 2 * f + c. The 50 frames make three
    // internal blocks and 2 frames more, so the stride also has to hold where a new block picks up
    // the buffer.
    p.hostBlock(ins, 2, outs, 2, kFrames, 2);
    EXPECT_EQ(out, in);
}

TEST(HostIo, ChannelsTheHostLacks)
{
    // Stereo patch, one host input: both plugs carry the host's channel. One host output
    // for two patch outputs: the host channel carries the first; the second goes nowhere
    // (writing it there too would overwrite the first).
    Rig rig(16, 48000.0f);
    auto* in = dynamic_cast<ug_vst_in*>(rig.addEngineModule(L"VST Input"));
    auto* scale = rig.add(new hostio::Source);  // a second, constant source for output 2
    auto* out = dynamic_cast<ug_vst_out*>(rig.addEngineModule(L"VST Output"));
    ASSERT_TRUE(in && out);
    UPlug* inL = in->addAudioPlug();
    UPlug* inR = in->addAudioPlug();
    rig.connect(inL, out->addAudioPlug());
    rig.connect(scale->out(), out->addAudioPlug());
    rig.open();
    scale->setStatic(0.25f);

    std::vector<float> host(32), hostOut(32, 9.0f);
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = static_cast<float>(i + 1);
    const float* ins[] = {host.data()};
    float* outs[] = {hostOut.data()};
    in->setInputs(ins, 1, 1, 0, 0);
    out->setIoBuffers(outs, 1, 1, 0);
    // Exactly one internal block, so the plugs' buffers still hold frames 0 to 15 of the host's
    // input when they are compared below.
    rig.master.run(16);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(inL->GetSamplePtr()[i], host[static_cast<size_t>(i)]);
        ASSERT_EQ(inR->GetSamplePtr()[i], host[static_cast<size_t>(i)]);
        ASSERT_EQ(hostOut[static_cast<size_t>(i)], host[static_cast<size_t>(i)]) << i;
    }
}

TEST(HostIo, ZeroChannelsAndNullChannelsNeverTouchHostMemory)
{
    // Under the address sanitizer a read or write through a missing buffer fails the test.
    Passthrough p(2, 16);
    ASSERT_TRUE(p.in && p.out);
    for (int frames : {1, 16, 40}) {
        SCOPED_TRACE(frames);
        // Two separate cases: no channel array at all with a count of 0, and then a count of 2
        // whose channel pointers are null.
        p.hostBlock(nullptr, 0, nullptr, 0, frames);
        const float* nullInputs[] = {nullptr, nullptr};
        float* nullOutputs[] = {nullptr, nullptr};
        p.hostBlock(nullInputs, 2, nullOutputs, 2, frames);
    }
    // The patch saw silence on both inputs.
    for (int c = 1; c <= 2; ++c)
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(p.in->plugs[static_cast<size_t>(c)]->GetSamplePtr()[i], 0.0f);

    // One real output channel among null ones still gets its signal.
    std::vector<float> host(16, 0.5f), real(16, 9.0f);
    const float* ins[] = {nullptr, host.data()};
    float* outs[] = {nullptr, real.data()};
    // 114 frames have run by now, which is 7 * 16 + 2, so this block starts at offset 2 and spans
    // two internal blocks. The null channel ahead of the real one must not shift the channel
    // numbering in either of them.
    p.hostBlock(ins, 2, outs, 2, 16);
    EXPECT_EQ(real, host);
}

TEST(HostIo, FadeOutFallsOver50msOnEveryChannelAndReportsSilence)
{
    struct Row {
        float rate;
        int fadeSamples;  // 50 ms
        int blockSize;
    } rows[] = {{48000.0f, 2400, 64}, {44100.0f, 2205, 32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        Rig rig(row.blockSize, row.rate);
        auto* src = rig.add(new hostio::Source);
        auto* out = dynamic_cast<ug_vst_out*>(rig.addEngineModule(L"VST Output"));
        ASSERT_NE(out, nullptr);
        rig.connect(src->out(), out->addAudioPlug());
        rig.connect(src->out(), out->addAudioPlug());
        rig.open();
        src->setStatic(0.8f);

        // At 48 kHz this is 2400 / 64 = 37, so the end of the 38th block, 2432; at 44.1 kHz it is
        // 69 * 32 = 2208. The + 1 is needed even for an even division, since the first zero is
        // sample `fadeSamples` itself.
        const int firstBlockEnd = (row.fadeSamples / row.blockSize + 1) * row.blockSize;  // the block reaching 0
        const int total = firstBlockEnd + 3 * row.blockSize;
        std::vector<float> a(static_cast<size_t>(total), 9.0f), b(a.size(), 9.0f);
        float* outs[] = {a.data(), b.data()};
        out->setIoBuffers(outs, 2, 1, 0);
        out->startFade(true);
        rig.master.run(total);

        for (int j = 0; j < total; ++j) {
            // A straight line from full gain at sample 0: halfway, at 1200 of 2400, the output is
            // 0.4. The end is checked for an exact 0 below, because a small remainder would keep
            // the output from ever being silent.
            const double expected = j < row.fadeSamples ? 0.8 * (1.0 - static_cast<double>(j) / row.fadeSamples) : 0.0;
            ASSERT_NEAR(a[static_cast<size_t>(j)], expected, 1e-6) << j;
            // Both channels must get the same gain for the same sample, so the gain may not move
            // on between one channel and the next.
            ASSERT_EQ(a[static_cast<size_t>(j)], b[static_cast<size_t>(j)]) << j;
        }
        EXPECT_EQ(a[static_cast<size_t>(row.fadeSamples)], 0.0f);
        EXPECT_GT(a[static_cast<size_t>(row.fadeSamples - 1)], 0.0f);
        EXPECT_EQ(out->gain(), 0.0f);

        // A report at the end of the block that reached 0, and of every later block.
        ASSERT_EQ(rig.master.fadeReports.size(), 4u);
        // A report carries the start of its block, hence the added block size. At 48 kHz the first
        // is 2368, for the block that ends at 2432, and the other three follow 64 apart.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(rig.master.fadeReports[i] + row.blockSize, firstBlockEnd + static_cast<int>(i) * row.blockSize);
    }
}

TEST(HostIo, FadeBackInRestoresThePlainCopy)
{
    Rig rig(16, 1000.0f);  // 50 ms = 50 samples
    auto* src = rig.add(new hostio::Source);
    auto* out = dynamic_cast<ug_vst_out*>(rig.addEngineModule(L"VST Output"));
    ASSERT_NE(out, nullptr);
    rig.connect(src->out(), out->addAudioPlug());
    rig.open();
    src->setStatic(1.0f);
    std::vector<float> host(400, 9.0f);
    float* outs[] = {host.data()};
    out->setIoBuffers(outs, 1, 1, 0);
    out->startFade(true);
    rig.master.run(80);
    // The clock stands at 80, with the gain at 0 since sample 50. The way back also takes 50
    // samples, so it is at 0.5 at sample 105 and at exactly 1 from 130 on.
    out->startFade(false);
    rig.master.run(320);
    EXPECT_EQ(host[60], 0.0f);
    EXPECT_NEAR(host[80 + 25], 0.5f, 1e-6);
    EXPECT_EQ(host[80 + 50], 1.0f);
    EXPECT_EQ(host[399], 1.0f);
    EXPECT_EQ(out->gain(), 1.0f);
}

TEST(HostIo, SilenceFlagsFollowStaticZeroFromTheNextReport)
{
    Rig rig(16, 48000.0f);
    auto* zero = rig.add(new hostio::Source);
    auto* half = rig.add(new hostio::Source);
    auto* moving = rig.add(new hostio::Source);
    auto* out = dynamic_cast<ug_vst_out*>(rig.addEngineModule(L"VST Output"));
    ASSERT_NE(out, nullptr);
    for (hostio::Source* s : {zero, half, moving})
        rig.connect(s->out(), out->addAudioPlug());
    rig.open();
    std::vector<float> host(3 * 16);
    float* outs[] = {host.data(), host.data() + 16, host.data() + 32};
    out->setIoBuffers(outs, 3, 1, 0);

    zero->setStatic(0.0f);
    half->setStatic(0.5f);
    moving->setStreaming();
    rig.master.run(16);
    // Bit i of the result stands for output first + i. Bits above the requested count are masked
    // off here, as the test makes no claim about them.
    EXPECT_EQ(out->updateSilenceFlags(0, 3) & 0x7, 0u);   // the block in which they changed
    out->setIoBuffers(outs, 3, 1, 16);
    rig.master.run(16);
    // Only the first output counts as silent. The second is just as static but holds 0.5, so being
    // static is not enough.
    EXPECT_EQ(out->updateSilenceFlags(0, 3) & 0x7, 0x1u);  // from the next report on
    EXPECT_EQ(out->updateSilenceFlags(0, 3) & 0x7, 0x1u);
    // The bits are counted from the bus's own first output: bit 0 is now `half` and bit 1
    // `moving`.
    EXPECT_EQ(out->updateSilenceFlags(1, 2) & 0x3, 0x0u);  // a bus starting at output 1

    // Streaming again: not silent, at once.
    zero->setStreaming();
    out->setIoBuffers(outs, 3, 1, 32);
    rig.master.run(16);
    EXPECT_EQ(out->updateSilenceFlags(0, 3) & 0x7, 0u);

    // NaN is not silence; ranges outside the outputs are never silent; no range is all set.
    zero->setStatic(std::nanf(""));
    out->setIoBuffers(outs, 3, 1, 48);
    rig.master.run(16);
    // This report takes in the change to static, so its result is dropped. The next one would show
    // the output as silent if NaN were taken for zero.
    out->updateSilenceFlags(0, 3);
    EXPECT_EQ(out->updateSilenceFlags(0, 1) & 0x1, 0u);
    EXPECT_EQ(out->updateSilenceFlags(3, 2) & 0x3, 0u);
    EXPECT_EQ(out->updateSilenceFlags(-1, 1) & 0x1, 0u);
    // An empty range has no output that could be heard, so all 64 bits are set.
    EXPECT_EQ(out->updateSilenceFlags(0, 0), ~uint64_t{0});
}

TEST(HostIo, HostSilenceFlagSwitchesTheInputPlugState)
{
    Rig rig(16, 48000.0f);
    auto* in = dynamic_cast<ug_vst_in*>(rig.addEngineModule(L"VST Input"));
    auto* out = dynamic_cast<ug_vst_out*>(rig.addEngineModule(L"VST Output"));
    ASSERT_TRUE(in && out);
    rig.connect(in->addAudioPlug(), out->addAudioPlug());
    rig.open();
    std::vector<float> zeros(16, 0.0f), host(16);
    const float* ins[] = {zeros.data()};
    float* outs[] = {host.data()};
    // Each call runs one whole internal block from the current clock, so the steps below can be
    // read as block by block.
    auto block = [&] {
        const int64_t start = rig.master.SampleClock();
        in->setInputs(ins, 1, 1, 0, start);
        out->setIoBuffers(outs, 1, 1, start);
        rig.master.run(16);
    };
    block();
    EXPECT_EQ(in->plugs[1]->state, STATE_STREAMING);  // inputs start streaming
    EXPECT_EQ(out->updateSilenceFlags(0, 1) & 1, 0u);

    // The index is the audio channel, so 0 concerns plug 1. The plug's state changes in the next
    // block, while the output's silence flag takes one report longer, hence the extra report and
    // block before it is expected.
    in->setInputSilent(0, true);
    block();
    EXPECT_EQ(in->plugs[1]->state, STATE_STATIC);
    out->updateSilenceFlags(0, 1);
    block();
    EXPECT_EQ(out->updateSilenceFlags(0, 1) & 1, 1u);

    in->setInputSilent(0, false);
    block();
    EXPECT_EQ(in->plugs[1]->state, STATE_STREAMING);
    EXPECT_EQ(out->updateSilenceFlags(0, 1) & 1, 0u);

    // Indexes past either end must leave the module untouched; the test only needs both calls to
    // return.
    in->setInputSilent(5, true);  // no such input: ignored
    in->setInputSilent(-1, true);
}

TEST(HostIo, PatchMidiIsCollectedForTheHostOnEveryChannel)
{
    Passthrough p(0, 32);
    ASSERT_TRUE(p.in && p.out);
    p.out->midiChannel = 3;  // a channel filter would drop the others; the output has none
    const unsigned char noteOn[3] = {0x90, 60, 100};
    const unsigned char sysex[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // Both messages are queued before the run. 40 lies in the second internal block of 32, so the
    // pair also shows that event times hold across blocks.
    p.out->SetPinValue(5, ug_vst_out::kMidiPin, DT_MIDI2, noteOn, 3);
    p.out->SetPinValue(40, ug_vst_out::kMidiPin, DT_MIDI2, sysex, 6);
    p.rig.master.run(64);

    std::vector<std::pair<int, std::vector<unsigned char>>> got;
    auto collect = [&](int offset, const unsigned char* bytes, int n) { got.emplace_back(offset, std::vector<unsigned char>(bytes, bytes + n)); };
    // Reaches the interface from a plain ug_base pointer by a cast across the class, and has to
    // arrive at the same buffer the class itself returns.
    MidiBuffer3* ring = dynamic_cast<IHostMidiOutput*>(static_cast<ug_base*>(p.out))->midiOutputBuffer();
    ASSERT_EQ(ring, &p.out->midiBuffer());
    // Offsets are relative to the start that is asked for, so the message at 5 is reported as 5
    // here and the one at 40 as 40 - 32 = 8 by the next read. The first read must leave the later
    // message in the buffer.
    ring->readBlock(0, 32, collect);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 5);
    EXPECT_EQ(got[0].second, std::vector<unsigned char>(noteOn, noteOn + 3));
    p.out->midiBuffer().readBlock(32, 32, collect);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, 8);
    EXPECT_EQ(got[1].second, std::vector<unsigned char>(sysex, sysex + 6));
}

TEST(HostIo, SteadyStateAllocatesNothing)
{
    Passthrough p(2, 32);
    ASSERT_TRUE(p.in && p.out);
    std::vector<float> inL(4096, 0.5f), inR(4096, -0.5f), outL(4096), outR(4096);
    const float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    const unsigned char note[3] = {0x90, 64, 90};
    p.hostBlock(ins, 2, outs, 2, 256);  // first blocks may set things up
    // Empties the MIDI buffer up to the clock, so the measured part starts from a drained one.
    p.out->midiBuffer().readBlock(0, 256, [](int, const unsigned char*, int) {});

    const std::size_t before = alloc_counter::count();
    {
        alloc_counter::AudioThreadScope audio;
        for (int frames : {1, 31, 64, 4096, 100}) {
            const int64_t start = p.rig.master.SampleClock();
            p.out->SetPinValue(start, ug_vst_out::kMidiPin, DT_MIDI2, note, 3);
            // Silent only for the block of 64, so the switch to static and the switch back at 4096
            // both fall inside the measured part.
            p.in->setInputSilent(1, frames == 64);
            p.hostBlock(ins, 2, outs, 2, frames);
            p.out->updateSilenceFlags(0, 2);
            p.out->midiBuffer().readBlock(start, frames, [](int, const unsigned char*, int) {});
        }
        // The fade takes 2400 samples at 48 kHz, so the 4096 frames that follow cover all of it
        // and the silence after, which is why the last sample has to be 0.
        p.out->startFade(true);
        p.hostBlock(ins, 2, outs, 2, 4096);
    }
    EXPECT_EQ(alloc_counter::count(), before);
    EXPECT_EQ(outL[4095], 0.0f);
}
