// The module bench itself, on a small SDK module made for it: audio, stream states, control
// values and MIDI in and out, sleep, and host blocks that cut the internal ones.
#include <gtest/gtest.h>

#include <mutex>

#include "sdk/MpPins.h"
#include "sdk/MpPluginBase.h"
#include "sdk/mp_registration.h"
#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// Out = In x Gain; "Gain" is echoed on "Gain Out"; MIDI is echoed with its first byte + 1.
class BenchGain final : public MpBase2 {
public:
    // The calls follow pin ids 0 to 5 in registerBenchGain's XML. No id is passed here, so keep
    // the two orders in step.
    BenchGain()
    {
        initializePin(in_);
        initializePin(out_);
        initializePin(gain_);
        initializePin(gainOut_);
        initializePin(midiIn_);
        initializePin(midiOut_);
    }
    int32_t open() override
    {
        setSubProcess(&BenchGain::subProcess);
        return MpBase2::open();
    }
    void onSetPins() noexcept override
    {
        if (gain_.isUpdated())
            gainOut_ = gain_.getValue();
        // The gain is constant between pin updates, so the output varies within a piece only if In
        // does. A static In therefore gives a static output, and the module can sleep.
        out_.setStreaming(in_.isStreaming());
    }
    void onMidiMessage(int32_t, const unsigned char* data, int32_t size) noexcept override
    {
        unsigned char echo[8] = {};
        for (int32_t i = 0; i < size && i < 8; ++i)
            echo[i] = data[i];
        echo[0] = static_cast<unsigned char>(echo[0] + 1);
        midiOut_.send(echo, size);
    }
    void subProcess(int32_t frames) noexcept
    {
        // A block may be rendered in several pieces, so both pointers start at the current
        // position. With the gain changing at sample 10, samples up to 9 use the old value and the
        // rest the new one.
        const float* in = in_.getBuffer() + getBlockPosition();
        float* out = out_.getBuffer() + getBlockPosition();
        for (int32_t i = 0; i < frames; ++i)
            out[i] = in[i] * gain_.getValue();
    }

private:
    AudioInPin in_;
    AudioOutPin out_;
    FloatInPin gain_;
    FloatOutPin gainOut_;
    MidiInPin midiIn_;
    MidiOutPin midiOut_;
};

void registerBenchGain()
{
    // More than one test calls this, in whatever order they are run, and the flag keeps the
    // registration to one per process. The id in the XML is the name the tests pass to
    // ModuleBench.
    static std::once_flag once;
    std::call_once(once, [] {
        kxmp::Register<BenchGain>::withXml(R"(<PluginList><Plugin id="KX Bench Gain" name="Bench Gain" category="Debug"><Audio>
  <Pin id="0" name="In" datatype="float" rate="audio"/>
  <Pin id="1" name="Out" datatype="float" rate="audio" direction="out"/>
  <Pin id="2" name="Gain" datatype="float" default="2"/>
  <Pin id="3" name="Gain Out" datatype="float" direction="out"/>
  <Pin id="4" name="MIDI In" datatype="midi"/>
  <Pin id="5" name="MIDI Out" datatype="midi" direction="out"/>
</Audio></Plugin></PluginList>)");
    });
}

} // namespace

TEST(ModuleBench, SdkModuleAudioStatesValuesAndMidi)
{
    registerBenchGain();
    ModuleBench bench(L"KX Bench Gain", {.blockSize = 64});
    bench.streamAudio(L"In", [](int64_t t) { return static_cast<float>(t) * 0.001f; });
    bench.setValue(L"Gain", 3.0, 10);
    bench.sendMidi(L"MIDI In", {0x90, 60, 100}, 40);
    // Host blocks are 33, 33, 33 and 1 frames. The second one crosses the internal block boundary
    // at 64, so it is cut into 31 and 2.
    bench.run(100, 33);  // pieces 33, 31 | 2, 33, 1

    const std::vector<float>& out = bench.output(L"Out");
    ASSERT_EQ(out.size(), 100u);
    EXPECT_FLOAT_EQ(out[9], 0.009f * 2.0f);  // the pin default until the change
    EXPECT_FLOAT_EQ(out[10], 0.010f * 3.0f);
    EXPECT_FLOAT_EQ(out[99], 0.099f * 3.0f);
    // The gain change at 10 runs onSetPins again, and the host blocks cut the run, yet the
    // streaming state must be sent just once, at time 0.
    EXPECT_EQ(bench.states(L"Out"), (std::vector<StateSent>{{0, STATE_STREAMING}}));

    const std::vector<ValueSent> gains = bench.values(L"Gain Out");
    // At least the default 2 and the later 3 are echoed; only the last echo is checked for time
    // and value.
    ASSERT_GE(gains.size(), 2u);
    EXPECT_EQ(gains.back().time, 10);
    EXPECT_EQ(gains.back().asFloat(), 3.0f);

    const std::vector<ValueSent> midi = bench.values(L"MIDI Out");
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].time, 40);
    EXPECT_TRUE(midi[0].isMidi);
    // The status byte goes in as 0x90 and comes back as 0x91, which tells the echo from the input.
    EXPECT_EQ(midi[0].bytes, (std::vector<uint8_t>{0x91, 60, 100}));
}

TEST(ModuleBench, SdkModuleSleepsOnStaticInputsAndWakesOnAChange)
{
    registerBenchGain();
    ModuleBench bench(L"KX Bench Gain", {.blockSize = 32});
    bench.setAudio(L"In", 0.25f);
    bench.run(128);
    // 0.25 times the default gain of 2.
    EXPECT_EQ(bench.output(L"Out")[127], 0.5f);
    // An assertion that ends the test, because front() on an empty log would be undefined.
    ASSERT_FALSE(bench.sleepLog().empty());
    EXPECT_TRUE(bench.sleepLog().front().asleep);
    EXPECT_TRUE(bench.isAsleep());

    // Times are absolute: the first run ended at 128, so this change falls 12 samples into the
    // next run, inside the block from 128 to 160.
    bench.setAudio(L"In", 0.125f, 140);
    bench.run(64);
    EXPECT_EQ(bench.output(L"Out")[139], 0.5f);
    EXPECT_EQ(bench.output(L"Out")[140], 0.25f);
    // Woken by the change, asleep again once the new constant has filled a block.
    ASSERT_EQ(bench.sleepLog().size(), 3u);
    // The three entries are asleep, awake, asleep; the middle one is the wake-up caused by the
    // change at 140.
    EXPECT_FALSE(bench.sleepLog()[1].asleep);
    EXPECT_TRUE(bench.isAsleep());
}

// Covers an unknown module, an unknown pin, a pin of the wrong direction or type, and a time
// already past. The same bench still runs after the refused calls.
TEST(ModuleBench, RefusesUnknownModulesAndPins)
{
    EXPECT_THROW(ModuleBench(L"No Such Module"), std::runtime_error);
    ModuleBench bench(L"VCA");
    EXPECT_THROW(bench.setVolts(L"Nope", 1.0), std::runtime_error);
    EXPECT_THROW(bench.setVolts(L"Output", 1.0), std::runtime_error);  // an output
    EXPECT_THROW(bench.setValue(L"Signal", 1.0), std::runtime_error);  // audio takes volts
    // Moves the bench's time to 64, which puts sample 10 in the past for the next call.
    bench.run(64);
    EXPECT_THROW(bench.setVolts(L"Signal", 1.0, 10), std::runtime_error);  // before now
}
