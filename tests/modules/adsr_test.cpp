// "ADSR": segment times measured on the output (2^(V - 20/3) s for a full-scale change),
// gates that are static or streaming, the release and a retrigger from the present level,
// sustain changes, voice reuse, non-finite times and levels, and sleep once the output is
// settled; the ramp of a linear segment against the serial sum, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "modules/ug_adsr.h"

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// Samples from `from` until the output first reaches `level` (counting that sample).
int64_t samplesToReach(const std::vector<float>& y, size_t from, float level, bool rising = true)
{
    for (size_t i = from; i < y.size(); ++i)
        if (rising ? y[i] >= level : y[i] <= level)
            return static_cast<int64_t>(i - from + 1);
    return -1;
}

} // namespace

TEST(Adsr, AttackAtZeroVoltsInSamples)
{
    for (auto [rate, samples] : {std::pair{48000.0f, 472}, std::pair{44100.0f, 434}}) {
        SCOPED_TRACE(rate);
        ModuleBench bench(L"ADSR", {.sampleRate = rate});
        bench.run(2048);  // every input at its default: gate high from the start
        const std::vector<float>& y = bench.output(L"Signal Out");
        EXPECT_EQ(samplesToReach(y, 0, 1.0f), samples);
        EXPECT_EQ(y[static_cast<size_t>(samples - 1)], 1.0f);
        EXPECT_LT(y[static_cast<size_t>(samples)], 1.0f);  // the decay has begun
    }
}

TEST(Adsr, SegmentTimesFollowTheRateVoltage)
{
    // Full-scale times the rate law gives: 9.84 ms, 0.157 s, 0.315 s, 1.26 s, 10.08 s.
    const std::pair<double, double> times[] = {{0.0, 0.00984}, {4.0, 0.1575}, {5.0, 0.3150}, {7.0, 1.260}, {10.0, 10.08}};
    constexpr float kRate = 8000.0f;
    for (auto [volts, seconds] : times) {
        SCOPED_TRACE(volts);
        // Attack 0 -> 1.
        ModuleBench attack(L"ADSR", {.sampleRate = kRate, .blockSize = 256});
        attack.setVolts(L"Attack", volts);
        attack.run(static_cast<int>(seconds * kRate * 1.01) + 512);
        const int64_t attackSamples = samplesToReach(attack.output(L"Signal Out"), 0, 1.0f);
        EXPECT_NEAR(attackSamples / kRate, seconds, seconds * 0.003 + 1.0 / kRate);

        // Release 1 -> 0: sustain at 10 V, the gate falls once the attack is over.
        ModuleBench release(L"ADSR", {.sampleRate = kRate, .blockSize = 256});
        release.setVolts(L"Sustain", 10.0);
        release.setVolts(L"Release", volts);
        release.setVolts(L"Gate", 0.0, 200);
        release.run(static_cast<int>(seconds * kRate * 1.01) + 512);
        const int64_t releaseSamples = samplesToReach(release.output(L"Signal Out"), 200, 0.0f, false);
        EXPECT_NEAR(releaseSamples / kRate, seconds, seconds * 0.003 + 1.0 / kRate);
    }
}

TEST(Adsr, ReleaseAndRetriggerStartFromThePresentLevel)
{
    constexpr float kAttackStep = 1.0f / (48000.0f * 0.0098431f);   // 0 V
    constexpr float kReleaseStep = 1.0f / (48000.0f * 0.1574901f);  // 4 V
    for (bool streamingGate : {false, true}) {
        SCOPED_TRACE(streamingGate ? "streaming gate" : "static gate");
        ModuleBench bench(L"ADSR");
        if (streamingGate) {
            bench.streamAudio(L"Gate", [](int64_t t) { return t < 200 || t >= 1000 ? 0.5f : 0.0f; });
        } else {
            bench.setVolts(L"Gate", 0.0, 200);
            bench.setVolts(L"Gate", 5.0, 1000);
        }
        bench.run(2048);
        const std::vector<float>& y = bench.output(L"Signal Out");
        // The gate falls during the attack: the release starts where the attack got to.
        EXPECT_NEAR(y[199], 200.0f * kAttackStep, 1e-4f);
        EXPECT_NEAR(y[200], y[199] - kReleaseStep, 1e-5f);
        EXPECT_NEAR(y[999], y[199] - 800.0f * kReleaseStep, 1e-4f);
        // A new rise during the release attacks from there, not from 0.
        EXPECT_NEAR(y[1000], y[999] + kAttackStep, 1e-5f);
        EXPECT_NEAR(y[1100], y[999] + 101.0f * kAttackStep, 1e-4f);
    }
}

