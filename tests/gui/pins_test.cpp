// GUI pin wiring and delivery: layout defaults against module defaults, zeros for silent
// sources, echo suppression, loop-back, linked controls, long chains and the bounds on cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdk/gui/MpGuiBase2.h"
#include "sdk/mp_registration.h"
#include "support/EditorRig.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

std::string probe(int handle, int left, const std::string& extra = "")
{
    return R"({"type": "kxtest.probe", "handle": )" + std::to_string(handle) + R"(, "pl": )" + std::to_string(left) +
           R"(, "pt": 0, "pr": )" + std::to_string(left + 20) + R"(, "pb": 20)" + extra + "}";
}

std::string panel(const std::string& modules, const std::string& connections = "")
{
    return R"({"gui": {"width": 200, "height": 50, "modules": [)" + modules + R"(], "connections": [)" + connections + "]}}";
}

std::string wire(int fMod, int fPin, int tMod, int tPin)
{
    return R"({"fMod": )" + std::to_string(fMod) + R"(, "fPin": )" + std::to_string(fPin) + R"(, "tMod": )" +
           std::to_string(tMod) + R"(, "tPin": )" + std::to_string(tPin) + "}";
}

// Out (1) of each of the views 1 to n wired to In (0) of every other.
std::string everyOutToEveryOtherIn(int views)
{
    std::string wires;
    for (int i = 1; i <= views; ++i)
        for (int j = 1; j <= views; ++j)
            if (i != j)
                wires += (wires.empty() ? "" : ",") + wire(i, 1, j, 0);
    return wires;
}

// The log lines for a pin, without the notifications.
std::vector<std::string> sets(const GuiProbe& p, int pin)
{
    std::vector<std::string> lines;
    const std::string prefix = "setPin " + std::to_string(pin) + " ";
    for (const std::string& line : p.log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

// "kxtest.counter": every value on In (0) is answered on Out (1) with the next number of a
// count shared by all counters, so no value ever comes round twice. Every value a counter
// receives on In is recorded with its handle, in order.
class Counter final : public kxmp_gui::MpGuiInvisibleBase {
public:
    Counter() { initializePin(0, in_, &Counter::onIn); }

    static void registerWith(CModuleFactory& registry)
    {
        registry.RegisterPluginWithXml(kxmp::kSideGui2, R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.counter" name="Counter" category="Test">
    <GUI>
      <Pin id="0" name="In" datatype="float"/>
      <Pin id="1" name="Out" datatype="float" direction="out"/>
    </GUI>
  </Plugin>
</PluginList>)",
                                       &kxmp::makeSdkObject<Counter>);
    }
    static std::vector<std::pair<int, float>>& received()
    {
        static std::vector<std::pair<int, float>> values;
        return values;
    }
    static int& count()
    {
        static int n = 0;
        return n;
    }

private:
    void onIn()
    {
        int32_t handle = 0;
        getHost2()->getHandle(handle);
        received().emplace_back(handle, in_.getValue());
        const float next = static_cast<float>(++count());
        pinTransmit(1, sizeof next, &next, 0);
    }

    MpGuiPin<float> in_;
};

std::string counter(int handle)
{
    return R"({"type": "kxtest.counter", "handle": )" + std::to_string(handle) + "}";
}

// A module view as its plug-in sees it.
kxmp::IMpUserInterfaceHost2& host(EditorRig& rig, int handle)
{
    return *static_cast<kxmp::IMpUserInterfaceHost2*>(rig.module(handle));
}

} // namespace

