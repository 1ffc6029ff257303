// The controller-side patch manager: building from "parameters.kx.xml", its indexes, edits
// and what they send the DSP, messages from the DSP, observers, and the start-up counter.
#include <cstring>
#include <gtest/gtest.h>

#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "gui/JsonDocPresenter.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace ctltest;
using namespace kx::plugin;

namespace {

// Ids of the controller-to-DSP messages, packed the same way as the `id` of a queued frame, so the
// tests can compare the two directly.
const int32_t kPpc = id_to_long("ppc");
const int32_t kSdk = id_to_long("sdk");
const int32_t kCcid = id_to_long("CCID");

// Each entry exists for a case below: handle 10 occurs twice, 11 is private, 12 holds three
// voices, 13 is text, 14 is not persistent. 14 is also the largest handle, so the first parameter
// made on demand gets 15; adding a higher handle here breaks that test.
const std::string kParameters = parameterFile(R"(
    <Parameter Name="Cutoff" Index="3" Handle="10" Module="5" ModuleParamId="0" val="0.5"/>
    <Parameter Name="Mix" Private="1" Handle="11" Module="5" ModuleParamId="1" val="0.25"/>
    <Parameter Name="Voices" Private="1" Handle="12" isPolyphonic="true"><patch-list><s repeat="3">0.5</s></patch-list></Parameter>
    <Parameter Name="Label" ValueType="1" Handle="13" val="hi"/>
    <Parameter Name="Volatile" Private="1" Handle="14" persistant="0" val="0"/>
    <Parameter Name="Second" Private="1" Handle="10" Module="5" ModuleParamId="0" val="0.75"/>
)");

// Stands in for the GUI side and keeps what the controller tells it. The bytes are copied, so they
// can be compared after the callback has returned.
class RecordingPresenter : public kx::gui::JsonPresenterBase {
public:
    void OnChildDspMessage(void* message) override
    {
        // The interface passes an untyped pointer, so nothing checks this cast; it has to match
        // the struct the controller hands over.
        const auto* m = static_cast<const kx::gui::DspModuleMessage*>(message);
        // The explicit size keeps zero bytes inside the data. A negative size would turn into a
        // huge `size_t` here, so the controller has to refuse such messages first, which
        // MessagesFromTheDsp tests with -3.
        messages.push_back({m->moduleHandle, m->id, std::string(static_cast<const char*>(m->data), static_cast<size_t>(m->size))});
    }
    // A count rather than a flag, so that being told twice would show.
    void OnControllerDeleted() override { ++deleted; }
    struct Message {
        int32_t module;
        int32_t id;
        std::string bytes;
    };
    std::vector<Message> messages;
    int deleted = 0;
};

} // namespace

TEST(Controller, BuildsParametersAndIndexesFirstEntryWins)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    // The file's six, then "Presets/CanUndo" and "Presets/CanRedo", which the undo history
    // sets at start.
    ASSERT_EQ(c.parameters().size(), 8u);
    // The undo history's parameters come after the file's own, which keeps indexes 0 to 5 in file
    // order for the checks below.
    EXPECT_EQ(c.parameters()[6]->getHostControl(), HC_CAN_UNDO);
    EXPECT_EQ(c.parameters()[7]->getHostControl(), HC_CAN_REDO);
    EXPECT_EQ(c.parameters()[0]->getNativeTag(), 3);
    // The lookup goes by handle 10, not by the host tag 3 that the same parameter carries.
    EXPECT_NE(c.native(10), nullptr);
    EXPECT_EQ(c.parameters()[1]->getNativeTag(), -1);
    EXPECT_TRUE(c.parameters()[2]->isPolyPhonic());
    // The voice count comes from `repeat="3"` in the patch list.
    EXPECT_EQ(c.parameters()[2]->getVoiceCount(), 3);
    EXPECT_EQ(c.findParameter(10), c.parameters()[0].get()); // the second handle 10 reaches nobody
    // Both entries with handle 10 also name module 5, parameter 0, so this result cannot tell them
    // apart; the pointer comparison above does.
    EXPECT_EQ(c.getParameterHandle(5, 0), 10);
    EXPECT_EQ(c.getParameterHandle(5, 1), 11);
    EXPECT_EQ(c.getParameterHandle(5, 9), -1);
    int32_t module = 0, id = 0;
    EXPECT_EQ(c.getParameterModuleAndParamId(11, &module, &id), 0);
    EXPECT_EQ(module, 5);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(c.getParameterModuleAndParamId(99, &module, &id), -1);
    // An unknown handle yields an empty value instead of a failure, so a caller has to check for
    // emptiness before reading bytes.
    EXPECT_TRUE(c.getParameterValue(99, FT_VALUE).empty());
    EXPECT_TRUE(c.loadMessages().empty());
}

