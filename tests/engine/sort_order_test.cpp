// Sort numbers on small graphs, loops with their traces, and loops through a feedback-delay
// pair, whose link the sort cuts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/FeedbackTrace.h"
#include "engine/SortOrder.h"
#include "support/EngineFixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::FakeContainer;
using fixture::ProbeModule;

namespace {

// Probes with one float input and one float output, wired by name: "A>B" is A.out -> B.in.
class SortGraph {
public:
    using Wires = std::vector<std::pair<std::string, std::string>>;
    SortGraph() { fixture::registerStandIns(); }
    SortGraph(const std::vector<std::string>& nodes, const Wires& wires) : SortGraph()
    {
        // Nodes are made before any wire, because their creation order is the container's list
        // order, which decides where the sort starts. Wires alone would create them in order of
        // first mention.
        for (const auto& n : nodes)
            node(n);
        for (const auto& [from, to] : wires)
            wire(from, to);
    }
    // Returns the probe of that name, creating it on first use. Plug 0 is always the input and
    // plug 1 the output, which wire() and the trace checks rely on. The container owns the probe;
    // the map keeps a plain pointer.
    ProbeModule* node(const std::string& name)
    {
        auto& m = nodes_[name];
        if (!m) {
            m = container.add(new ProbeModule);
            m->addPlug(DR_IN, DT_FLOAT);
            m->addPlug(DR_OUT, DT_FLOAT);
        }
        return m;
    }
    void wire(const std::string& from, const std::string& to) { node(from)->connect(node(from)->plugAt(1), node(to)->plugAt(0)); }
    // Returns null when the modules could be numbered, or a trace of the loop that stopped the
    // sort. The counter starts at -1 so that the first module numbered gets 0.
    std::unique_ptr<FeedbackTrace> sort()
    {
        int counter = -1;
        return SortOrderSetup3(container.modules(), counter);
    }
    int order(const std::string& name) { return node(name)->sortOrder; }

