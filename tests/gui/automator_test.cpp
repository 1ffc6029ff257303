// The GUI patch automator between panel pins and the controller's parameters.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Vocabulary.h"
#include "gui/GuiPatchAutomator3.h"
#include "support/EditorRig.h"
#include "support/FakeController.h"

using namespace kx::foundation;

using namespace kxtest;
using kx::gui::GuiPatchAutomator3;

namespace {

// An automator of its own, made the way the registry makes it.
struct Automator {
    explicit Automator(FakeController& controller)
        : object(static_cast<GuiPatchAutomator3*>(static_cast<kxmp::IMpUserInterface2B*>(GuiPatchAutomator3::create())))
    {
        object->Sethost(&controller);
    }
    ~Automator() { object->release(); }
    GuiPatchAutomator3* operator->() const { return object; }
    GuiPatchAutomator3* object;
};

// Two probes bound to the same parameter (module 5, parameter 0 via its handle 5; probe 6 is
// given module 5's parameter through the controller's mapping of (6, 0) as well).
constexpr const char* kTwoControls = R"({"gui": {"width": 100, "height": 50, "modules": [
  {"type": "kxtest.probe", "handle": 5, "pl": 0, "pt": 0, "pr": 40, "pb": 40},
  {"type": "kxtest.probe", "handle": 6, "pl": 50, "pt": 0, "pr": 90, "pb": 40,
   "Pins": [{"Id": 10, "default": "9"}]},
  {"type": "kxtest.probe", "handle": 7, "pl": 0, "pt": 0, "pr": 1, "pb": 1}
], "connections": [{"fMod": 7, "fPin": 1, "tMod": 5, "tPin": 10}]}})";

} // namespace

TEST(GuiPatchAutomator, OneAutomatorPinPerParameterFieldInOrderOfFirstRequest)
{
    FakeController controller;
    controller.addParameter(70, 0, 7, 1.0f);
    controller.addParameter(30, 0, 3, 1.0f);
    Automator automator(controller);
    EXPECT_EQ(automator->Register(70, 0, FT_VALUE), 0);
    EXPECT_EQ(automator->Register(70, 0, FT_VALUE), 0);
    EXPECT_EQ(automator->Register(70, 0, FT_NORMALIZED), 1);
    EXPECT_EQ(automator->Register(99, 0, FT_VALUE), -1) << "a parameter the controller lacks";
    EXPECT_EQ(automator->Register(30, 0, FT_VALUE), 2);

    // Initialisation asks in handle order, then field order, whatever the order of requests.
    automator->initialize();
    EXPECT_EQ(controller.initialized,
              (std::vector<std::pair<int32_t, int32_t>>{{3, FT_VALUE}, {7, FT_VALUE}, {7, FT_NORMALIZED}}));
    EXPECT_TRUE(controller.edits.empty());
}

TEST(GuiPatchAutomator, OpeningTheEditorChangesNoParameterAndShowsTheRealValues)
{
    EditorRig rig;
    rig.controller.addParameter(5, 0, 50, 3.5f);
    rig.controller.addParameter(6, 0, 50, 3.5f); // both controls on one parameter
    rig.open(kTwoControls);
    // Layout default 9, module default 0 and the zero of the silent wire all reached the
    // automator before it was initialised; none became an edit.
    EXPECT_TRUE(rig.controller.edits.empty());
    EXPECT_EQ(rig.controller.floatValue(50), 3.5f);
    EXPECT_EQ(rig.probe(5).param.getValue(), 3.5f);
    EXPECT_EQ(rig.probe(6).param.getValue(), 3.5f);
}