TEST(GuiPins, FirstValuesFollowTheirPrecedence)
{
    // Probe 1: "Label" from the layout, "Colour" from the module, "In" wired from a silent
    // Out (a float zero), "Tip" wired from a silent Out (an empty text).
    EditorRig rig(panel(probe(1, 0, R"(, "Pins": [{"Id": 2, "default": "from layout"}])") + "," + probe(2, 30),
                        wire(2, 1, 1, 0) + "," + wire(2, 1, 1, 4)));
    const GuiProbe& p = rig.probe(1);
    EXPECT_EQ(p.label.toUtf8(), "from layout");
    EXPECT_EQ(sets(p, 2).size(), 1u) << "a layout default replaces the module default";
    EXPECT_EQ(sets(p, 9), std::vector<std::string>{"setPin 9 v0 4 00000000"}); // module default "0" as int
    EXPECT_EQ(sets(p, 0), std::vector<std::string>{"setPin 0 v0 4 00000000"});
    EXPECT_EQ(sets(p, 4), std::vector<std::string>{"setPin 4 v0 0 "});
    // Everything arrived before initialisation.
    const auto init = std::find(p.log.begin(), p.log.end(), "initialize");
    ASSERT_NE(init, p.log.end());
    EXPECT_EQ(std::count_if(init, p.log.end(), [](const std::string& l) { return l.rfind("setPin", 0) == 0; }), 0);
}

TEST(GuiPins, PinsEntriesCountWithoutIdxAndJumpWithId)
{
    EditorRig rig(panel(probe(1, 0, R"(, "Pins": [{"Idx": [1]}, {"default": "1.5"}, {"Id": 6, "default": "30"}, {"default": "40"}])")));
    const GuiProbe& p = rig.probe(1);
    EXPECT_EQ(p.in.getValue(), 1.5f);
    EXPECT_EQ(p.width.getValue(), 30.0f);
    EXPECT_EQ(p.height.getValue(), 40.0f);
}

TEST(GuiPins, AValueReachesEveryWireButNeverEchoesBack)
{
    // 1.Out feeds 2.In and 3.In; 2 echoes In to Out, which is wired back to 1.In.
    EditorRig rig(panel(probe(1, 0) + "," + probe(2, 30, R"(, "Pins": [{"Id": 5, "default": "1"}])") + "," + probe(3, 60),
                        wire(1, 1, 2, 0) + "," + wire(1, 1, 3, 0) + "," + wire(2, 1, 1, 0)));
    GuiProbe& one = rig.probe(1);
    GuiProbe& two = rig.probe(2);
    one.log.clear();
    two.log.clear();
    rig.probe(3).log.clear();
    one.transmit(1, 2.5f);
    EXPECT_EQ(two.in.getValue(), 2.5f);
    EXPECT_EQ(rig.probe(3).in.getValue(), 2.5f);
    EXPECT_EQ(one.in.getValue(), 2.5f) << "2's echo arrives on 1's input";
    EXPECT_EQ(sets(two, 0).size(), 1u);
    EXPECT_EQ(one.count("setPin 1"), 0) << "a transmitted output is not set back";
}

TEST(GuiPins, WritingAnOwnInputIsHeardBackOnce)
{
    EditorRig rig(panel(probe(1, 0)));
    GuiProbe& p = rig.probe(1);
    p.log.clear();
    p.transmit(0, 4.0f);
    EXPECT_EQ(sets(p, 0), std::vector<std::string>{"setPin 0 v0 4 00008040"});
    EXPECT_EQ(p.count("notifyPin 0"), 1);
}

