// Delay compensation: latency adjusters on the shorter paths into a module, the cap, and the
// pass switched off by a cap of 0. Checked on graph dumps and on what each adjuster was told.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/poly_fixture.h"

using namespace kx::foundation;

using fixture::AdjusterLog;
using fixture::LatencyMaster;
using fixture::PolyGraph;
using fixture::ProbeModule;

namespace {

constexpr auto kIn = DR_IN;
constexpr auto kOut = DR_OUT;

// A sink fed by a path without latency (of `fastType`) and an audio path of `slowLatency`.
ProbeModule* twoPaths(PolyGraph& g, int slowLatency, EPlugDataType fastType = DT_FSAMPLE)
{
    // Creation order matters to the expected dumps: the sources take handles -21 and -22 and the
    // sink -23, so the first adjuster inserted by the pass becomes -24.
    ProbeModule* fast = g.probe(L"Src", {{kOut, fastType}});
    ProbeModule* slow = g.probe(L"Src", {{kOut, DT_FSAMPLE}});
    slow->setLatency(slowLatency);
    ProbeModule* sink = g.probe(L"Sink", {{kIn, fastType}, {kIn, DT_FSAMPLE}});
    g.connect(fast, 0, sink, 0);
    g.connect(slow, 0, sink, 1);
    return sink;
}

// One graph with its expected result. The second number of an adjuster entry depends on its kind:
// audio adjusters log their delay in samples, event adjusters log 1000 plus the datatype of their
// plugs. A latency of -1 is what the watched module still holds when the pass has not run.
struct Case {
    const char* name;
    int cap;
    std::function<ProbeModule*(PolyGraph&)> build;  // returns the module to read the latency of
    const char* dump;
    std::vector<std::pair<int, int>> adjusters;  // (handle, delay samples or 1000 + datatype)
    int latency;
};

TEST(DelayCompensation, Fixtures)
{
    const Case cases[] = {
        {"paths of 0 and 64 samples: one adjuster of 64 on the short path", 1000,
         [](PolyGraph& g) { return twoPaths(g, 64); },
         "Src[-21] sort=0\n  0 out audio -> KX LatencyAdjust[-24]:0\n"
         "KX LatencyAdjust[-24] sort=1\n  0 in audio <- Src[-21]:0\n  1 out audio -> Sink[-23]:0\n"
         "Src[-22] sort=2\n  0 out audio -> Sink[-23]:1\n"
         "Sink[-23] sort=3\n  0 in audio <- KX LatencyAdjust[-24]:1\n  1 in audio <- Src[-22]:0\n",
         {{-24, 64}}, 64},
        {"own latency above the cap is capped", 44,
         [](PolyGraph& g) {
             // With no inputs, the module's cumulative latency is its own, so 100 is cut to the
             // cap of 44. There is no second path to align, hence no adjuster.
             ProbeModule* m = g.probe(L"Mid", {{kOut, DT_FSAMPLE}});
             m->setLatency(100);
             return m;
         },
         "Mid[-21] sort=0\n  0 out audio\n", {}, 44},
        {"two cables of the short path into two inputs get one adjuster each", 1000,
         [](PolyGraph& g) {
             // Compensation works per cable, not per source. Both cables from the fast source
             // arrive 10 samples early, so its output fans out to two adjusters of 10 each, while
             // the slow cable stays direct.
             ProbeModule* fast = g.probe(L"Src", {{kOut, DT_FSAMPLE}});
             ProbeModule* slow = g.probe(L"Src", {{kOut, DT_FSAMPLE}});
             slow->setLatency(10);
             ProbeModule* sink = g.probe(L"Sink", {{kIn, DT_FSAMPLE}, {kIn, DT_FSAMPLE}, {kIn, DT_FSAMPLE}});
             g.connect(fast, 0, sink, 0);
             g.connect(fast, 0, sink, 1);
             g.connect(slow, 0, sink, 2);
             return sink;
         },
         "Src[-21] sort=0\n  0 out audio -> KX LatencyAdjust[-24]:0, KX LatencyAdjust[-25]:0\n"
         "KX LatencyAdjust[-24] sort=1\n  0 in audio <- Src[-21]:0\n  1 out audio -> Sink[-23]:0\n"
         "KX LatencyAdjust[-25] sort=2\n  0 in audio <- Src[-21]:0\n  1 out audio -> Sink[-23]:1\n"
         "Src[-22] sort=3\n  0 out audio -> Sink[-23]:2\n"
         "Sink[-23] sort=4\n  0 in audio <- KX LatencyAdjust[-24]:1\n  1 in audio <- KX LatencyAdjust[-25]:1\n"
         "  2 in audio <- Src[-22]:0\n",
         {{-24, 10}, {-25, 10}}, 10},
        {"a float cable on the short path gets the event adjuster with float plugs", 1000,
         [](PolyGraph& g) { return twoPaths(g, 32, DT_FLOAT); },
         "Src[-21] sort=0\n  0 out float -> KX LatencyAdjust-eventbased2[-24]:0\n"
         "KX LatencyAdjust-eventbased2[-24] sort=1\n  0 in float <- Src[-21]:0\n  1 out float -> Sink[-23]:0\n"
         "Src[-22] sort=2\n  0 out audio -> Sink[-23]:1\n"
         "Sink[-23] sort=3\n  0 in float <- KX LatencyAdjust-eventbased2[-24]:1\n  1 in audio <- Src[-22]:0\n",
         {{-24, 1000 + DT_FLOAT}}, 32},
        {"a cap of 0 switches the pass off", 0,
         [](PolyGraph& g) { return twoPaths(g, 64); },
         "Src[-21] sort=0\n  0 out audio -> Sink[-23]:0\n"
         "Src[-22] sort=1\n  0 out audio -> Sink[-23]:1\n"
         "Sink[-23] sort=2\n  0 in audio <- Src[-21]:0\n  1 in audio <- Src[-22]:0\n",
         {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The adjuster log is shared by all cases, so entries left from the previous graph would
        // be compared with this one's.
        AdjusterLog::settings().clear();
        LatencyMaster master(c.cap);
        PolyGraph g(master);
        ProbeModule* watched = c.build(g);
        // Adjusters are inserted during this call, so the dump and the log are read only after it.
        // A non-null result ends the test, as the graph could not be compared meaningfully.
        ASSERT_EQ(g.container->PostBuildStuff_pass2(), nullptr);
        EXPECT_EQ(g.dump(), c.dump);
        EXPECT_EQ(AdjusterLog::settings(), c.adjusters);
        EXPECT_EQ(watched->cumulativeLatency, c.latency);
    }
}

// Latencies that modules reported in an earlier build are applied by handle first.
TEST(DelayCompensation, ReportedLatenciesAreAppliedByHandle)
{
    AdjusterLog::settings().clear();
    LatencyMaster master(1000);
    PolyGraph g(master);
    // Both sources start without latency, so any adjuster found later must come from the reported
    // figures.
    ProbeModule* sink = twoPaths(g, 0);
    // The sources are looked up before the pass, because afterwards the sink's first input is
    // connected to an adjuster instead of the fast source.
    ug_base* fast = sink->plugAt(0)->connections.front()->owner;
    ug_base* slow = sink->plugAt(1)->connections.front()->owner;
    // The entries match modules by handle. 12345 belongs to no module here and must be passed over
    // without upsetting the build. The slow path then leads by 20 - 0 samples, which becomes the
    // single adjuster's delay.
    master.latencies = {{slow->Handle(), 20}, {fast->Handle(), 0}, {12345, 7}};
    ASSERT_EQ(g.container->PostBuildStuff_pass2(), nullptr);
    EXPECT_EQ(slow->getLatency(), 20);
    EXPECT_EQ(sink->cumulativeLatency, 20);
    ASSERT_EQ(AdjusterLog::settings().size(), 1u);
    EXPECT_EQ(AdjusterLog::settings()[0].second, 20);
}

} // namespace
