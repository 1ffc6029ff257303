// GUI pin wiring and delivery: layout defaults against module defaults, zeros for silent
// sources, echo suppression, loop-back, and the bounds on cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/EditorRig.h"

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

TEST(GuiPins, LoopsEndAndBranchingCyclesStayWithinTheBudget)
{
    // Two echoing probes wired both ways: each value goes round until a view is 10 deep.
    {
        EditorRig rig(panel(probe(1, 0, R"(, "Pins": [{"Id": 5, "default": "1"}])") + "," +
                                probe(2, 30, R"(, "Pins": [{"Id": 5, "default": "1"}])"),
                            wire(1, 1, 2, 0) + "," + wire(2, 1, 1, 0)));
        GuiProbe& one = rig.probe(1);
        GuiProbe& two = rig.probe(2);
        one.log.clear();
        two.log.clear();
        one.transmit(1, 1.0f);
        EXPECT_EQ(sets(two, 0).size(), 10u);
        EXPECT_EQ(sets(one, 0).size(), 10u);
    }
    // Six echoing probes, every Out wired to every other In: each delivery fans out five ways,
    // so the depth guard alone would allow billions of calls; the budget stops them.
    std::string modules, wires;
    for (int i = 1; i <= 6; ++i) {
        modules += (i > 1 ? "," : "") + probe(i, 25 * i, R"(, "Pins": [{"Id": 5, "default": "1"}])");
        for (int j = 1; j <= 6; ++j)
            if (i != j)
                wires += (wires.empty() ? "" : ",") + wire(i, 1, j, 0);
    }
    EditorRig rig(panel(modules, wires));
    for (int i = 1; i <= 6; ++i)
        rig.probe(i).log.clear();
    rig.probe(1).transmit(1, 1.0f);
    size_t total = 0;
    for (int i = 1; i <= 6; ++i)
        total += sets(rig.probe(i), 0).size();
    EXPECT_GT(total, 1000u);
    EXPECT_LE(total, static_cast<size_t>(Kestrix2::ModuleView::kPropagationBudget));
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
    Kestrix2::ModuleView* unknown = rig.module(2);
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
    Kestrix2::DspModuleMessage message{5, 3, bytes, 1};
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