TEST(Controller, RefusedHostIdsKeepTheParameterHiddenFromTheHost)
{
    ControllerRig rig(parameterFile(R"(
        <Parameter Name="A" Index="2" Handle="1"/>
        <Parameter Name="B" Index="2" Handle="2"/>
        <Parameter Name="C" Handle="3"/>)"));
    auto& c = rig.controller;
    ASSERT_EQ(c.parameters().size(), 3u + 2u); // and the undo history's two
    EXPECT_EQ(c.findParameter(1)->getNativeTag(), 2);
    EXPECT_EQ(c.findParameter(2)->getNativeTag(), -1); // a duplicate
    EXPECT_EQ(c.findParameter(3)->getNativeTag(), -1); // no Index
    ASSERT_EQ(c.loadMessages().size(), 2u);
    // Messages come in file order: B for its repeated Index, then C for having none.
    EXPECT_NE(c.loadMessages()[0].find("\"B\""), std::string::npos);
    // Still an ordinary parameter: its edits reach the DSP.
    const float v = 0.5f;
    c.setParameterValue(RawView(&v, sizeof v), 2);
    const auto sent = c.takeToDsp();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, kPpc);
}

TEST(Controller, EditsSendPpcWithTheVoiceThatChanged)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    const float v = 0.125f;
    c.setParameterValue(RawView(&v, sizeof v), 11);
    // Voice 2 is the last of the three voices, numbered from 0.
    c.setParameterValue(RawView(&v, sizeof v), 12, FT_VALUE, 2);
    const std::wstring text = L"héllo";
    // RawView takes bytes, and the factor 4 assumes a four-byte `wchar_t`: five characters make
    // the 20 bytes expected below.
    c.setParameterValue(RawView(text.data(), text.size() * 4), 13);
    c.setParameterValue(RawView(&v, sizeof v), 11); // unchanged: nothing sent
    const auto sent = c.takeToDsp();
    ASSERT_EQ(sent.size(), 3u);
    // flag 0, value
    EXPECT_EQ(sent[0].handle, 11);
    EXPECT_EQ(sent[0].id, kPpc);
    // The flag is built with a count because a plain "\0" literal would convert to an empty
    // string. Handle 11 has one voice, so no voice number is sent: 1 + 4 = 5 bytes, against 9 for
    // the polyphonic parameter.
    EXPECT_EQ(sent[0].payload, std::string(1, '\0') + bytesOf(v));
    // flag 0, voice, value
    EXPECT_EQ(sent[1].payload, std::string(1, '\0') + le32(2) + bytesOf(v));
    // flag 0, byte count, UTF-32 units
    EXPECT_EQ(sent[2].payload, std::string(1, '\0') + le32(20) + units(text));
    // A host-visible parameter goes through the host, not the DSP queue.
    c.setParameterValue(RawView(&v, sizeof v), 10);
    EXPECT_TRUE(c.takeToDsp().empty());
    ASSERT_EQ(c.native(10)->updates.size(), 1u);
    EXPECT_EQ(c.native(10)->updates[0], std::make_pair(int32_t{FT_VALUE}, 0));
}

