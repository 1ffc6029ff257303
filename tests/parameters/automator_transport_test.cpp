// The patch automator on its own: its tick period, the transport values it hands the patch
// manager (positions checked against exact beat times), and its MIDI channel filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/ug_container.h"
#include "parameters/ug_patch_automator.h"
#include "parameters/DspPatchManager.h"
#include "support/automator_rig.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

using A = ug_patch_automator;

// The period is the number of whole blocks that fit in rate / 60 samples, times the block size,
// and at least one block. For 48 kHz and 64: 48000 / 60 = 800 samples, 800 / 64 = 12.5, so 12
// blocks or 768. At 3000 Hz and 128 no whole block fits in 50 samples, so the period is one block.
// The row with 1199.9 tells truncation from rounding: 1199 / 600 gives one block of 10, whereas
// 1200 / 600 would give 20.
TEST(AutomatorTick, PeriodIsWholeBlocksInASixtiethOfASecond)
{
    struct Case {
        const char* name;
        int block;
        float rate;
        int32_t period;
    } const cases[] = {
        {"44.1k, 64", 64, 44100.0f, 704},            // 11 blocks
        {"44.1k, 1024: one block", 1024, 44100.0f, 1024},
        {"48k, 64", 64, 48000.0f, 768},              // 12.5 -> 12 blocks
        {"96k, 32", 32, 96000.0f, 1600},             // 50 blocks
        {"rate below block x 60", 128, 3000.0f, 128},
        {"fractional rate truncated", 10, 1199.9f, 10},
        {"block 0 taken as 1", 0, 44100.0f, 735},
        {"no rate", 64, 0.0f, 64},
        {"negative rate", 64, -44100.0f, 64},
        {"rate not a number", 64, std::numeric_limits<float>::quiet_NaN(), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(A::tickPeriodFor(c.block, c.rate), c.period);
    }
}

// An automator in `container`, whose patch manager records what it is handed.
A* withRecordingManager(ug_container& container, IKxAudioMaster& master, autorig::RecordingManager*& manager)
{
    // The container takes ownership of the manager further down, so the raw pointer handed back
    // through `manager` is taken before the move and is valid only while the container keeps that
    // manager.
    auto owned = std::make_unique<autorig::RecordingManager>();
    manager = owned.get();
    container.audioMaster = &master;
    container.setPatchManager(std::move(owned));
    container.setPatchManagerContainer(&container);
    // Added last, when the container already has its master and patch manager. The result can be
    // null, which the callers assert against.
    return autorig::addModule<A>(container, L"KX Patch Automator");
}

// An automator in a top container with a recording patch manager, run by the feedback
// tests' master in blocks of 64 at 44.1 kHz.
class AutomatorRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        autorig::registerModules();
        automator = withRecordingManager(container, master, manager);
        ASSERT_NE(automator, nullptr);
    }

    // Kept apart from SetUp because some tests need the automator before it opens: one sets a pin
    // first, another never opens it.
    void open() { master.open({automator}); }

    // Runs host blocks of 64, each preceded by the host's transport when given.
    void run(int64_t frames)
    {
        // The last block is shorter when `frames` is not a multiple of 64. Running 2000 gives 31
        // full blocks and one of 16.
        for (; frames > 0; frames -= 64)
            master.run(static_cast<int>(std::min<int64_t>(frames, 64)));
    }

    // Sets no flag but the playing one, so the loop tests have to add the cycle flags and both
    // loop ends themselves.
    static my_VstTimeInfo transport(double ppq, bool playing, double tempo = 130.0)
    {
        my_VstTimeInfo t;
        t.ppqPos = ppq;
        t.tempo = tempo;
        t.flags = playing ? my_VstTimeInfo::kTransportPlaying : 0;
        return t;
    }

    std::vector<float> positions() const { return manager->floatsOf(A::kSongPositionId); }
    std::vector<int64_t> positionTimes() const { return manager->timesOf(A::kSongPositionId); }

    // Declared before the container, which stores its address, so the master is destroyed after
    // it.
    autorig::ServicesMaster master{64, 44100.0f};
    ug_container container;
    autorig::RecordingManager* manager = nullptr;
    A* automator = nullptr;
};

