// The parameter watcher: module outputs bound to parameters reach the parameter (stored,
// reported to the controller as changed by the engine), each voice's clone watches only
// its own voice's outputs, and a plug value is converted to the parameter's own type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "foundation/IdToLong.h"
#include "parameters/DspPatchManager.h"
#include "parameters/ParameterMessages.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "parameters/ug_patch_param_watcher.h"
#include "sdk/MpBlob.h"
#include "support/ParamTestSupport.h"
#include "support/automator_rig.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

using paramtest::f32;
using paramtest::le32;
using paramtest::u8;

// Each row fills a plug of one data type, asks plugValueFor for the value in the parameter's own
// type, and compares the raw bytes. An empty optional marks a pairing that must be refused rather
// than converted to some default.
TEST(WatcherValues, PlugValuesAreConvertedToTheParametersType)
{
    const auto floatParam = paramtest::makeParameter(R"(<Parameter DataType="22" RangeMaximum="10"/>)");
    const auto intParam = paramtest::makeParameter(R"(<Parameter DataType="24" RangeMaximum="10"/>)");
    const auto enumParam = paramtest::makeParameter(R"(<Parameter DataType="21" MetaData="a,b,c"/>)");
    const auto boolParam = paramtest::makeParameter(R"(<Parameter DataType="23"/>)");
    const auto textParam = paramtest::makeParameter(R"(<Parameter DataType="30"/>)");
    const auto blobParam = paramtest::makeParameter(R"(<Parameter DataType="28"/>)");

    autorig::ServicesMaster master{64, 44100.0f};
    autorig::ParamProbe owner;
    owner.audioMaster = &master;
    // Only the first sample is non-zero, so the expected 5.0 shows both that the read starts at
    // the head of the block and that a sample is scaled by ten.
    float audio[64] = {};
    audio[0] = 0.5f;  // 5 V

    struct Case {
        const char* name;
        EPlugDataType type;
        std::function<void(void*)> set;
        const dsp_patch_parameter_base* parameter;
        std::optional<std::string> bytes;  // nothing: refused
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Float to int drops the fraction towards zero: 2.9 gives 2 and -3.7 gives -3, where rounding
    // down would give -4. 1e20 does not fit and stops at 2147483647, while a NaN has no nearest
    // integer and is refused. The enum is written as 16 bits but expected as 32, so its sign must
    // survive the widening.
    const Case cases[] = {
        {"float to float", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = 2.5f; }, floatParam.get(), f32(2.5f)},
        {"float to int truncates", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = 2.9f; }, intParam.get(), le32(2)},
        {"negative float to int", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = -3.7f; }, intParam.get(), le32(-3)},
        {"huge float to int saturates", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = 1e20f; }, intParam.get(),
         le32(2147483647)},
        {"not a number to int", DT_FLOAT, [nan](void* v) { *static_cast<float*>(v) = nan; }, intParam.get(), std::nullopt},
        {"int to float", DT_INT, [](void* v) { *static_cast<int32_t*>(v) = 7; }, floatParam.get(), f32(7.0f)},
        {"enum widened to int32", DT_ENUM, [](void* v) { *static_cast<int16_t*>(v) = -2; }, enumParam.get(), le32(-2)},
        {"bool to bool", DT_BOOL, [](void* v) { *static_cast<bool*>(v) = true; }, boolParam.get(), u8(1)},
        {"float to bool", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = 0.25f; }, boolParam.get(), u8(1)},
        {"zero to bool", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = 0.0f; }, boolParam.get(), u8(0)},
        {"double to float", DT_DOUBLE, [](void* v) { *static_cast<double*>(v) = 1.5; }, floatParam.get(), f32(1.5f)},
        {"audio read in volts", DT_FSAMPLE, nullptr, floatParam.get(), f32(5.0f)},
        {"text to text", DT_TEXT, [](void* v) { *static_cast<std::wstring*>(v) = L"hi"; }, textParam.get(),
         paramtest::units(L"hi")},
        {"text to float", DT_TEXT, [](void* v) { *static_cast<std::wstring*>(v) = L"1"; }, floatParam.get(), std::nullopt},
        {"float to text", DT_FLOAT, [](void* v) { *static_cast<float*>(v) = 1.0f; }, textParam.get(), std::nullopt},
        {"blob to blob", DT_BLOB, [](void* v) { static_cast<MpBlob*>(v)->setValueRaw(3, "abc"); }, blobParam.get(),
         std::string("abc")},
        {"UTF-8 text has no parameter form", DT_STRING_UTF8, [](void* v) { *static_cast<std::string*>(v) = "x"; },
         textParam.get(), std::nullopt},
        {"MIDI has no parameter form", DT_MIDI2, nullptr, floatParam.get(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UPlug plug(&owner, DR_IN, c.type);
        // The setters write through ioVariable as a typed object, a std::wstring for instance, so
        // the buffer has to exist before set runs.
        plug.CreateBuffer();
        // An audio plug has no setter; its value comes from the sample block attached here.
        if (c.type == DT_FSAMPLE)
            plug.setBuffer(audio);
        if (c.set)
            c.set(plug.ioVariable);
        // scratch shares the scope of data, so bytes converted into it are still alive when data
        // is read below.
        const void* data = nullptr;
        int32_t size = 0;
        double scratch = 0.0;
        const bool ok = ug_patch_param_watcher::plugValueFor(plug, *c.parameter, data, size, scratch);
        // This has to be an ASSERT: if a refused row were accepted, the comparison below would
        // dereference an empty optional. A failure therefore ends the test, and later rows do not
        // run.
        ASSERT_EQ(ok, c.bytes.has_value());
        if (ok) {
            // The string is built with an explicit size because the values contain zero bytes;
            // le32(2) has three of them, and a C string would stop at the first.
            EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), *c.bytes);
        }
    }
}

