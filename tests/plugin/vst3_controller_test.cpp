// The VST3 controller object itself, with a host context and component handler of the test:
// its lifecycle and timer, the edit bracket against emulated grabs, note expression, and
// where its timers run.
#include <gtest/gtest.h>

#include "HostObjects.h"
#include "foundation/IdToLong.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "plugin/VST3Controller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace kx::plugin;
using Call = kx::host::ComponentHandler::Call;

namespace {

// Handle and Index differ on purpose: the tests address a parameter by handle (10, 11), while the
// host's calls carry the index (3, 4). "Falling" has its range reversed, for the inverted case.
const std::string kParameters = ctltest::parameterFile(R"(
    <Parameter Name="Cutoff" Index="3" Handle="10" RangeMaximum="1" val="0.5"/>
    <Parameter Name="Falling" Index="4" Handle="11" RangeMinimum="1" RangeMaximum="0" val="1"/>)");

// One controller with all it depends on. The constructor does not initialise it, so a test can
// choose its own host context or call start().
struct Vst3Rig {
    explicit Vst3Rig(const std::string& factoryAttributes = "numMidiIn=\"1\"")
        : bundle(kParameters, ctltest::factoryFile(factoryAttributes)), controller(new VST3Controller(*bundle.info, registry))
    {
    }
    // Runs before the members are destroyed, so the bundle, registry, host and handler still exist
    // while the controller shuts down. A test may already have called terminate(), so this can be
    // a second call. release() gives up the reference that came with new.
    ~Vst3Rig()
    {
        controller->terminate();
        controller->release();
    }
    void start()
    {
        // A failed ASSERT leaves only start(); the calling test goes on.
        ASSERT_EQ(controller->initialize(&host), kResultOk);
        controller->setComponentHandler(&handler);
    }
    // A frame from the processor, as the link delivers it; read at the next timer tick.
    void fromProcessor(const std::string& frame)
    {
        controller->link().incoming().pushString(static_cast<int32_t>(frame.size()), reinterpret_cast<const unsigned char*>(frame.data()));
        controller->link().incoming().Send();
    }
    // A whole user gesture: grab down, the values in order, grab up. With an empty list it would
    // be a bare grab and release.
    void drag(int32_t handle, std::initializer_list<float> values)
    {
        const uint8_t down = 1, up = 0;
        controller->setParameterValue(RawView(&down, 1), handle, FT_GRAB);
        for (float v : values)
            controller->setParameterValue(RawView(&v, sizeof v), handle, FT_VALUE);
        controller->setParameterValue(RawView(&up, 1), handle, FT_GRAB);
    }

    ctltest::FixtureBundle bundle;
    CModuleFactory registry;
    kx::host::ManualHostRunLoop loop;
    kx::host::HostContext host{&loop};
    kx::host::ComponentHandler handler;
    VST3Controller* controller;
};

// The payload is 13 bytes: one zero byte, a 32-bit 0, the float and a 32-bit -1. The length field
// is computed by frame(), so the explicit one-character string matters: a "\0" literal would be
// taken as empty and shift the rest.
std::string ppc(int32_t handle, float value)
{
    return ctltest::frame(handle, id_to_long("ppc"), std::string(1, '\0') + ctltest::le32(0) + ctltest::bytesOf(value) + ctltest::le32(-1));
}

} // namespace