// At 130 BPM and 44.1 kHz a quarter note lasts 2,646,000 / 130 = 264,600 / 13 samples.
constexpr double kQuarterPerSample = 130.0 / (44100.0 * 60.0);
// The first sample at or after quarter note `beat`, counted from position `start`
// (both in halves of a quarter note, so the arithmetic stays in integers).
int64_t firstSampleAtOrAfter(int64_t beatHalves, int64_t startHalves)
{
    // Dividing by 13 after adding 12 rounds up, for a numerator that is not negative. Beat 1 from
    // position 0.5 is one half away: 132300 / 13 = 10176.92, and (132300 + 12) / 13 gives 10177.
    const int64_t numerator = (beatHalves - startHalves) * 132300;  // (halves / 2) x 264600
    return (numerator + 12) / 13;
}

TEST_F(AutomatorRig, TopContainerSchedulesItsTickAndStaysAwake)
{
    open();
    EXPECT_EQ(automator->tickPeriod(), 704);
    bool found = false;
    for (KestrixEvent* e = automator->firstEvent(); e; e = automator->nextEvent(e))
        if (e->type() == EV_AUTOMATOR_TICK) {
            EXPECT_EQ(e->timeStamp, 704);
            found = true;
        }
    EXPECT_TRUE(found);
    // Passes the ticks at 704 and 1408 and stops short of the third.
    run(2000);
    // Rescheduled after each tick: the next one is due at 2112.
    int ticks = 0;
    for (KestrixEvent* e = automator->firstEvent(); e; e = automator->nextEvent(e))
        if (e->type() == EV_AUTOMATOR_TICK) {
            ++ticks;
            EXPECT_EQ(e->timeStamp, 3 * 704);
        }
    // One pending tick exactly: a second would mean that ticks pile up, none that the chain has
    // broken.
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(master.isSuspended(automator));
}

// transmitTempo() is left out here. The 50000 samples last about 2.46 quarters, so with it the
// playing transport would have produced beats as well as the first values.
TEST_F(AutomatorRig, NothingIsSentBeforeAParameterAsksForTransport)
{
    open();
    automator->UpdateTempo(transport(3.0, true));
    run(50000);
    EXPECT_TRUE(manager->automation.empty());
}

TEST_F(AutomatorRig, FirstUpdateSendsTempoSignatureBarPlayStateAndPosition)
{
    open();
    automator->transmitTempo();
    my_VstTimeInfo t = transport(5.0, false, 120.0);
    t.timeSigNumerator = 3;
    t.timeSigDenominator = 8;
    t.barStartPos = 3.0;
    automator->UpdateTempo(t);
    EXPECT_EQ(manager->floatsOf(A::kBpmId), std::vector<float>{120.0f});
    EXPECT_EQ(manager->floatsOf(A::kNumeratorId), std::vector<float>{3.0f});
    EXPECT_EQ(manager->floatsOf(A::kDenominatorId), std::vector<float>{8.0f});
    EXPECT_EQ(manager->floatsOf(A::kBarStartId), std::vector<float>{3.0f});
    ASSERT_EQ(manager->timesOf(A::kTransportPlayingId).size(), 1u);
    EXPECT_EQ(manager->floatsOf(A::kTransportPlayingId), std::vector<float>{0.0f});
    // Index 4 relies on the sending order in the test's name: tempo, numerator, denominator and
    // bar start take 0 to 3, and the play state comes fifth.
    EXPECT_TRUE(manager->automation[4].viaNormalised);
    EXPECT_EQ(positions(), std::vector<float>{5.0f});

    // The same record again, or a tempo that differs only beyond float precision: nothing.
    const size_t before = manager->automation.size();
    automator->UpdateTempo(t);
    // Near 120 neighbouring floats are about 7.6e-6 apart, so adding 1e-9 yields the same float
    // once converted.
    t.tempo = 120.0 + 1e-9;
    automator->UpdateTempo(t);
    EXPECT_EQ(manager->automation.size(), before);
    t.tempo = 121.0;
    automator->UpdateTempo(t);
    EXPECT_EQ(manager->floatsOf(A::kBpmId), (std::vector<float>{120.0f, 121.0f}));
}

// The threshold has to hold in both directions: 5.00005 and 4.99995 each lie half of it away from
// the 5.0 already sent, and 5.01 lies a hundred times it away.
TEST_F(AutomatorRig, HostRelocationIsSentBeyondATenThousandthOfAQuarter)
{
    open();
    automator->transmitTempo();
    automator->UpdateTempo(transport(5.0, false));
    automator->UpdateTempo(transport(5.00005, false));
    automator->UpdateTempo(transport(4.99995, false));
    EXPECT_EQ(positions(), std::vector<float>{5.0f});
    automator->UpdateTempo(transport(5.01, false));
    EXPECT_EQ(positions(), (std::vector<float>{5.0f, 5.01f}));
}