TEST(Controller, EditsOfPersistentParametersMarkThePresetModified)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    const auto modified = [&] {
        MpParameter* p = c.getHostParameter(HC_PROGRAM_MODIFIED);
        return p->getValueRaw(FT_VALUE, 0).toString() == std::string(1, '\1');
    };
    // Clears the flag through the parameter itself, not through `setParameterValue`, and drops the
    // snapshots, so each step below starts from an unmodified preset.
    const auto reset = [&] {
        const uint8_t no = 0;
        c.getHostParameter(HC_PROGRAM_MODIFIED)->setParameterRaw(FT_VALUE, 1, &no, 0);
        c.snapshots.clear();
    };
    const float v = 0.9f;
    const float n = 0.3f;
    const uint8_t down = 1, up = 0;
    reset();
    c.setParameterValue(RawView(&n, sizeof n), 11, FT_NORMALIZED);
    EXPECT_FALSE(modified()) << "a normalised change is no edit";
    c.setParameterValue(RawView(&v, sizeof v), 14);
    EXPECT_FALSE(modified()) << "not persistent";
    // The grab holds the edit back: the value changes while the flag stays down, and only the
    // release marks the preset and takes one snapshot, named after the parameter.
    c.setParameterValue(RawView(&down, 1), 11, FT_GRAB);
    c.setParameterValue(RawView(&v, sizeof v), 11);
    EXPECT_FALSE(modified()) << "grabbed: the release counts";
    c.setParameterValue(RawView(&up, 1), 11, FT_GRAB);
    EXPECT_TRUE(modified());
    ASSERT_EQ(c.snapshots.size(), 1u);
    EXPECT_EQ(c.snapshots[0], "Changed parameter: Mix");
    reset();
    c.setParameterValue(RawView(&up, 1), 11, FT_GRAB);
    EXPECT_TRUE(modified()) << "a release counts even unchanged";
    reset();
    // Differs from the 0.9 left by the grabbed edit. With no grab open, the change marks the
    // preset at once.
    const float w = 0.1f;
    c.setParameterValue(RawView(&w, sizeof w), 11);
    EXPECT_TRUE(modified());
}

TEST(Controller, MidiLearnMenu)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    RecordingObserver observer;
    c.RegisterGui2(&observer);
    // Choice 1 sends -2, choice 2 sends -1, and choice 3 sends nothing, hence two messages from
    // three selections.
    for (int32_t choice : {1, 2, 3}) {
        c.setParameterValue(RawView(&choice, sizeof choice), 11, FT_MENU_SELECTION);
    }
    const auto sent = c.takeToDsp();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, kCcid);
    EXPECT_EQ(sent[0].payload, le32(-2));
    EXPECT_EQ(sent[1].payload, le32(-1));
    // Observers hear of one automation value only, -1; the -2 goes to the DSP but is not shown to
    // them.
    ASSERT_EQ(observer.of(FT_AUTOMATION).size(), 1u);
    EXPECT_EQ(observer.of(FT_AUTOMATION)[0].bytes, le32(-1));
    // The observer is declared after the rig and so is destroyed before it; left registered, the
    // controller would hold a dangling pointer.
    c.UnRegisterGui2(&observer);
}