// The tests name a parameter in three ways, and the handles tie them together: module 4 leads to
// handle 11, module 5 to handle 12, and host control 21 to handle 13, which has no module. Only
// handle 11 is polyphonic, with voices 0 to 127.
constexpr const char* kParameters =
    "<PatchManager><Parameters>"
    "<Parameter DataType=\"22\" Handle=\"11\" Module=\"4\" RangeMaximum=\"10\" isPolyphonic=\"1\" VoiceCount=\"128\"/>"
    "<Parameter DataType=\"22\" Handle=\"12\" Module=\"5\" RangeMaximum=\"10\"/>"
    "<Parameter DataType=\"24\" Handle=\"13\" HostControl=\"21\" RangeMaximum=\"128\"/>"
    "</Parameters></PatchManager>";

// Holds a container with its patch manager, its watcher and two emitters. Tests wire the emitters
// to the watcher first, then call open, then run the master, which moves time on.
class WatcherRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because addEmitter creates its modules by their registered name.
        autorig::registerModules();
        container.SetHandle(2);
        manager = autorig::buildManager(container, master, kParameters);
        ASSERT_NE(manager, nullptr);
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use watcher
        // and manager without checking them again.
        watcher = dynamic_cast<ug_patch_param_watcher*>(container.GetParameterWatcher());
        ASSERT_NE(watcher, nullptr);
        polySource = addEmitter(true);
        monoSource = addEmitter(false);
    }

    autorig::ParamEmitter* addEmitter(bool polyphonic)
    {
        auto* e = autorig::addModule<autorig::ParamEmitter>(container, L"KX Test Param Emitter");
        e->SetPolyphonic(polyphonic);
        return e;
    }

    // Sets the parameters up before the modules open. The module list is a copy of the first
    // voice's list at this moment, so whatever a test adds must be in place before the call.
    void open(const std::vector<ug_base*>& extra = {})
    {
        manager->setupContainerHandles(&container);
        manager->InitializeAllParameters();
        std::vector<ug_base*> modules = container.voice(0)->modules;
        modules.insert(modules.end(), extra.begin(), extra.end());
        master.open(modules);
    }

    static float floatOf(const dsp_patch_parameter_base* p, int voice) { return autorig::floatValue(*p, voice); }

    UPlug* out(autorig::ParamEmitter* e) { return e->plugAt(0); }

    // Declared before container and so destroyed after it. The pointers further down are not
    // deleted by the fixture.
    autorig::ServicesMaster master{64, 44100.0f};
    ug_container container;
    DspPatchManager* manager = nullptr;
    ug_patch_param_watcher* watcher = nullptr;
    autorig::ParamEmitter* polySource = nullptr;
    autorig::ParamEmitter* monoSource = nullptr;
};