TEST_F(AutomatorRig, PlayingSendsEachWholeQuarterAtItsFirstSample)
{
    open();
    automator->transmitTempo();
    // Starting between two beats keeps the relocation apart from the first beat: 0.5 is sent at
    // once, at time 0, and beat 1 follows 10177 samples later.
    automator->UpdateTempo(transport(0.5, true));
    EXPECT_EQ(manager->floatsOf(A::kTransportPlayingId), std::vector<float>{1.0f});
    // 0.5 to 4.5: four beats.
    run(81920);
    const std::vector<float> values = positions();
    const std::vector<int64_t> times = positionTimes();
    ASSERT_EQ(values.size(), 5u);  // the relocation to 0.5, then beats 1 to 4
    EXPECT_EQ(values[0], 0.5f);
    EXPECT_EQ(times[0], 0);
    for (int beat = 1; beat <= 4; ++beat) {
        SCOPED_TRACE(beat);
        // Both arguments are in half quarters, so 1 stands for the start at 0.5 and 2 * beat for
        // the whole quarter.
        const int64_t expected = firstSampleAtOrAfter(2 * beat, 1);
        EXPECT_EQ(times[static_cast<size_t>(beat)], expected);
        // The position at that sample, computed in double from the start.
        const double exact = 0.5 + static_cast<double>(expected) * kQuarterPerSample;
        EXPECT_NEAR(values[static_cast<size_t>(beat)], exact, 2e-6);
        // Conversion to float must not drop the value below the beat, or a reader that takes the
        // whole part would still see the previous quarter.
        EXPECT_GE(values[static_cast<size_t>(beat)], static_cast<float>(beat));
    }
    // The tight tolerance shows that rounding does not build up over the 1280 blocks: the position
    // is kept in double, unlike the floats sent out.
    EXPECT_NEAR(automator->songPosition(), 0.5 + 81920 * kQuarterPerSample, 1e-9);
}

TEST_F(AutomatorRig, LoopWrapSendsAPositionJustAfterTheLoopStart)
{
    open();
    automator->transmitTempo();
    my_VstTimeInfo t = transport(7.9, true);
    t.flags |= my_VstTimeInfo::kTransportCycleActive | my_VstTimeInfo::kCyclePosValid;
    t.cycleStartPos = 4.0;
    t.cycleEndPos = 8.0;
    automator->UpdateTempo(t);
    // 4096 samples are about 0.2012 quarters: 0.1 up to the loop's end and 0.1012 after it, so no
    // whole quarter inside the loop follows the wrap.
    run(4096);
    const std::vector<float> values = positions();
    const std::vector<int64_t> times = positionTimes();
    // The relocation and the wrap. The loop's end at 8.0 is itself a whole quarter but must not be
    // sent as a beat of its own.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], 7.9f);
    // 0.1 quarter before the end: 2035.38 samples, so the first sample after it is 2036.
    EXPECT_EQ(times[1], 2036);
    // Position 8.0 is reached 2035.38 samples in, so sample 2036 lies 0.62 samples past the wrap,
    // which makes about 4.00003.
    const double exact = 4.0 + (2036.0 - 0.1 / kQuarterPerSample) * kQuarterPerSample;
    EXPECT_NEAR(values[1], exact, 2e-6);
    // Strictly greater: the position sent is that of the sample after the wrap, not the loop start
    // itself.
    EXPECT_GT(values[1], 4.0f);
    EXPECT_NEAR(automator->songPosition(), 4.0 + (4096.0 * kQuarterPerSample - 0.1), 1e-9);
}