    // Declared before the container, which keeps its address and is therefore destroyed first.
    FakeAudioMaster master;
    FakeContainer container{&master};

private:
    std::map<std::string, ProbeModule*> nodes_;
};

TEST(SortOrder, NumbersFollowTheSignal)
{
    struct Case {
        const char* name;
        std::vector<std::string> nodes;  // creation (list) order
        std::vector<std::pair<std::string, std::string>> wires;
        std::vector<int> expected;       // per node, in the order listed
    };
    // In the dropped-cable case C>D finds D's input taken by B. The walk from D reaches B and then
    // A, giving A 0, B 1 and D 2; C feeds nothing any more and takes 3.
    const Case cases[] = {
        {"chain: the sink is visited first, the source numbered first",
         {"A", "B", "C"}, {{"A", "B"}, {"B", "C"}}, {0, 1, 2}},
        {"chain listed backwards", {"C", "B", "A"}, {{"A", "B"}, {"B", "C"}}, {2, 1, 0}},
        {"a shared feeder is numbered once, before both sinks",
         {"X", "Y", "S"}, {{"S", "X"}, {"S", "Y"}}, {1, 2, 0}},
        {"a second cable into one input is dropped, so its source becomes a sink",
         {"D", "B", "C", "A"}, {{"A", "B"}, {"A", "C"}, {"B", "D"}, {"C", "D"}}, {2, 1, 3, 0}},
        {"unconnected modules in list order", {"P", "Q"}, {}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SortGraph g(c.nodes, c.wires);
        EXPECT_EQ(g.sort(), nullptr);
        std::vector<int> got;
        for (const auto& n : c.nodes)
            got.push_back(g.order(n));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SortOrder, LoopsWithoutFeedbackDelayEndInATrace)
{
    struct Line {
        std::string in;   // module whose input the line starts at
        std::string out;  // module whose output feeds it
    };
    struct Case {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::pair<std::string, std::string>> wires;
        std::vector<Line> lines;
    };
    // Lines run from the point where the loop closes back to where it was entered. In the last
    // case the walk goes S, B, A, C and meets B again, so the first line is C fed by B, then A by
    // C, then B by A. S only listens to the loop and gets no line.
    const Case cases[] = {
        {"two modules feeding each other", {"A", "B"}, {{"A", "B"}, {"B", "A"}}, {{"B", "A"}, {"A", "B"}}},
        {"a module feeding itself", {"A"}, {{"A", "A"}}, {{"A", "A"}}},
        {"a loop entered from its sink side", {"S", "A", "B", "C"}, {{"A", "B"}, {"B", "C"}, {"C", "A"}, {"B", "S"}},
         {{"C", "B"}, {"A", "C"}, {"B", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SortGraph g(c.nodes, c.wires);
        std::unique_ptr<FeedbackTrace> trace = g.sort();
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->reason, FeedbackTrace::kLoop);
        EXPECT_TRUE(trace->complete);
        // Fatal on a mismatch, because the loop below indexes both lists with one counter.
        ASSERT_EQ(trace->lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& [first, second] = trace->lines[i];
            // All probes share one module name, so the handle is what tells them apart.
            EXPECT_EQ(first.moduleHandle, g.node(c.lines[i].in)->Handle());
            EXPECT_EQ(first.plugIndex, 0);
            EXPECT_EQ(second.moduleHandle, g.node(c.lines[i].out)->Handle());
            EXPECT_EQ(second.plugIndex, 1);
            EXPECT_EQ(first.moduleName, L"fixture::ProbeModule");
        }
    }
}

TEST(SortOrder, TraceDescribesTheLoop)
{
    SortGraph g;
    g.wire("A", "B");
    g.wire("B", "A");
    auto trace = g.sort();
    ASSERT_NE(trace, nullptr);
    // Handles are given out at run time, so the expected text is built from the live ones. The
    // walk starts at A and closes the loop at B, which puts B's input on the first line.
    const std::wstring a = L"fixture::ProbeModule[" + std::to_wstring(g.node("A")->Handle()) + L"]";
    const std::wstring b = L"fixture::ProbeModule[" + std::to_wstring(g.node("B")->Handle()) + L"]";
    EXPECT_EQ(trace->describe(), b + L":0 <- " + a + L":1\n" + a + L":0 <- " + b + L":1\n");
}

TEST(SortOrder, ALoopThroughAFeedbackDelayPairIsCutAtItsLink)
{
    // A -> delay -> (second module) -> A, and A -> S. Entered from either side of the pair.
    for (bool sinkOnSecond : {false, true}) {
        SCOPED_TRACE(sinkOnSecond ? "sink fed by the pair" : "sink fed by A");
        SortGraph g;
        ProbeModule* a = g.node("A");
        ProbeModule* s = g.node("S");
        ug_base* first = g.container.addEngineModule(L"KX Feedback Delay - Float");
        ASSERT_NE(first, nullptr);
        first->BuildHelperModule();
        // The helper module is appended to the container, so it is the last in the list. The check
        // after it catches a pair that was never completed.
        ug_base* second = g.container.modules().back();
        ASSERT_NE(second, first);
        ASSERT_EQ(second->plugAt(0)->connections, std::vector<UPlug*>{first->plugAt(2)});  // the link

        a->connect(a->plugAt(1), first->plugAt(0));
        // The cable is drawn from the first module's output, but reroutedTo moves its source to
        // the partner. The check on A's input further down proves the move.
        first->connect(first->plugAt(1), a->plugAt(0));  // rerouted: leaves from the second module
        if (sinkOnSecond)
            first->connect(first->plugAt(1), s->plugAt(0));
        else
            a->connect(a->plugAt(1), s->plugAt(0));
        EXPECT_EQ(a->plugAt(0)->connections, std::vector<UPlug*>{second->plugAt(1)});

        EXPECT_EQ(g.sort(), nullptr);
        // The cut must show at both ends of the link; a pointer left on one side would still
        // describe a cable that is gone.
        EXPECT_TRUE(second->plugAt(0)->connections.empty());
        EXPECT_TRUE(first->plugAt(2)->connections.empty());
        // Without the link the second module depends on nothing and can run first; A follows it,
        // and the first module comes after A.
        EXPECT_LT(second->sortOrder, first->sortOrder);
        EXPECT_LT(second->sortOrder, a->sortOrder);
        EXPECT_LT(a->sortOrder, first->sortOrder);
        // Meeting the loop must not use up or repeat a number: four modules take exactly 0 to 3,
        // wherever S lands.
        std::vector<int> numbers;
        for (ug_base* m : g.container.modules())
            numbers.push_back(m->sortOrder);
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3}));
    }
}

TEST(SortOrder, APairOnNoLoopKeepsItsLink)
{
    SortGraph g;
    ProbeModule* a = g.node("A");
    ProbeModule* s = g.node("S");
    ug_base* first = g.container.addEngineModule(L"KX Feedback Delay - Float");
    first->BuildHelperModule();
    ug_base* second = g.container.modules().back();
    a->connect(a->plugAt(1), first->plugAt(0));
    first->connect(first->plugAt(1), s->plugAt(0));
    EXPECT_EQ(g.sort(), nullptr);
    // With no loop the link counts as an ordinary cable and orders the pair, giving A, first,
    // second, S, although S stands second in the list.
    EXPECT_EQ(second->plugAt(0)->connections.size(), 1u);
    EXPECT_LT(a->sortOrder, first->sortOrder);
    EXPECT_LT(first->sortOrder, second->sortOrder);
    EXPECT_LT(second->sortOrder, s->sortOrder);
}

} // namespace