TEST(GuiPins, EchoingCyclesEndWithEveryViewHoldingTheValue)
{
    // Echoing probes (In goes out on Out again): two wired both ways, and six with every Out
    // wired to every other In. However the views pass it round, each connection end carries
    // the value at most once, and every In ends up with it.
    struct Case {
        const char* name;
        int views;
    } cases[] = {{"two both ways", 2}, {"six, every Out to every other In", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string modules;
        for (int i = 1; i <= c.views; ++i)
            modules += (i > 1 ? "," : "") + probe(i, 25 * i, R"(, "Pins": [{"Id": 5, "default": "1"}])");
        EditorRig rig(panel(modules, everyOutToEveryOtherIn(c.views)));
        for (int i = 1; i <= c.views; ++i)
            rig.probe(i).log.clear();
        rig.probe(1).transmit(1, 2.5f);
        int deliveries = 0;
        for (int i = 1; i <= c.views; ++i) {
            EXPECT_EQ(rig.probe(i).in.getValue(), 2.5f) << i;
            deliveries += static_cast<int>(sets(rig.probe(i), 0).size() + sets(rig.probe(i), 1).size());
        }
        EXPECT_LE(deliveries, 2 * c.views * (c.views - 1));
    }
}

TEST(GuiPins, PlugInsThatChangeEveryValueAreStoppedByDepthAndByTheValuesAPinMayPass)
{
    // Counters answer every value with a new one. Two wired both ways: each nests ten deep,
    // then the value is dropped. Six with every Out to every other In would branch five ways
    // at every step: each pin passes kMaxValuesPerPin values, so each connection end carries
    // at most that many.
    struct Case {
        const char* name;
        int views;
        int minDeliveries;
        int maxDeliveries;
    } cases[] = {
        {"two both ways", 2, 20, 20},
        {"six, every Out to every other In", 6, 6 * kx::gui::ModuleView::kMaxValuesPerPin,
         60 * kx::gui::ModuleView::kMaxValuesPerPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string modules;
        for (int i = 1; i <= c.views; ++i)
            modules += (i > 1 ? "," : "") + counter(i);
        EditorRig rig;
        Counter::registerWith(rig.registry);
        rig.open(panel(modules, everyOutToEveryOtherIn(c.views)));
        Counter::received().clear();
        Counter::count() = 0;
        const float start = 0.0f;
        host(rig, 1).pinTransmit(1, sizeof start, &start, 0);
        const int deliveries = static_cast<int>(Counter::received().size());
        EXPECT_GE(deliveries, c.minDeliveries);
        EXPECT_LE(deliveries, c.maxDeliveries);
        if (c.views == 2) {
            // 0 reaches 2, 1 reaches 1, 2 reaches 2, ... until each view is ten deep.
            std::vector<std::pair<int, float>> want;
            for (int n = 0; n < 20; ++n)
                want.emplace_back(n % 2 == 0 ? 2 : 1, static_cast<float>(n));
            EXPECT_EQ(Counter::received(), want);
        }
    }
}

TEST(GuiPins, SixLinkedControlsAllFollowADrag)
{
    // Six controls, each bound to its own parameter, wired pairwise (15 connections): moving
    // any of them moves all six parameters, each by one edit. A control gets the value at
    // most once from each other control and once from its parameter (the moved one also
    // hears its own input back).
    EditorRig rig;
    std::string modules, wires;
    for (int i = 1; i <= 6; ++i) {
        rig.controller.addParameter(i, 0, 100 + i, 0.0f);
        modules += (i > 1 ? "," : "") + probe(i, 25 * i);
        for (int j = i + 1; j <= 6; ++j)
            wires += (wires.empty() ? "" : ",") + wire(i, 10, j, 10);
    }
    rig.open(panel(modules, wires));
    ASSERT_EQ(rig.module(1)->connections().count(10), 6u) << "five controls and the automator";
    for (const int dragged : {1, 6, 3}) {
        for (const float value : {0.25f, 0.5f, 0.75f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << "control " << dragged << " to " << value);
            rig.controller.edits.clear();
            for (int i = 1; i <= 6; ++i)
                rig.probe(i).log.clear();
            rig.probe(dragged).transmit(10, value);
            std::vector<int32_t> edited;
            for (const FakeController::Edit& edit : rig.controller.edits) {
                edited.push_back(edit.handle);
                EXPECT_EQ(floatOf(edit.value), value) << edit.handle;
            }
            std::sort(edited.begin(), edited.end());
            EXPECT_EQ(edited, (std::vector<int32_t>{101, 102, 103, 104, 105, 106}));
            for (int i = 1; i <= 6; ++i) {
                EXPECT_EQ(rig.controller.floatValue(100 + i), value) << i;
                EXPECT_EQ(rig.probe(i).param.getValue(), value) << i;
                EXPECT_LE(sets(rig.probe(i), 10).size(), i == dragged ? 7u : 6u) << i;
            }
        }
    }
}

TEST(GuiPins, LongChainsReachTheirEnd)
{
    // 300 views in a line: the walk is not cut by its length, whether the views pass the
    // value on themselves (linked inputs) or their plug-ins send it on from inside each
    // delivery (echoing probes, Out to the next In), which nests calls 300 deep.
    struct Case {
        const char* name;
        int fromPin;
        const char* extra;
    } cases[] = {
        {"linked inputs", 0, ""},
        {"echoing plug-ins", 1, R"(, "Pins": [{"Id": 5, "default": "1"}])"},
    };
    constexpr int kViews = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string modules, wires;
        for (int i = 1; i <= kViews; ++i) {
            modules += (i > 1 ? "," : "") + probe(i, i % 150, c.extra);
            if (i < kViews)
                wires += (wires.empty() ? "" : ",") + wire(i, c.fromPin, i + 1, 0);
        }
        EditorRig rig(panel(modules, wires));
        rig.probe(1).transmit(c.fromPin, 6.5f);
        int reached = 0;
        for (int i = 2; i <= kViews; ++i)
            reached += rig.probe(i).in.getValue() == 6.5f ? 1 : 0;
        EXPECT_EQ(reached, kViews - 1);
    }
}

TEST(GuiPins, ZeroForAPinBeyondTheModulesPinsTakesTheLastPinsDatatype)
{
    // Pin 40 of a probe does not exist; its last GUI pin (12, bool) gives the size.
    EditorRig rig(panel(probe(1, 0) + "," + probe(2, 30), wire(2, 1, 1, 40)));
    EXPECT_EQ(rig.probe(1).count("setPin 40 v0 1 00"), 1);
}

TEST(GuiPins, UnknownTypesAndMissingHandlesAreLeftOut)
{
    EditorRig rig(panel(probe(1, 0) + R"(, {"type": "no such module", "handle": 2, "pl": 30, "pt": 0, "pr": 50, "pb": 20,
                                           "Pins": [{"default": "5"}]})",
                        wire(1, 1, 2, 0) + "," + wire(1, 1, 77, 0)));
    kx::gui::ModuleView* unknown = rig.module(2);
    ASSERT_NE(unknown, nullptr);
    EXPECT_FALSE(unknown->hasPlugin());
    EXPECT_EQ(unknown->getModuleInfo(), nullptr);
    EXPECT_TRUE(unknown->inputPins().empty());
    EXPECT_FALSE(unknown->isVisable());
    rig.probe(1).transmit(1, 3.0f); // reaches the plug-in-less view, which passes it nowhere
    ASSERT_TRUE(rig.view->render());
}

TEST(GuiPins, DspMessagesReachTheirModuleAndOnlyIt)
{
    EditorRig rig(panel(probe(1, 0) + "," + probe(2, 30)));
    GuiProbe& one = rig.probe(1);
    EXPECT_EQ(rig.controller.mainPresenter, &rig.presenter());
    const char bytes[3] = {1, 2, 3};
    kx::gui::DspModuleMessage message{5, 3, bytes, 1};
    rig.controller.mainPresenter->OnChildDspMessage(&message);
    message.moduleHandle = 99;
    rig.controller.mainPresenter->OnChildDspMessage(&message);
    EXPECT_EQ(one.count("message 5 3"), 1);
    EXPECT_EQ(rig.probe(2).count("message"), 0);

    const int32_t value = 42;
    EXPECT_EQ(static_cast<kxmp::IMpUserInterfaceHost2*>(rig.module(2))->sendMessageToAudio(9, 4, &value), 0);
    ASSERT_EQ(rig.controller.sdkMessages.size(), 1u);
    EXPECT_EQ(std::get<0>(rig.controller.sdkMessages[0]), 2);
    EXPECT_EQ(std::get<1>(rig.controller.sdkMessages[0]), 9);
}