// Follows one value the whole way: emitted by a module, stored in the parameter, queued for a
// turn, and written to the controller's queue as a message.
TEST_F(WatcherRig, AnOutputValueIsStoredAndReportedAsChangedByTheEngine)
{
    watcher->CreateParameterPlug(5, 0, out(monoSource));
    // The watcher has three plugs of its own, at indexes 0 to 2, so the first watched output lands
    // at index 3.
    ASSERT_EQ(watcher->plugs.size(), 4u);
    EXPECT_NE(watcher->plugAt(3)->flags & plugflag::kPPActive, 0);
    open();
    master.run(64);
    // The first run ends at sample 64, so time 100 still lies ahead; the next run covers 64 to 192
    // and delivers it.
    monoSource->emit(100, 3.5f);
    master.run(128);
    dsp_patch_parameter_base* p = manager->GetParameter(12);
    EXPECT_EQ(floatOf(p, 0), 3.5f);
    ASSERT_EQ(master.turns.size(), 1u);
    EXPECT_EQ(master.turns[0], p);

    // The frame the parameter writes at its turn.
    master.flush();
    interThreadQue& q = master.toController;
    // The message header is three 32-bit integers, 12 bytes in all: parameter handle, message id
    // and payload length.
    int32_t header[3] = {};
    ASSERT_TRUE(q.popString(12, header));
    EXPECT_EQ(header[0], 12);
    EXPECT_EQ(header[1], id_to_long("ppc"));
    // The 13 bytes are 1 for the flag, 4 for the voice number, 4 for the float and 4 for the end
    // marker.
    ASSERT_EQ(header[2], 13);  // flag, one record (voice, float), end marker
    std::string payload(static_cast<size_t>(header[2]), '\0');
    ASSERT_TRUE(q.popString(header[2], payload.data()));
    paramtest::BytesInput in(payload);
    ParameterMessages::PpcRecordReader reader(in, 4);
    EXPECT_EQ(reader.flag(), 0) << "changed by the engine itself";
    int32_t voice = -1;
    std::string value;
    ASSERT_TRUE(reader.next(voice, value));
    EXPECT_EQ(voice, 0);
    EXPECT_EQ(value, f32(3.5f));
    // The second call meets the end marker. Checking failed() as well tells a proper end from a
    // payload that broke off.
    EXPECT_FALSE(reader.next(voice, value));
    EXPECT_FALSE(reader.failed());
}

// A cable from the watcher's plug 1 to the automator's hidden input fixes the order of the two
// modules. Watching two outputs must not add a second cable.
TEST_F(WatcherRig, TheMidiAutomatorOutputSortsAfterTheWatcher)
{
    container.BuildAutomationModules();
    ug_base* output = container.midiAutomatorOutput();
    ASSERT_NE(output, nullptr);
    UPlug* hidden = output->GetPlug(L"Hidden Input");
    ASSERT_NE(hidden, nullptr);
    watcher->CreateParameterPlug(5, 0, out(monoSource));
    watcher->CreateParameterPlug(4, 0, out(polySource));
    ASSERT_EQ(watcher->plugAt(1)->connections.size(), 1u) << "one ordering cable, however many plugs";
    EXPECT_EQ(watcher->plugAt(1)->connections[0], hidden);
}

// Refused sources must leave no trace at either end: no plug on the watcher and no connection on
// the source. Accepted ones must appear at both ends.
TEST_F(WatcherRig, SourcesWithoutAParameterAreNotWatched)
{
    // A host-control output (not bound to a parameter).
    out(monoSource)->flags &= static_cast<uint16_t>(~plugflag::kParameter);
    // No parameter in kParameters belongs to module 99, and the next call has no source at all;
    // both are ignored without an error.
    watcher->CreateParameterPlug(99, 0, out(monoSource));
    watcher->CreateParameterPlug(5, 0, nullptr);
    watcher->CreatePlug(HC_VOICE_PITCH, out(monoSource));  // no parameter has that host control
    EXPECT_EQ(watcher->plugs.size(), 3u);
    EXPECT_TRUE(watcher->watchedParameters().empty());
    EXPECT_TRUE(out(monoSource)->connections.empty());

    // The source lost its kParameter flag above, so the number is taken as a host control and
    // matches the parameter with handle 13.
    watcher->CreatePlug(HC_POLYPHONY, out(monoSource));
    ASSERT_EQ(watcher->watchedParameters().size(), 1u);
    EXPECT_EQ(watcher->watchedParameters()[0], manager->GetParameter(13));
    EXPECT_EQ(watcher->plugAt(3)->pinIndex, 3);
    ASSERT_EQ(out(monoSource)->connections.size(), 1u);
    EXPECT_EQ(out(monoSource)->connections[0], watcher->plugAt(3));

    // A source bound to a parameter is looked up by the parameter's handle.
    watcher->CreatePlug(12, out(polySource));
    // polySource still carries kParameter, so the same method read its number 12 as a handle
    // instead of a host control.
    ASSERT_EQ(watcher->watchedParameters().size(), 2u);
    EXPECT_EQ(watcher->watchedParameters()[1], manager->GetParameter(12));
}