// With a loop that cannot be followed, the automator must act as if there were none. Each case
// starts on a half quarter, so the beats expected are the next three whole quarters: 7, 8 and 9
// from 6.5, and 21, 22 and 23 from 20.5.
TEST_F(AutomatorRig, FaultyLoopsRunStraightOn)
{
    struct Case {
        const char* name;
        double start;
        double end;
        double from;  // the host position at the start
    } const cases[] = {
        {"end equal to start", 8.0, 8.0, 6.5},
        {"end before start", 8.0, 4.0, 6.5},
        {"end not a number", 4.0, std::numeric_limits<double>::quiet_NaN(), 6.5},
        {"start not a number", std::numeric_limits<double>::quiet_NaN(), 8.0, 6.5},
        {"position past the loop's end", 4.0, 8.0, 20.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own master, container and automator, so no position or last sent
        // value carries over from the one before.
        autorig::ServicesMaster m{64, 44100.0f};
        ug_container box;
        autorig::RecordingManager* rec = nullptr;
        A* a = withRecordingManager(box, m, rec);
        ASSERT_NE(a, nullptr);
        m.open({a});
        a->transmitTempo();
        my_VstTimeInfo t = transport(c.from, true);
        t.flags |= my_VstTimeInfo::kTransportCycleActive | my_VstTimeInfo::kCyclePosValid;
        t.cycleStartPos = c.start;
        t.cycleEndPos = c.end;
        a->UpdateTempo(t);
        // Three beats.
        for (int i = 0; i < 1000; ++i)
            m.run(64);
        const std::vector<float> values = rec->floatsOf(A::kSongPositionId);
        const std::vector<int64_t> times = rec->timesOf(A::kSongPositionId);
        // The relocation at the start and three beats: 64000 samples are about 3.14 quarters.
        // Asserted because the loop below indexes up to 3.
        ASSERT_EQ(values.size(), 4u);
        for (int beat = 1; beat <= 3; ++beat) {
            const double whole = std::floor(c.from) + beat;
            const int64_t expected = firstSampleAtOrAfter(static_cast<int64_t>(2 * whole), static_cast<int64_t>(2 * c.from));
            EXPECT_EQ(times[static_cast<size_t>(beat)], expected);
            // Compared with the beat itself, not the exact position: the first sample at or after
            // a beat can lie almost one sample beyond it, about 4.9e-5 quarters.
            EXPECT_NEAR(values[static_cast<size_t>(beat)], whole, 1e-4);
        }
        EXPECT_NEAR(a->songPosition(), c.from + 64000 * kQuarterPerSample, 1e-9);
    }
}

// The wrap has to take off as many loop lengths as needed. The first block ends at about 4.00314,
// and taking off 0.001 once would leave 4.00214, still past the end.
TEST_F(AutomatorRig, ASpanLongerThanTheLoopStaysInsideIt)
{
    open();
    automator->transmitTempo();
    my_VstTimeInfo t = transport(4.0, true);
    t.flags |= my_VstTimeInfo::kTransportCycleActive | my_VstTimeInfo::kCyclePosValid;
    t.cycleStartPos = 4.0;
    t.cycleEndPos = 4.001;  // a block of 64 is 0.0031 quarters: three wraps and more
    automator->UpdateTempo(t);
    for (int i = 0; i < 100; ++i) {
        run(64);
        ASSERT_GE(automator->songPosition(), 4.0);
        // The end is exclusive here, in double. The sent values below may equal 4.001f, since a
        // position just under the end can round up to it as a float.
        ASSERT_LT(automator->songPosition(), 4.001);
    }
    for (float v : positions()) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 4.0f);
        EXPECT_LE(v, 4.001f);
    }
}

TEST_F(AutomatorRig, StoppingSendsThePlayStateAndTheHostPositionThenSleeps)
{
    open();
    automator->transmitTempo();
    automator->UpdateTempo(transport(1.0, true));
    // About 0.31 quarters, so the automator is well under way but has not reached beat 2 when the
    // host stops.
    run(6400);
    automator->UpdateTempo(transport(9.25, false));
    EXPECT_EQ(manager->floatsOf(A::kTransportPlayingId), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(positions().back(), 9.25f);
    // The cast turns the ug_base member pointer into the type that GetSubProcess() is compared in.
    EXPECT_EQ(automator->GetSubProcess(), static_cast<ug_process_function>(&ug_base::process_sleep));
    const size_t sent = positions().size();
    // Long enough for about 2.46 quarters, so an automator still counting would have sent beats.
    run(50000);
    EXPECT_EQ(positions().size(), sent) << "no positions while stopped";
}

// A channel message carries its channel in the low four bits of the status byte, so 0x93 is on
// channel 3 and is dropped for channel 2. Status bytes from 0xF0 up use those bits for the message
// type: 0xF8 must not be read as channel 8. The four-byte packet has to pass even though its
// second byte, 0x93, looks like a status byte of another channel.
TEST_F(AutomatorRig, ChannelFilterDropsOtherChannelsOnly)
{
    struct Case {
        const char* name;
        int channel;
        std::vector<uint8_t> bytes;
        bool passes;
    } const cases[] = {
        {"all channels", -1, {0x95, 60, 100}, true},
        {"own channel", 2, {0x92, 60, 100}, true},
        {"other channel", 2, {0x93, 60, 100}, false},
        {"two-byte message of another channel", 2, {0xC5, 3}, false},
        {"system real time", 2, {0xF8}, true},
        {"song position", 2, {0xF2, 1, 2}, true},
        {"SysEx", 2, {0xF0, 0x7E, 0x00, 0xF7}, true},
        {"a four-byte packet", 2, {0x20, 0x93, 60, 100}, true},
    };
    open();
    int64_t time = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automator->setMidiChannel(c.channel);
        // Cleared so that the size check counts this case's message alone.
        manager->midi.clear();
        automator->SetPinValue(time, 1, DT_MIDI2, c.bytes.data(), static_cast<int>(c.bytes.size()));
        run(64);
        if (c.passes) {
            ASSERT_EQ(manager->midi.size(), 1u);
            // Built from iterators, so the zero byte in the SysEx case is compared too and does
            // not end the string.
            EXPECT_EQ(manager->midi[0].bytes, std::string(c.bytes.begin(), c.bytes.end()));
            EXPECT_EQ(manager->midi[0].time, time);
        } else {
            EXPECT_TRUE(manager->midi.empty());
        }
        // Moves on by the one block just run, which keeps each event 10 samples into the block
        // that is about to be processed.
        time += 64;
    }
}

