// Every module of the first voice, given only static inputs, writes its constant output
// and then sleeps: one block of it (the filters first settle, within a block here), and its
// outputs hold still from then on. The oscillator is the exception by design: a tone
// streams.
#include <gtest/gtest.h>

#include "engine/ug_base.h"
#include "foundation/UnicodeConversions.h"
#include "support/ModuleBench.h"
#include "support/RecordingPatchManager.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace kxtest;

TEST(StaticInputs, EveryModuleWritesOneBlockThenSleeps)
{
    struct Row {
        const wchar_t* id;
        std::vector<std::pair<const wchar_t*, double>> volts;  // static inputs besides the defaults
        int maxBlocks;  // blocks written before it sleeps
    } const rows[] = {
        {L"VCA", {{L"Signal", 3.0}}, 1},
        {L"Pan", {{L"Input", 3.0}}, 1},
        {L"X-Mix", {{L"Input A", 3.0}, {L"Input B", -1.0}}, 1},
        {L"1 Pole LP", {{L"Signal", 3.0}}, 2},
        {L"1 Pole HP", {{L"Signal", 3.0}}, 2},
        {L"All Pass", {}, 1},
        {L"Moog Filter", {}, 1},
        {L"SV Filter", {{L"Signal", 3.0}}, 1},
        {L"ADSR", {{L"Gate", 0.0}}, 1},
        {L"KX MIDI to CV 2", {}, 1},
        {L"KX MIDICVRedirect", {}, 1},
    };
    constexpr int kBlock = 64;
    for (const Row& row : rows) {
        SCOPED_TRACE(WStringToUtf8(row.id));
        RecordingPatchManager manager;
        ModuleBench bench(row.id, {.blockSize = kBlock});
        bench.setPatchManager(&manager);
        for (const auto& [pin, volts] : row.volts)
            bench.setVolts(pin, volts);
        bench.run(8 * kBlock);
        EXPECT_TRUE(bench.isAsleep());
        ASSERT_EQ(bench.sleepLog().size(), 1u);
        EXPECT_LE(bench.sleepLog()[0].time, row.maxBlocks * kBlock);
        // Every audio output holds its value from the sleep on.
        for (int p = 0; p < static_cast<int>(bench.module().plugs.size()); ++p) {
            const UPlug& plug = *bench.module().plugs[static_cast<size_t>(p)];
            if (plug.direction != DR_OUT || plug.datatype != DT_FSAMPLE)
                continue;
            const std::vector<float>& y = bench.output(p);
            const size_t from = static_cast<size_t>(bench.sleepLog()[0].time);
            for (size_t i = from; i < y.size(); ++i)
                ASSERT_EQ(y[i], y[from]) << "pin " << p << ", sample " << i;
        }
    }
}