TEST(GuiPatchAutomator, AControlMovesItsParameterAndTheOtherControlFollows)
{
    EditorRig rig;
    rig.controller.addParameter(5, 0, 50, 3.5f);
    rig.controller.addParameter(6, 0, 50, 3.5f);
    rig.open(kTwoControls);
    rig.probe(5).log.clear();
    rig.probe(5).transmit(10, 7.25f);
    // Back once from the parameter, and once as the echo of a plug-in writing its own input.
    EXPECT_EQ(rig.probe(5).count("setPin 10 v0 4 0000e840"), 2);
    ASSERT_EQ(rig.controller.edits.size(), 1u);
    EXPECT_EQ(rig.controller.edits[0], (FakeController::Edit{50, FT_VALUE, 0, rawOf(7.25f)}));
    EXPECT_EQ(rig.probe(6).param.getValue(), 7.25f);
    EXPECT_EQ(rig.probe(5).param.getValue(), 7.25f);

    // A change from the host moves both controls and makes no edit.
    rig.controller.changeFromHost(50, FT_VALUE, 0, rawOf(1.0f));
    EXPECT_EQ(rig.probe(5).param.getValue(), 1.0f);
    EXPECT_EQ(rig.probe(6).param.getValue(), 1.0f);
    EXPECT_EQ(rig.controller.edits.size(), 1u);
    // A field nobody bound reaches the automator and goes nowhere.
    rig.controller.changeFromHost(50, FT_SHORT_NAME, 0, "x");
}

TEST(GuiPatchAutomator, APolyphonicParameterSendsEveryVoiceOnOnePin)
{
    EditorRig rig;
    rig.controller.addParameter(5, 0, 50, 2.0f, 4);
    rig.open(R"({"gui": {"width": 50, "height": 50, "modules": [
      {"type": "kxtest.probe", "handle": 5, "pl": 0, "pt": 0, "pr": 40, "pb": 40}]}})");
    const GuiProbe& p = rig.probe(5);
    for (int voice = 0; voice < 4; ++voice)
        EXPECT_EQ(p.count("setPin 10 v" + std::to_string(voice) + " 4 00000040"), 1) << voice;
}

TEST(GuiPatchAutomator, OpeningAndClosingLeavesNoObserverAndNoTimer)
{
    EditorRig rig;
    rig.controller.addParameter(5, 0, 50, 3.5f);
    for (int i = 0; i < 10; ++i) {
        rig.open(R"({"gui": {"width": 50, "height": 50, "modules": [
          {"type": "kxtest.probe", "handle": 5, "pl": 0, "pt": 0, "pr": 40, "pb": 40}]}})");
        EXPECT_EQ(rig.controller.observers.size(), 1u);
        EXPECT_EQ(rig.loop.timerCount(), 1u); // the tool-tip countdown
    }
    rig.close();
    EXPECT_TRUE(rig.controller.observers.empty());
    EXPECT_EQ(rig.controller.mainPresenter, nullptr);
    EXPECT_EQ(rig.loop.timerCount(), 0u);
    EXPECT_EQ(rig.timers.timerCount(), 0u);
    EXPECT_TRUE(rig.controller.edits.empty());
}

TEST(GuiPatchAutomator, AControllerThatGoesFirstIsNeverCalledAgain)
{
    auto registryRig = std::make_unique<EditorRig>();
    auto controller = std::make_unique<FakeController>();
    controller->addParameter(5, 0, 50, 3.5f);
    kx::platform::EditorView::Options options;
    options.registry = &registryRig->registry;
    options.layout = [] {
        return std::string(R"({"gui": {"width": 50, "height": 50, "modules": [
          {"type": "kxtest.probe", "handle": 5, "pl": 0, "pt": 0, "pr": 40, "pb": 40}]}})");
    };
    auto view = std::make_unique<kx::platform::HeadlessEditorView>(controller.get(), options);
    controller.reset(); // tells the presenter; the view keeps working without it
    registryRig->probe(5).transmit(10, 1.0f);
    EXPECT_EQ(static_cast<kxmp::IMpUserInterfaceHost2*>(view->editor().rootView()->Presenter()->HandleToObject(5))
                  ->sendMessageToAudio(1, 0, nullptr),
              -1);
    view.reset(); // unregisters from nothing (ASan: no use of the freed controller)
}