TEST(Controller, HostControlParametersAreMadeOnceOnDemand)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    // Module parameter id -56 names host control ~(-56) = 55, "Presets/CanUndo": made with the
    // largest handle + 1.
    const int32_t canUndo = c.getParameterHandle(-1, -56);
    EXPECT_EQ(canUndo, 15);
    EXPECT_EQ(c.findParameter(canUndo)->name(), L"Presets/CanUndo");
    EXPECT_EQ(c.getParameterHandle(-1, -56), canUndo);
    EXPECT_EQ(c.getParameterHandle(-1, -2), -1); // MIDI channel is not made on demand
    // "Program" asked for by two modules: one parameter serves both.
    const int32_t program = c.getParameterHandle(7, ~int32_t{HC_PROGRAM});
    EXPECT_EQ(c.getParameterHandle(8, ~int32_t{HC_PROGRAM}), program);
    EXPECT_EQ(c.getParameterHandle(-1, ~int32_t{HC_PROGRAM}), program);
    MpParameter& p = *c.findParameter(program);
    EXPECT_EQ(p.getValueRaw(FT_VALUE, 0).toString(), le32(-1));
    EXPECT_EQ(p.rangeMaximum(), 0.0);
    // Its value -1 went to the controller's host-control handling.
    ASSERT_FALSE(c.hostControlCalls.empty());
    // `back()` is the latest call, so this check stands before the further host controls are asked
    // for below.
    EXPECT_EQ(c.hostControlCalls.back(), std::make_pair(int32_t{HC_PROGRAM}, int32_t{FT_VALUE}));

    MpParameter& name = *c.getHostParameter(HC_PROGRAM_NAME);
    // The text value includes its terminating zero unit: 7 letters and the terminator, 32 bytes.
    EXPECT_EQ(name.getValueRaw(FT_VALUE, 0).toString(), units(L"Factory") + std::string(4, '\0'));
    MpParameter& commands = *c.getHostParameter(HC_PATCH_COMMANDS);
    // The numbering starts at 2 and counts up, so Save Preset is 3, Import Bank 4 and Export Bank
    // 5.
    EXPECT_EQ(commands.metadata(), L"Load Preset=2,Save Preset,Import Bank,Export Bank");
    EXPECT_FALSE(commands.isPersistent());
    EXPECT_EQ(c.getHostParameter(HC_VOICE_GATE), nullptr);
}

TEST(Controller, SdkMessagesToTheDsp)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    EXPECT_EQ(c.sendSdkMessageToAudio(5, 77, 3, "abc"), 0);
    const auto sent = c.takeToDsp();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, 5);
    EXPECT_EQ(sent[0].id, kSdk);
    // The payload is the message id, the byte count and the data: 4 + 4 + 3 = 11 bytes. The module
    // travels as the frame's handle.
    EXPECT_EQ(sent[0].payload, le32(77) + le32(3) + "abc");

    EXPECT_EQ(c.sendSdkMessageToAudio(5, 1, -1, "abc"), -1);
    // Only three characters stand behind the pointer, so the size has to be refused before
    // anything is read or added to it.
    EXPECT_EQ(c.sendSdkMessageToAudio(5, 1, INT32_MAX, "abc"), -1); // no overflow, no partial frame
    EXPECT_EQ(c.sendSdkMessageToAudio(5, 1, 4, nullptr), -1);
    // 999,981 bytes: a message too long for the limit is refused whole, not cut short.
    const std::string big(1'000'000 - 20 + 1, 'x');
    EXPECT_EQ(c.sendSdkMessageToAudio(5, 1, static_cast<int32_t>(big.size()), big.data()), -1);
    EXPECT_TRUE(c.takeToDsp().empty());
}

TEST(Controller, MessagesFromTheDsp)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    RecordingPresenter presenter;
    c.setMainPresenter(&presenter);
    c.receive(frame(-4, id_to_long("ltnc"), ""));
    c.receive(frame(5, kSdk, le32(9) + le32(2) + "hi"));
    c.receive(frame(5, kSdk, le32(9) + le32(1000) + "hi")); // size past the frame
    c.receive(frame(5, kSdk, le32(9) + le32(-3)));
    c.receive(frame(5, id_to_long("zzzz"), "ignored"));
    // Follows the two malformed frames and the unknown id on purpose: 0.75 arrives only if those
    // were skipped by their full length and the reader stayed in step.
    c.receive(frame(11, kPpc, std::string(1, '\1') + le32(0) + bytesOf(0.75f) + le32(-1)));
    c.serviceGuiQueue();
    EXPECT_EQ(c.latencyChanges, 1);
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0].module, 5);
    EXPECT_EQ(presenter.messages[0].id, 9);
    EXPECT_EQ(presenter.messages[0].bytes, "hi");
    EXPECT_EQ(c.findParameter(11)->getValueRaw(FT_VALUE, 0).toString(), bytesOf(0.75f));
    // The presenter is destroyed before the rig, and the controller calls its presenter when it
    // goes, so the pointer has to be cleared first.
    c.setMainPresenter(nullptr);
    // Without a presenter an "sdk" message is consumed and dropped.
    c.receive(frame(5, kSdk, le32(9) + le32(0)));
    c.serviceGuiQueue();
    EXPECT_EQ(c.getQueueFromDsp()->readyBytes(), 0);
}

