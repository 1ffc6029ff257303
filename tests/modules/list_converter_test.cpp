// "Voltage To List", "Voltage To List2" and "KX Int To List" with the list the patch file
// gives: which item a value picks, the windows that hold an item, what is sent and when, and
// lists that are empty or far too long.
#include <gtest/gtest.h>

#include <limits>

#include "support/ModuleBench.h"

using namespace kxtest;

namespace {

const std::string kOffOnAuto = R"(<Plug EnumList="Off=0, On, Auto=5"/>)";

// The values sent on "List Out" as {time, value}.
std::vector<std::pair<int64_t, int32_t>> sent(const ModuleBench& bench)
{
    std::vector<std::pair<int64_t, int32_t>> out;
    for (const ValueSent& v : bench.values(L"List Out"))
        out.emplace_back(v.time, v.asInt());
    return out;
}

using Sent = std::vector<std::pair<int64_t, int32_t>>;

} // namespace

TEST(ListConverters, StaticInputsPickTheNearestItem)
{
    struct Row {
        float x;  // signal units
        int32_t value;
    };
    for (const wchar_t* id : {L"Voltage To List", L"Voltage To List2"})
        for (const Row& row : {Row{0.3f, 1}, Row{0.8f, 5}, Row{0.0f, 0}, Row{0.24f, 0}, Row{0.26f, 1}, Row{-3.0f, 0},
                               Row{7.0f, 5}, Row{std::numeric_limits<float>::quiet_NaN(), 0},
                               Row{std::numeric_limits<float>::infinity(), 5}}) {
            SCOPED_TRACE(testing::Message() << (id[15] == L'2' ? "2 " : "") << row.x);
            ModuleBench bench(id, {.patchPlugs = kOffOnAuto});
            bench.setAudio(L"Signal in", row.x);
            bench.run(64);
            // The first evaluation always sends, the first item's value included.
            EXPECT_EQ(sent(bench), (Sent{{0, row.value}}));
            EXPECT_TRUE(bench.isAsleep());
        }
}

TEST(ListConverters, WindowsHoldTheCurrentItem)
{
    // From item 1 (an input of 0.5) the input moves slowly up, and in another run down: the
    // item changes at the first sample beyond the window's edge.
    struct Row {
        const wchar_t* id;
        float lower;
        float upper;
    };
    for (const Row& row : {Row{L"Voltage To List2", 1.0f / 6.0f, 5.0f / 6.0f}, Row{L"Voltage To List", 2.0f / 9.0f, 7.0f / 9.0f}})
        for (bool up : {true, false}) {
            SCOPED_TRACE(testing::Message() << (row.id[15] == L'2' ? "List2 " : "List ") << (up ? "up" : "down"));
            const auto signal = [up](int64_t t) { return 0.5f + (up ? 1.0f : -1.0f) * 0.0005f * static_cast<float>(t); };
            ModuleBench bench(row.id, {.blockSize = 64, .patchPlugs = kOffOnAuto});
            bench.streamAudio(L"Signal in", signal);
            bench.run(1000, 100);
            int64_t edge = 0;
            while (up ? signal(edge) <= row.upper : signal(edge) >= row.lower)
                ++edge;
            EXPECT_EQ(sent(bench), (Sent{{0, 1}, {edge, up ? 5 : 0}}));
        }
}

TEST(ListConverters, AStreamingInputSendsOnlyChangesAtTheirSample)
{
    ModuleBench bench(L"Voltage To List2", {.blockSize = 32, .patchPlugs = R"(<Plug EnumList="a,b,c,d,e"/>)"});
    bench.streamAudio(L"Signal in", [](int64_t t) { return t < 50 ? 0.0f : (t < 90 ? 0.5f : (t < 120 ? 0.52f : 1.0f)); });
    bench.run(160, 40);
    EXPECT_EQ(sent(bench), (Sent{{0, 0}, {50, 2}, {120, 4}}));
    EXPECT_FALSE(bench.isAsleep());
}

TEST(ListConverters, IntToListClampsTheIndex)
{
    for (const auto& [input, value] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 5}, std::pair{7, 5}, std::pair{-4, 0}}) {
        SCOPED_TRACE(input);
        ModuleBench bench(L"KX Int To List", {.patchPlugs = kOffOnAuto});
        bench.setValue(L"Signal in", input);
        bench.run(64);
        EXPECT_EQ(sent(bench), (Sent{{0, value}}));
    }
    // A repeated value is not sent again; a new one is, at its time.
    ModuleBench bench(L"KX Int To List", {.patchPlugs = kOffOnAuto});
    bench.setValue(L"Signal in", 1);
    bench.setValue(L"Signal in", 1, 20);
    bench.setValue(L"Signal in", 2, 40);
    bench.run(64);
    EXPECT_EQ(sent(bench), (Sent{{0, 1}, {40, 5}}));
}

TEST(ListConverters, EmptyOverlongAndSeparatedLists)
{
    {
        SCOPED_TRACE("no list: every input sends 0 once");
        ModuleBench bench(L"Voltage To List");
        bench.streamAudio(L"Signal in", [](int64_t t) { return 0.01f * static_cast<float>(t % 150) - 0.3f; });
        bench.run(300);
        EXPECT_EQ(sent(bench), (Sent{{0, 0}}));
    }
    {
        SCOPED_TRACE("a range of two billion values is cut to its first 4096");
        ModuleBench bench(L"Voltage To List2", {.patchPlugs = R"(<Plug EnumList="range 0,2000000000"/>)"});
        bench.setVolts(L"Signal in", 10.0);
        bench.run(64);
        EXPECT_EQ(sent(bench), (Sent{{0, 4095}}));
    }
    {
        SCOPED_TRACE("separators are not items; the last list given wins");
        ModuleBench bench(L"KX Int To List", {.patchPlugs = R"(<Plug EnumList="x,y"/><Plug EnumList="A=3,----,B=7"/>)"});
        bench.setValue(L"Signal in", 1);
        bench.run(64);
        EXPECT_EQ(sent(bench), (Sent{{0, 7}}));
    }
}
