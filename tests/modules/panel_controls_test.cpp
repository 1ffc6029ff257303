// The panel controls: "Slider" glides its patch value (volts) out as a signal over 1/32 s, or 4
// samples for the button styles, and jumps at start-up; "List Entry" and "Text Entry" send
// their patch value the moment it arrives, every time.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

TEST(Slider, GlideLengthFollowsSampleRateAndAppearance)
{
    struct Row {
        const char* name;
        float sampleRate;
        int appearance;
        int samples;
    } const rows[] = {
        {"knob at 44.1 kHz", 44100.0f, 3, 1378},
        {"knob at 48 kHz", 48000.0f, 3, 1500},
        {"vertical slider at 48 kHz", 48000.0f, 1, 1500},
        {"button", 44100.0f, 4, 4},
        {"button (toggle)", 48000.0f, 5, 4},
        {"plain button", 44100.0f, 6, 4},
        {"small button", 44100.0f, 8, 4},
        {"small button (toggle) glides like a knob", 44100.0f, 9, 1378},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"Slider", {.sampleRate = row.sampleRate, .blockSize = 64});
        bench.setValue(L"Appearance", row.appearance);
        bench.setValue(L"patchValue", 0.0);
        bench.setValue(L"patchValue", 10.0, 100);
        bench.run(100 + row.samples + 200);
        const std::vector<float>& out = bench.output(L"Signal Out");
        // Linear from 0 to 1: sample 100 + k - 1 holds k / n; the last one is exactly 1.0.
        for (int k = 1; k < row.samples; ++k)
            ASSERT_NEAR(out[static_cast<size_t>(99 + k)], static_cast<double>(k) / row.samples, 1e-4) << k;
        EXPECT_LT(out[static_cast<size_t>(98 + row.samples)], 1.0f);
        EXPECT_EQ(out[static_cast<size_t>(99 + row.samples)], 1.0f);
        EXPECT_EQ(bench.states(L"Signal Out"),
                  (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {100, STATE_STREAMING}, {99 + row.samples, STATE_ONE_CHANGE}}));
    }
}

TEST(Slider, StartUpValueJumpsAndTheRangeDoesNotScale)
{
    ModuleBench bench(L"Slider");
    bench.setValue(L"Lo Value", 0.0);
    bench.setValue(L"Hi Value", 10.0);
    bench.setValue(L"patchValue", 5.0);
    bench.setValue(L"patchValue", 20.0, 64);
    bench.run(64 + 1500 + 1);
    EXPECT_EQ(bench.output(L"Signal Out")[0], 0.5f);
    EXPECT_EQ(bench.output(L"Signal Out")[64 + 1500 - 1], 2.0f);
    EXPECT_EQ(bench.states(L"Signal Out").front(), (StateSent{0, STATE_ONE_CHANGE}));
}

TEST(Slider, SleepsAfterOneBlockOfTheSettledValueAndIgnoresTheSameValueAgain)
{
    ModuleBench bench(L"Slider", {.blockSize = 64});
    bench.setValue(L"Appearance", 4);
    bench.setValue(L"patchValue", 0.0);
    bench.setValue(L"patchValue", 10.0, 10);  // settles on 13
    bench.run(256);
    // 14..63 and the block 64..127 hold 1.0; the span from 128 gives up, sleep comes at 192.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{192, true}}));
    EXPECT_EQ(bench.output(L"Signal Out")[127], 1.0f);

    // The parameter setter sends the value again: the module wakes for the event and nothing
    // moves or is announced.
    bench.setValue(L"patchValue", 10.0, 300);
    bench.run(128);
    EXPECT_EQ(bench.states(L"Signal Out").size(), 3u);
    EXPECT_EQ(bench.sleepLog().back(), (SleepChange{320, true}));
}

TEST(Slider, AResumedVoiceRefillsTheBlockItWasStillFilling)
{
    ModuleBench bench(L"Slider", {.blockSize = 64});
    bench.setValue(L"Appearance", 4);
    bench.setValue(L"patchValue", 10.0, 60);  // settles on 63; fills 64..127
    bench.run(96);
    bench.suspendVoice();
    bench.run(64);
    bench.resumeVoice();
    bench.run(128);
    // Taken up again at 160 with 32 samples of the fill left: a whole block from there
    // (160..223), so the module gives up at 224 and sleeps at 256, not at 224.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{96, true}, {160, false}, {256, true}}));
    EXPECT_EQ(bench.output(L"Signal Out")[223], 1.0f);
}

TEST(ListEntry, SendsEveryPatchValueAtItsTime)
{
    ModuleBench bench(L"List Entry");
    bench.setValue(L"patchValue", 2.0);
    bench.setValue(L"patchValue", 3.0, 70);
    bench.setValue(L"patchValue", 3.0, 90);
    bench.run(128);
    const std::vector<ValueSent> sent = bench.values(L"Choice");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].time, 0);
    EXPECT_EQ(sent[0].asInt(), 2);
    EXPECT_EQ(sent[1].time, 70);
    EXPECT_EQ(sent[1].asInt(), 3);
    EXPECT_EQ(sent[2].time, 90);
    EXPECT_EQ(sent[2].asInt(), 3);
    EXPECT_TRUE(bench.isAsleep());
}

TEST(ListEntry, EachInstanceKeepsItsOwnAppearance)
{
    ModuleBench first(L"List Entry");
    ModuleBench second(L"List Entry");
    first.setValue(L"Appearance", 3.0);
    second.setValue(L"Appearance", 6.0);
    first.run(64);
    second.run(64);
    EXPECT_EQ(*static_cast<const int16_t*>(first.plug(L"Appearance").ioVariable), 3);
    EXPECT_EQ(*static_cast<const int16_t*>(second.plug(L"Appearance").ioVariable), 6);
}

TEST(TextEntry, SendsTheTextUnchangedIncludingEmptyText)
{
    ModuleBench bench(L"Text Entry");
    bench.setText(L"patchValue", L"Grüße, \U0001F3B9");
    bench.setText(L"patchValue", L"", 50);
    bench.run(64);
    const std::vector<ValueSent> sent = bench.values(L"Text Out");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].asText(), L"Grüße, \U0001F3B9");
    EXPECT_EQ(sent[1].time, 50);
    EXPECT_EQ(sent[1].asText(), L"");
    EXPECT_TRUE(bench.isAsleep());
}