TEST(Controller, ObserversGetCopiesAndMayChangeTheListInsideACallback)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    RecordingObserver first, second, late;
    const float v1 = 0.1f, v2 = 0.2f;
    // The first observer changes the parameter again and swaps the others around.
    first.onCall = [&](const ObserverCall& call) {
        // Reacts to the first value only. The nested change to `v2` calls this function again, and
        // without the test it would swap the observers a second time.
        if (call.field == FT_VALUE && call.bytes == bytesOf(v1)) {
            c.UnRegisterGui2(&second);
            c.RegisterGui2(&late);
            c.setParameterValue(RawView(&v2, sizeof v2), 11);
        }
    };
    // The order matters: `first` has to be told before `second`, or it could not unregister
    // `second` in time.
    c.RegisterGui2(&first);
    c.RegisterGui2(&second);
    c.setParameterValue(RawView(&v1, sizeof v1), 11);
    // Filters by handle because an edit can also change other parameters, such as the
    // program-modified flag, whose values reach the same observers.
    const auto valuesOf11 = [](const RecordingObserver& o) {
        std::vector<std::string> out;
        for (const auto& call : o.of(FT_VALUE))
            if (call.handle == 11)
                out.push_back(call.bytes);
        return out;
    };
    // The first change reached the first observer with its own bytes, not the later ones.
    EXPECT_EQ(valuesOf11(first), (std::vector<std::string>{bytesOf(v1), bytesOf(v2)}));
    // Unregistered during the first notification: never called.
    EXPECT_TRUE(second.calls.empty());
    // Registered during it: hears the nested change.
    EXPECT_EQ(valuesOf11(late), std::vector<std::string>{bytesOf(v2)});
    c.UnRegisterGui2(&first);
    c.UnRegisterGui2(&late);
}

TEST(Controller, InitializeGuiHandsEveryVoice)
{
    ControllerRig rig(kParameters);
    RecordingObserver observer;
    // Hands over the current values directly, without registering the observer: one call for each
    // voice, in voice order.
    rig.controller.initializeGui(&observer, 12, FT_VALUE);
    ASSERT_EQ(observer.calls.size(), 3u);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(observer.calls[static_cast<size_t>(v)].voice, v);
        EXPECT_EQ(observer.calls[static_cast<size_t>(v)].bytes, bytesOf(0.5f));
    }
    // An unknown handle makes no call, so the count stays at 3.
    rig.controller.initializeGui(&observer, 99, FT_VALUE);
    EXPECT_EQ(observer.calls.size(), 3u);
}