TEST(Vst3Controller, InitializeReportsFailureAndTheTimerFollowsTheLifecycle)
{
    Vst3Rig rig;
    VST3Controller& c = *rig.controller;
    rig.start();
    EXPECT_EQ(c.runLoopKind(), VST3Controller::RunLoopKind::hostContext);
    EXPECT_EQ(rig.loop.timerCount(), 1u);
    const int32 count = c.getParameterCount();
    EXPECT_EQ(count, 2 + 175);
    // The base refuses a second initialize without terminate; that is reported.
    EXPECT_EQ(c.initialize(&rig.host), kResultFalse);

    // Three periods of 35 ms give three ticks, each lowering the startup counter by one.
    rig.loop.advance(3 * 35);
    EXPECT_EQ(c.startupCounter(), MpController::kStartupTicks - 3);
    EXPECT_EQ(c.terminate(), kResultOk);
    EXPECT_EQ(rig.loop.timerCount(), 0u);
    // Ten more periods must not move the counter, which shows that no timer is left behind on the
    // host's loop.
    rig.loop.advance(10 * 35);
    EXPECT_EQ(c.startupCounter(), MpController::kStartupTicks - 3);

    // Initialised again: the timer runs on, nothing is built twice.
    ASSERT_EQ(c.initialize(&rig.host), kResultOk);
    EXPECT_EQ(rig.loop.timerCount(), 1u);
    EXPECT_EQ(c.getParameterCount(), count);
    // The count goes on from where terminate() left it: 3 ticks before and 1 now make 4. A second
    // initialize does not start it afresh.
    rig.loop.advance(35);
    EXPECT_EQ(c.startupCounter(), MpController::kStartupTicks - 4);
}

