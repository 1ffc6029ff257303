// The host I/O modules inside the real audio master: a patch that wires its container's
// inputs to its outputs copies the host's audio sample-exactly whatever the host block
// size, reports its channels, and fades out on shutdown.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/KxAudioMaster.h"
#include "parameters/HostIoModules.h"
#include "parameters/StructuralModules.h"

using namespace kx::parameters;
using namespace kx::engine;

namespace {

// Two audio inputs to two audio outputs inside the I/O container, each through an adder
// with one input (x + 0 is x: the copy stays exact). The container's own three plugs come
// first, so its patch plugs are 3 to 6.
constexpr const char* kPassthroughPatch = R"(<?xml version="1.0"?>
<Document>
  <DSP>
    <Container Id="1">
      <PatchManager/>
      <Modules>
        <Module Type="Container" Id="2" ExpandInline="0">
          <PatchManager/>
          <Plugs>
            <Plug Direction="0" Datatype="5"/>
            <Plug Direction="0" Datatype="5"/>
            <Plug Direction="1" Datatype="5"/>
            <Plug Direction="1" Datatype="5"/>
          </Plugs>
          <Modules>
            <Module Type="IO Mod" Id="10">
              <Plugs>
                <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
                <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
                <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="5"/>
                <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="6"/>
              </Plugs>
            </Module>
            <Module Type="Float Adder2" Id="20"/>
            <Module Type="Float Adder2" Id="21"/>
          </Modules>
          <Lines>
            <Line From="10" FromPin="0" To="20" ToPin="1"/>
            <Line From="20" FromPin="0" To="10" ToPin="2"/>
            <Line From="10" FromPin="1" To="21" ToPin="1"/>
            <Line From="21" FromPin="0" To="10" ToPin="3"/>
          </Lines>
        </Module>
      </Modules>
    </Container>
  </DSP>
</Document>)";

struct Engine {
    explicit Engine(int maxBlock, float sampleRate = 44100.0f) : master(sampleRate, nullptr, 0)
    {
        linkHostIoModules();
        linkStructuralModules();  // "IO Mod", "Float Adder2"
        master.setBlockSize(KxAudioMaster::CalcBlockSize(maxBlock));
        built = master.BuildDspGraph(kPassthroughPatch, {});
        master.Open();
    }
    ~Engine() { master.Close(); }
    KxAudioMaster master;
    bool built = false;
};

} // namespace

TEST(HostIoMaster, PassthroughPatchIsSampleExactForHostBlocksFrom1To4096)
{
    Engine e(4096);
    ASSERT_TRUE(e.built) << std::string(e.master.buildError().begin(), e.master.buildError().end());
    EXPECT_EQ(e.master.getNumInputs(), 2);
    EXPECT_EQ(e.master.getNumOutputs(), 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int frames : {1, 2, 7, 31, 32, 33, 64, 100, 255, 256, 257, 1000, 1024, 4000, 4095, 4096, 3}) {
        SCOPED_TRACE(frames);
        std::vector<float> l(static_cast<size_t>(frames)), r(l.size()), outL(l.size(), 9.0f), outR(l.size(), 9.0f);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = sample(rng);
            r[i] = sample(rng);
        }
        const float* ins[] = {l.data(), r.data()};
        float* outs[] = {outL.data(), outR.data()};
        e.master.DoProcess(frames, ins, outs, 2, 2, 1, 1, 0);
        ASSERT_EQ(outL, l);
        ASSERT_EQ(outR, r);
    }
}

TEST(HostIoMaster, ShutdownFadesTheOutputOver50ms)
{
    Engine e(64, 44100.0f);
    ASSERT_TRUE(e.built);
    constexpr int kFade = 2205;  // 50 ms at 44.1 kHz
    std::vector<float> in(256, 0.5f), outL(256), outR(256);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {outL.data(), outR.data()};
    e.master.DoProcess(256, ins, outs, 2, 2, 1, 1, 0);
    EXPECT_EQ(outL[255], 0.5f);

    e.master.TriggerShutdown();
    std::vector<float> faded;
    for (int block = 0; block < 12; ++block) {
        e.master.DoProcess(256, ins, outs, 2, 2, 1, 1, 0);
        ASSERT_EQ(outL, outR);
        faded.insert(faded.end(), outL.begin(), outL.end());
    }
    for (size_t j = 0; j < faded.size(); ++j) {
        const double expected = j < kFade ? 0.5 * (1.0 - static_cast<double>(j) / kFade) : 0.0;
        ASSERT_NEAR(faded[j], expected, 1e-6) << j;
    }
}

TEST(HostIoMaster, HostSilenceReachesTheOutputFlagsFromTheNextBlock)
{
    Engine e(32);
    ASSERT_TRUE(e.built);
    std::vector<float> zeros(32, 0.0f), music(32, 0.25f), outL(32), outR(32);
    const float* ins[] = {zeros.data(), music.data()};
    float* outs[] = {outL.data(), outR.data()};
    auto block = [&] {
        e.master.DoProcess(32, ins, outs, 2, 2, 1, 1, 0);
        return e.master.updateSilenceFlags(0, 2) & 0x3;
    };
    EXPECT_EQ(block(), 0u);
    e.master.setInputSilent(0, true);
    std::vector<uint64_t> flags;
    for (int i = 0; i < 4; ++i)
        flags.push_back(block());
    // Not in the block in which it went static; from the next report on.
    EXPECT_EQ(flags, (std::vector<uint64_t>{0x0, 0x1, 0x1, 0x1}));
    e.master.setInputSilent(0, false);
    EXPECT_EQ(block(), 0u);
}