TEST_F(AutomatorRig, MidiChannelIsClampedWhereItArrives)
{
    // The kept range is -1 to 15, where -1 lets all channels through. Values outside go to the
    // nearest end: 16 becomes 15 and -7 becomes -1.
    const std::pair<int, int> cases[] = {{-1, -1}, {0, 0}, {15, 15}, {16, 15}, {99, 15}, {-7, -1}};
    for (const auto& [given, kept] : cases) {
        automator->setMidiChannel(given);
        EXPECT_EQ(automator->midiChannel, kept) << given;
    }
}

TEST_F(AutomatorRig, SendAllOnPatchChangeAsksForInitialUpdatesAtOpen)
{
    UPlug* sendAll = automator->GetPlug(L"Send All On Patch Change");
    ASSERT_NE(sendAll, nullptr);
    // The next line writes straight to the pin's variable, bypassing SetPinValue. It has to happen
    // before open(), where the setting is acted on.
    ASSERT_NE(sendAll->ioVariable, nullptr);
    *static_cast<bool*>(sendAll->ioVariable) = true;
    open();
    EXPECT_EQ(manager->initialUpdates, 1);
    EXPECT_EQ(automator->voiceControlState().container(), &container);
}

} // namespace

namespace {

// Host controls the audio master sets through the automator reach the patch manager's
// parameter, and a changed value is passed on as from the controller.
TEST(AutomatorHostControl, StoresTheValueAndNotifiesOnlyOnChange)
{
    autorig::registerModules();
    autorig::ServicesMaster master{64, 44100.0f};
    ug_container container;
    // Both parameters are bound to host controls, not to module pins. The first starts at 6, the
    // value the polyphony checks begin from.
    IDspPatchManager* manager =
        autorig::buildManager(container, master,
                              "<PatchManager><Parameters>"
                              "<Parameter DataType=\"24\" Handle=\"13\" HostControl=\"21\" RangeMaximum=\"128\" val=\"6\">"
                              "<patch-list><s>6</s></patch-list></Parameter>"
                              "<Parameter DataType=\"23\" Handle=\"14\" HostControl=\"50\"/>"
                              "</Parameters></PatchManager>");
    ASSERT_NE(manager, nullptr);
    A* a = autorig::addModule<A>(container, L"KX Patch Automator");
    ASSERT_NE(a, nullptr);
    std::string raw;

    // Equal to the stored 6, so it must not count as a change. Setting 12 afterwards does, and
    // asks for one restart.
    a->SetHostControl(HC_POLYPHONY, 6);  // unchanged: no rebuild asked for
    EXPECT_EQ(master.restarts, 0);
    a->SetHostControl(HC_POLYPHONY, 12);
    ASSERT_TRUE(manager->hostControlValue(HC_POLYPHONY, raw));
    int32_t v = 0;
    // The bytes are copied into an int32_t, so the size has to be checked first.
    ASSERT_EQ(raw.size(), 4u);
    std::memcpy(&v, raw.data(), 4);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(master.restarts, 1) << "polyphony shapes the engine";

    // A bool host control takes one byte; one without a parameter is ignored.
    a->SetHostControl(HC_SILENCE_OPTIMISATION, 7);
    ASSERT_TRUE(manager->hostControlValue(HC_SILENCE_OPTIMISATION, raw));
    // 7 is stored as 1: the integer is turned into a bool, not cut down to its low byte.
    EXPECT_EQ(raw, std::string(1, '\x01'));
    // This control has no parameter in the XML above, and the next call uses a negative number.
    // Nothing is asserted afterwards: the test passes if both calls return.
    a->SetHostControl(HC_PATCH_CABLES, 1);
    a->SetHostControl(-5, 1);
}

} // namespace