TEST(Vst3Controller, EditBracketFollowsTheUsersHandNotTheGrabFlag)
{
    Vst3Rig rig;
    rig.start();
    VST3Controller& c = *rig.controller;
    const float v = 0.75f;
    // The calls are the complete expected list, so an extra or missing begin or end fails the case
    // as much as a wrong value does.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<Call> calls;
    };
    // The cases share one controller and run in order, so each has to leave its parameter released
    // for the next.
    const Case cases[] = {
        {"one change outside a drag", [&] { c.setParameterValue(RawView(&v, sizeof v), 10); },
         {{Call::beginEdit, 3}, {Call::performEdit, 3, 0.75}, {Call::endEdit, 3}}},
        {"a drag", [&] { rig.drag(10, {0.1f, 0.2f, 0.3f}); },
         {{Call::beginEdit, 3}, {Call::performEdit, 3, 0.1f}, {Call::performEdit, 3, 0.2f}, {Call::performEdit, 3, 0.3f}, {Call::endEdit, 3}}},
        {"a drag during an emulated grab",
         [&] {
             // The processor's value is applied on the tick and sets an emulated grab, but the
             // host is told nothing of it: the first expected call comes from the drag.
             rig.fromProcessor(ppc(10, 0.9f));
             rig.loop.advance(35);
             ASSERT_TRUE(c.findParameter(10)->isGrabEmulated());
             rig.drag(10, {0.4f, 0.6f});
             // 28 more ticks fit into 1000 ms. They must add no second endEdit after the one that
             // the user's release produced.
             rig.loop.advance(1000);
         },
         {{Call::beginEdit, 3}, {Call::performEdit, 3, 0.4f}, {Call::performEdit, 3, 0.6f}, {Call::endEdit, 3}}},
        {"a value from the DSP during a drag",
         [&] {
             const uint8_t down = 1, up = 0;
             c.setParameterValue(RawView(&down, 1), 10, FT_GRAB);
             rig.fromProcessor(ppc(10, 0.2f));
             // The user still holds the parameter through these 28 ticks. The incoming 0.2 must
             // neither reach the host as an edit nor close the bracket, so the later 0.75 falls
             // inside the same begin and end.
             rig.loop.advance(1000);
             c.setParameterValue(RawView(&v, sizeof v), 10);
             c.setParameterValue(RawView(&up, 1), 10, FT_GRAB);
         },
         {{Call::beginEdit, 3}, {Call::performEdit, 3, 0.75}, {Call::endEdit, 3}}},
        {"a release without a grab", [&] {
             // With no beginEdit sent before, a release has nothing to close, and the host must
             // not get a lone endEdit.
             const uint8_t up = 0;
             c.setParameterValue(RawView(&up, 1), 10, FT_GRAB);
         },
         {}},
        // 0.25 of the range 1..0 is 0.75 inside, 0.25 for the host.
        {"an inverted parameter shows the host 1 - x", [&] { rig.drag(11, {0.25f}); },
         {{Call::beginEdit, 4}, {Call::performEdit, 4, 0.25}, {Call::endEdit, 4}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Drops calls recorded earlier, so that the comparison sees this case alone.
        rig.handler.take();
        k.act();
        EXPECT_EQ(rig.handler.take(), k.calls);
    }
    // An edit still open when the host terminates the controller is closed.
    const uint8_t down = 1;
    // No value follows the grab, so the expected bracket is empty: terminate() itself has to
    // supply the endEdit.
    c.setParameterValue(RawView(&down, 1), 10, FT_GRAB);
    c.terminate();
    EXPECT_EQ(rig.handler.take(), (std::vector<Call>{{Call::beginEdit, 3}, {Call::endEdit, 3}}));
}

TEST(Vst3Controller, LatencyMessageRestartsTheComponent)
{
    Vst3Rig rig;
    rig.start();
    // The message has no payload, so its frame is the 12-byte header alone.
    rig.fromProcessor(ctltest::frame(-4, id_to_long("ltnc"), ""));
    EXPECT_TRUE(rig.handler.take().empty()); // read on the timer
    rig.loop.advance(35);
    EXPECT_EQ(rig.handler.take(), (std::vector<Call>{{Call::restartComponent, 0, 0.0, kLatencyChanged}}));
}

TEST(Vst3Controller, NoteExpression)
{
    Vst3Rig rig;
    rig.start();
    // These pointers are declared after the rig, so they give back their references before its
    // destructor terminates and releases the controller.
    FUnknownPtr<INoteExpressionController> expressions(static_cast<IEditController*>(rig.controller));
    FUnknownPtr<INoteExpressionPhysicalUIMapping> physical(static_cast<IEditController*>(rig.controller));
    FUnknownPtr<IUnitInfo> units(static_cast<IEditController*>(rig.controller));
    ASSERT_TRUE(expressions);
    ASSERT_TRUE(physical);
    EXPECT_FALSE(units); // not handed out: the controller has no units

    // Only bus 0, channel 0 offers expressions; another channel or another bus reports none.
    EXPECT_EQ(expressions->getNoteExpressionCount(0, 0), 4);
    EXPECT_EQ(expressions->getNoteExpressionCount(0, 1), 0);
    EXPECT_EQ(expressions->getNoteExpressionCount(1, 0), 0);
    struct Row {
        NoteExpressionTypeID type;
        const char* title;
        const char* units;
        double defaultValue, minimum, maximum;
        int32 flags;
    };
    // Tuning spans 240 half tones over 0..1 with its centre at 0.5, so the limits 0.4 and 0.6
    // stand for -24 and +24 half tones.
    const Row rows[] = {
        {kVolumeTypeID, "Volume", "", 1.0, 0.0, 1.0, 0},
        {kPanTypeID, "Pan", "", 0.5, 0.0, 1.0, NoteExpressionTypeInfo::kIsBipolar | NoteExpressionTypeInfo::kIsAbsolute},
        {kTuningTypeID, "Tuning", "Half Tone", 0.5, 0.4, 0.6, NoteExpressionTypeInfo::kIsBipolar},
        {kBrightnessTypeID, "Brightness", "", 0.5, 0.0, 1.0, NoteExpressionTypeInfo::kIsAbsolute},
    };
    for (int32 i = 0; i < 4; ++i) {
        NoteExpressionTypeInfo info{};
        ASSERT_EQ(expressions->getNoteExpressionInfo(0, 0, i, info), kResultOk);
        EXPECT_EQ(info.typeId, rows[i].type);
        EXPECT_EQ(QdUnicodeConversions::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.title)), rows[i].title);
        EXPECT_EQ(QdUnicodeConversions::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.units)), rows[i].units);
        EXPECT_EQ(info.valueDesc.defaultValue, rows[i].defaultValue);
        EXPECT_EQ(info.valueDesc.minimum, rows[i].minimum);
        EXPECT_EQ(info.valueDesc.maximum, rows[i].maximum);
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(info.unitId, -1);
        EXPECT_EQ(info.associatedParameterId, kNoParamId);
    }
    NoteExpressionTypeInfo info{};
    // Index 4 is one past the last row, and channel 2 has no expressions; both must be refused.
    EXPECT_EQ(expressions->getNoteExpressionInfo(0, 0, 4, info), kResultFalse);
    EXPECT_EQ(expressions->getNoteExpressionInfo(0, 2, 0, info), kResultFalse);

    const auto shown = [&](NoteExpressionTypeID type, double value) {
        // Starts zeroed, so a call that wrote nothing would show as an empty string and fail the
        // comparison.
        String128 text{};
        expressions->getNoteExpressionStringByValue(0, 0, type, value, text);
        return QdUnicodeConversions::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
    };
    // Pan is shown as 2x - 1, so 0.75 gives 0.50. Tuning is 240 * (0.75 - 0.5) = 60, shown in full
    // although 0.75 lies above its maximum of 0.6. Volume is shown as it is.
    EXPECT_EQ(shown(kPanTypeID, 0.75), "0.50");
    EXPECT_EQ(shown(kTuningTypeID, 0.75), "60.00");
    EXPECT_EQ(shown(kVolumeTypeID, 0.3), "0.30");
    const auto read = [&](NoteExpressionTypeID type, const char16_t* text) {
        // A start value outside 0..1 tells an untouched result from a parsed one. The call is
        // expected to return kResultOk in both cases.
        NoteExpressionValue value = -7.0;
        EXPECT_EQ(expressions->getNoteExpressionValueByString(0, 0, type, reinterpret_cast<const TChar*>(text), value), kResultOk);
        return value;
    };
    // The inverse of the display: pan (0.5 + 1) / 2 = 0.75, and tuning -120 / 240 + 0.5 = 0, not
    // raised to the minimum of 0.4. The brightness text also checks that a leading space is
    // accepted.
    EXPECT_DOUBLE_EQ(read(kPanTypeID, u"0.5"), 0.75);
    EXPECT_DOUBLE_EQ(read(kTuningTypeID, u"-120"), 0.0);
    EXPECT_DOUBLE_EQ(read(kBrightnessTypeID, u" 0.25"), 0.25);
    EXPECT_DOUBLE_EQ(read(kPanTypeID, u"abc"), -7.0); // not a number: left alone

    // The second field starts at 0, which is the volume type, so pressure has to be set to the
    // invalid type explicitly and cannot just be left alone.
    PhysicalUIMap map[3] = {{kPUIXMovement, 0}, {kPUIYMovement, 0}, {kPUIPressure, 0}};
    PhysicalUIMapList list{3, map};
    EXPECT_EQ(physical->getPhysicalUIMapping(0, 0, list), kResultOk);
    EXPECT_EQ(map[0].noteExpressionTypeID, kTuningTypeID);
    EXPECT_EQ(map[1].noteExpressionTypeID, kBrightnessTypeID);
    EXPECT_EQ(map[2].noteExpressionTypeID, kInvalidTypeID);
}