TEST(Adsr, SustainChanges)
{
    ModuleBench bench(L"ADSR");
    bench.setVolts(L"Decay", 0.0);
    bench.run(2048);  // attack and decay done: holding 0.7
    ASSERT_EQ(bench.output(L"Signal Out")[2047], 0.7f);

    // Static while holding: the level jumps.
    bench.setVolts(L"Sustain", 3.0, 2100);
    // Streaming while holding: followed sample by sample.
    bench.streamAudio(L"Sustain", [](int64_t t) { return 0.2f + 0.0001f * static_cast<float>(t - 2500); }, 2500);
    bench.run(1024);
    const std::vector<float>& y = bench.output(L"Signal Out");
    EXPECT_EQ(y[2099], 0.7f);
    EXPECT_EQ(y[2100], 0.3f);
    EXPECT_FLOAT_EQ(y[2600], 0.2f + 0.01f);

    // During the decay a new sustain re-aims it from the present level.
    ModuleBench decay(L"ADSR");
    decay.setVolts(L"Sustain", 0.0, 1000);
    decay.run(48000);
    const std::vector<float>& d = decay.output(L"Signal Out");
    const float decayStep = 1.0f / (48000.0f * 0.3149802f);  // 5 V
    EXPECT_NEAR(d[1000], d[999] - decayStep, 3e-5f);
    EXPECT_EQ(d.back(), 0.0f);
}

TEST(Adsr, OverallLevelScalesTheOutput)
{
    ModuleBench silent(L"ADSR");
    silent.setVolts(L"Overall Level", 0.0);
    silent.run(1024);
    for (float v : silent.output(L"Signal Out"))
        ASSERT_EQ(v, 0.0f);

    ModuleBench streaming(L"ADSR");
    streaming.streamAudio(L"Overall Level", [](int64_t t) { return (t & 1) ? 0.5f : 0.25f; });
    streaming.run(8192);
    const std::vector<float>& y = streaming.output(L"Signal Out");
    EXPECT_EQ(y[471], 0.5f);   // the attack's top, times 0.5
    EXPECT_EQ(y[8000], 0.7f * 0.25f);
    EXPECT_EQ(y[8001], 0.7f * 0.5f);
}

TEST(Adsr, AfterTheReleaseTheOutputIsZeroAndTheModuleSleeps)
{
    ModuleBench bench(L"ADSR", {.blockSize = 64});
    bench.setVolts(L"Decay", 0.0);
    bench.setVolts(L"Release", 0.0);
    bench.setVolts(L"Gate", 0.0, 1000);
    bench.run(4096);
    const std::vector<float>& y = bench.output(L"Signal Out");
    // Release 0.7 -> 0 at 0 V: 0.7 x 472.47 samples.
    const int64_t end = 1000 + samplesToReach(y, 1000, 0.0f, false);
    EXPECT_NEAR(static_cast<double>(end - 1000), 0.7 * 472.47, 1.0);
    for (size_t i = static_cast<size_t>(end - 1); i < y.size(); ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_TRUE(bench.isAsleep());
    // Asleep once a whole block of the static 0 is written, at the next block start.
    const int64_t sleptAt = bench.sleepLog().back().time;
    EXPECT_GE(sleptAt, end + 63);
    EXPECT_LE(sleptAt, end + 128);
    EXPECT_EQ(bench.states(L"Signal Out").back().state, STATE_ONE_CHANGE);
}

TEST(Adsr, StaticInputsAttackDecayHoldThenSleep)
{
    // Unconnected: one attack-decay from the start, then 0.7 held, then asleep.
    ModuleBench bench(L"ADSR", {.blockSize = 64});
    bench.run(6000);
    const std::vector<float>& y = bench.output(L"Signal Out");
    EXPECT_EQ(y.back(), 0.7f);
    EXPECT_TRUE(bench.isAsleep());
    // 472 samples of attack, 0.3 x 15119 of decay, then one block.
    ASSERT_EQ(bench.sleepLog().size(), 1u);
    EXPECT_NEAR(static_cast<double>(bench.sleepLog()[0].time), 472 + 0.3 * 15118.97 + 64, 64.0);
}

TEST(Adsr, VoiceReuse)
{
    // Released before the voice was suspended: a high gate after Resume attacks from 0.
    ModuleBench released(L"ADSR");
    released.setVolts(L"Gate", 0.0, 100);
    released.run(8192);
    released.suspendVoice();
    released.setVolts(L"Gate", 10.0, 8300);
    released.run(128);
    released.resumeVoice();
    released.run(1024);
    const std::vector<float>& r = released.output(L"Signal Out");
    EXPECT_EQ(r[8319], 0.0f);
    EXPECT_NEAR(r[8320], 1.0f / (48000.0f * 0.0098431f), 1e-6f);  // the first attack step from 0
    EXPECT_GT(r[8320 + 200], 0.4f);

    // Never released (the gate stayed high, as in a voice taken away while its key was
    // held): after Resume the high gate attacks from 0 all the same, and a fall and a new
    // rise still retrigger.
    ModuleBench held(L"ADSR");
    held.run(8192);
    held.suspendVoice();
    held.resumeVoice();
    const auto resumed = static_cast<size_t>(held.now());
    held.run(1024);
    const std::vector<float>& h = held.output(L"Signal Out");
    EXPECT_NEAR(h[resumed], 1.0f / (48000.0f * 0.0098431f), 1e-6f);
    EXPECT_GT(h[resumed + 200], 0.4f);
    held.setVolts(L"Gate", 0.0, held.now() + 10);
    held.setVolts(L"Gate", 10.0, held.now() + 2000);
    held.run(4096);
    EXPECT_GT(held.output(L"Signal Out").back(), 0.5f);
}

TEST(Adsr, NonFiniteTimesAreInstantSegments)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float rate : {nan, inf, -inf}) {
        SCOPED_TRACE(rate);
        for (bool streaming : {false, true}) {
            ModuleBench bench(L"ADSR");
            if (streaming)
                bench.streamAudio(L"Attack", [rate](int64_t) { return rate; });
            else
                bench.setAudio(L"Attack", rate);
            bench.run(256);
            const std::vector<float>& y = bench.output(L"Signal Out");
            EXPECT_EQ(y[0], 1.0f);
            for (float v : y)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST(Adsr, NonFiniteLevelsAreNotKept)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        // A sustain level that is not a number holds 0 while it lasts.
        ModuleBench hold(L"ADSR");
        hold.setVolts(L"Decay", 0.0);
        hold.setAudio(L"Sustain", bad, 2048);
        hold.setVolts(L"Sustain", 7.0, 2112);
        hold.run(4096);
        const std::vector<float>& y = hold.output(L"Signal Out");
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(y[2100], 0.0f);
        EXPECT_EQ(y[4095], 0.7f);

        // An overall level that is not a number while the envelope goes idle: once it is a
        // number again the idle envelope gives 0, not what it kept.
        ModuleBench idle(L"ADSR", {.blockSize = 64});
        idle.setAudio(L"Overall Level", bad, 0);
        idle.setVolts(L"Gate", 0.0, 100);
        idle.setVolts(L"Overall Level", 10.0, 8000);
        idle.run(8192);
        const std::vector<float>& z = idle.output(L"Signal Out");
        for (size_t t = 8000; t < z.size(); ++t)
            ASSERT_EQ(z[t], 0.0f) << t;
    }
}