TEST(Controller, StartupCounterExpiresOnThe58thTick)
{
    struct Case {
        const char* name;
        bool emulate;
        int presetChangeAt; // 0: none
        int expiresAt;
    };
    const Case cases[] = {
        {"option on", true, 0, 58},
        {"preset change on tick 30 postpones it", true, 30, 88},
        {"option off: nothing sent", false, 0, 58},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig(kParameters, factoryFile(k.emulate ? "emulateIgnorePC=\"true\"" : ""));
        auto& c = rig.controller;
        c.StartTimer(MpController::kTimerPeriodMs);
        int sentAt = 0;
        // Runs past the latest expiry, tick 88, so a second message would be caught too.
        for (int tick = 1; tick <= 120; ++tick) {
            c.tick();
            // The change comes after tick 30 has been counted, so the full 58 ticks start with
            // tick 31 and end on 88.
            if (tick == k.presetChangeAt)
                c.OnEndPresetChange();
            for (const auto& f : c.takeToDsp()) {
                if (f.id == id_to_long("EIPC")) {
                    EXPECT_EQ(f.handle, -4);
                    EXPECT_TRUE(f.payload.empty());
                    EXPECT_EQ(sentAt, 0) << "sent twice";
                    sentAt = tick;
                }
            }
            // The queue was emptied just above, so the counter may turn negative only in a tick
            // whose message has already been seen.
            if (c.startupCounter() < 0 && sentAt == 0 && k.emulate)
                ADD_FAILURE() << "expired without EIPC";
            if (tick == k.expiresAt - 1) {
                // Zero still counts as running; the next tick makes it negative, and that is the
                // expired state.
                EXPECT_EQ(c.startupCounter(), 0);
            }
        }
        EXPECT_EQ(sentAt, k.emulate ? k.expiresAt : 0);
        EXPECT_EQ(c.isIgnoreProgramChangeMode(), k.emulate);
        // Expired: a later preset change does not restart it.
        c.OnEndPresetChange();
        EXPECT_LT(c.startupCounter(), 0);
    }
}

TEST(Controller, ResolvesFileNamesInsideTheResources)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    const std::wstring resources = rig.bundle.info->getImbeddedFileFolder();
    wchar_t out[512];
    struct Case {
        std::wstring name;
        int32_t result;
        std::wstring path;
    };
    const Case cases[] = {
        {L"skin/knob.png", 0, resources + L"skin/knob.png"},
        {L"/abs/file.wav", 0, L"/abs/file.wav"},
        {L"res://knob.png", 0, L"res://knob.png"},
        {L"", 0, resources},
        {L"../escape.wav", -1, L""},
        {L"skin/../../x", -1, L""},
        {PathToWide("b\xE4r/k\xF6pfe.png"), 0, resources + PathToWide("b\xE4r/k\xF6pfe.png")}, // bytes, not UTF-8
    };
    // `out` is shared by the cases, so a refused name has to overwrite it with an empty text;
    // otherwise the path of the case before would still be there.
    for (const auto& k : cases) {
        EXPECT_EQ(c.resolveFilename(k.name.c_str(), 512, out), k.result) << WStringToUtf8(k.name);
        EXPECT_EQ(std::wstring(out), k.path);
    }
    // A result that does not fit: -1 and an empty text.
    out[0] = L'x';
    // The size counts characters including the terminator: "/abcdef" has 7, so 7 is too small and
    // 8 just fits.
    EXPECT_EQ(c.resolveFilename(L"/abcdef", 7, out), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(c.resolveFilename(L"/abcdef", 8, out), 0);
}

TEST(Controller, PresenterIsToldWhenTheControllerGoes)
{
    // Declared outside the block so that it outlives the controller that calls it on destruction.
    RecordingPresenter presenter;
    {
        ControllerRig rig(kParameters);
        rig.controller.setMainPresenter(&presenter);
    }
    EXPECT_EQ(presenter.deleted, 1);
}

TEST(Controller, MissingParameterFileGivesAnEmptyController)
{
    // Only the undo history's two host controls.
    ControllerRig rig(std::string("<Controller><Patch>"));
    EXPECT_EQ(rig.controller.parameters().size(), 2u);
    // Broken XML is reported once, while a bundle with no parameter file at all, below, loads
    // without a message.
    EXPECT_EQ(rig.controller.loadMessages().size(), 1u);
    ctltest::FixtureBundle none(std::nullopt);
    CModuleFactory registry;
    // Built by hand instead of through the rig, so `Initialize` has to be called here before the
    // undo history's two parameters exist.
    TestController c(*none.info, registry);
    c.Initialize();
    EXPECT_EQ(c.parameters().size(), 2u);
    EXPECT_TRUE(c.loadMessages().empty());
}