// The first watcher keeps the per-voice and the shared source; a clone must drop the shared one,
// or its value would be reported once per voice.
TEST_F(WatcherRig, EachVoiceCloneWatchesOnlyItsOwnVoice)
{
    watcher->CreateParameterPlug(4, 0, out(polySource));
    watcher->CreateParameterPlug(5, 0, out(monoSource));
    watcher->RemoveDuplicateConnections();
    // The first instance keeps both and marks the one fed per voice.
    ASSERT_EQ(watcher->plugs.size(), 5u);
    EXPECT_NE(watcher->plugAt(3)->flags & plugflag::kWatchedPolyphonic, 0);
    EXPECT_EQ(watcher->plugAt(4)->flags & plugflag::kWatchedPolyphonic, 0);

    // A voice's clone, wired as the cloning pass wires it.
    CUGLookupList list;
    auto* clone = dynamic_cast<ug_patch_param_watcher*>(watcher->Clone(list));
    ASSERT_NE(clone, nullptr);
    container.AddUG(clone);
    autorig::ParamEmitter* voiceSource = addEmitter(true);
    ASSERT_EQ(clone->plugs.size(), 5u);
    // Plug 3 gets an emitter of the clone's own, while plug 4 gets the very source that the first
    // watcher already watches. That second cable is the duplicate to be removed.
    clone->connect(out(voiceSource), clone->plugAt(3));
    clone->connect(out(monoSource), clone->plugAt(4));
    clone->RemoveDuplicateConnections();
    ASSERT_EQ(clone->plugs.size(), 4u);
    ASSERT_EQ(clone->watchedParameters().size(), 1u);
    EXPECT_EQ(clone->watchedParameters()[0], manager->GetParameter(11));
    EXPECT_EQ(clone->plugAt(3)->pinIndex, 3);
    ASSERT_EQ(out(monoSource)->connections.size(), 1u) << "the shared source is watched once";
    EXPECT_EQ(out(monoSource)->connections[0], watcher->plugAt(4));

    // The voice's value goes to its voice id; a new id re-sends it under that id.
    open();
    // The clone's voice id has not been set yet, so the value emitted at 70 is expected under
    // voice 0.
    master.run(64);
    voiceSource->emit(70, 2.0f);
    master.run(64);
    dsp_patch_parameter_base* p = manager->GetParameter(11);
    EXPECT_EQ(floatOf(p, 0), 2.0f);
    const int32_t voiceId = 5;
    // Time 150 falls in the block from 128 to 192. No new value is emitted here, so the 2.0 found
    // under voice 5 can only come from the id change.
    clone->SetPinValue(150, ug_patch_param_watcher::kVoiceIdPlug, DT_INT, &voiceId, 4);
    master.run(64);
    EXPECT_EQ(clone->voiceId(), 5);
    EXPECT_EQ(floatOf(p, 5), 2.0f);
    EXPECT_TRUE(p->isChanged(5));

    // A stray voice id outside the parameter's voices is not stored.
    const int32_t stray = 500;
    // The parameter has 128 voices, so 500 is out of range. The clone still takes over the id, and
    // the run must get through without a voice to store to.
    clone->SetPinValue(200, ug_patch_param_watcher::kVoiceIdPlug, DT_INT, &stray, 4);
    master.run(64);
    EXPECT_EQ(clone->voiceId(), 500);
}

} // namespace