// The ramp of the linear segments must give exactly what adding the increment one sample at
// a time gives: across binary exponent ranges, zero, ties to even, tiny, huge and
// non-finite steps, and at any length.
TEST(Adsr, RampIsTheSerialSumBitForBit)
{
    const auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    const auto check = [&](float start, float increment, int count) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << "start " << start << " increment " << increment << " count " << count);
        std::vector<float> expected(static_cast<size_t>(count));
        float serial = start;
        for (float& y : expected)
            y = serial += increment;
        std::vector<float> got(static_cast<size_t>(count));
        float value = start;
        kx::modules::linearRamp(value, increment, got.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bits(got[static_cast<size_t>(i)]), bits(expected[static_cast<size_t>(i)])) << "sample " << i;
        EXPECT_EQ(bits(value), bits(serial));
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float odd = std::nextafter(1.5f, 2.0f);
    const struct {
        float start, increment;
    } cases[] = {
        {0.1f, -0.05f / 9600.0f},          // a decay across 0.0625
        {0.0f, 0.1f / 480.0f},             // an attack from 0
        {0.05f, -0.05f / 14400.0f},        // a release to 0 and past it
        {-0.7f, 1e-4f},                    // negative, shrinking
        {-0.3f, -3e-5f},                   // negative, growing
        {1.5f, 0x1p-24f},                  // ties to even: half a spacing, from an even value
        {odd, 0x1p-24f},                   // ... from an odd one
        {1.5f, 3 * 0x1p-24f},              // 1.5 spacings
        {odd, 5 * 0x1p-24f},               // 2.5 spacings
        {1.5f, -0x1p-24f},
        {odd, -3 * 0x1p-24f},
        {1000.0f, 1e-6f},                  // below half a spacing: no change
        {1.0f, 1000.0f},                   // a step wider than the range
        {0x1p-126f, -0x1p-149f},           // into the subnormals
        {1e-40f, 1e-42f},                  // subnormal
        {inf, -1.0f},
        {1.0f, std::numeric_limits<float>::quiet_NaN()},
        {0x1.fffffep0f, 0x1p-23f},         // the last value of a range
        {1.0f, -0x1p-23f},                 // the first value of one
        {1.0f + 30 * 0x1p-23f, -3.3f * 0x1p-23f},  // lands on 1.0, whose sum rounds below it
    };
    for (const auto& c : cases)
        for (int count : {0, 1, 7, 8, 9, 10, 17, 64, 1000, 20000})
            check(c.start, c.increment, count);

    // Random starts and steps, some of them exact ties.
    std::mt19937 random(33);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-30, 10), length(1, 300), spacings(-40, 40);
    for (int n = 0; n < 3000; ++n) {
        const int e = exponent(random);
        const float start = std::ldexp(mantissa(random), e) * (n % 3 == 0 ? -1.0f : 1.0f);
        const float increment = n % 2 ? std::ldexp(mantissa(random) - 1.5f, e - 12 - (n % 7))
                                      : std::ldexp(static_cast<float>(spacings(random)) + 0.5f, e - 23);
        check(start, increment, length(random));
    }
}