TEST(Vst3Controller, TimersRunWhereTheHostLetsThem)
{
    // No run loop from the host: a thread of the controller's own.
    Vst3Rig rig;
    // Declared after the rig and so destroyed before it; the terminate() at the end of the test
    // runs while this context still exists.
    kx::host::HostContext bare;
    VST3Controller& c = *rig.controller;
    ASSERT_EQ(c.initialize(&bare), kResultOk);
    EXPECT_EQ(c.runLoopKind(), VST3Controller::RunLoopKind::ownThread);
    // An editor brings its frame's loop: the timers move there, and back when it goes.
    c.useEditorRunLoop(&rig.loop);
    EXPECT_EQ(c.runLoopKind(), VST3Controller::RunLoopKind::editorFrame);
    EXPECT_EQ(rig.loop.timerCount(), 1u);
    // The controller's own thread may have ticked before the move, so the start value is read here
    // instead of assumed. The timers now run on the manual loop, which makes the drop of exactly 1
    // below predictable.
    const int32_t before = c.startupCounter();
    rig.loop.advance(35);
    EXPECT_EQ(c.startupCounter(), before - 1);
    c.useEditorRunLoop(nullptr);
    EXPECT_EQ(c.runLoopKind(), VST3Controller::RunLoopKind::ownThread);
    // Moving back must also take the timer off the editor's loop, since that loop goes away with
    // the editor.
    EXPECT_EQ(rig.loop.timerCount(), 0u);
    c.terminate();
    EXPECT_EQ(c.runLoopKind(), VST3Controller::RunLoopKind::none);
}
