// The controller as a host meets it, through the real bundle: the parameter table, the
// emulated MIDI controllers and their mapping, host values and their text, a host change
// heard in the audio and coming back, values the patch sends, a child controller's drag,
// and a latency change, both through kestrix-host's loader and through the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "foundation/UnicodeConversions.h"
#include "plugin/KxLinkProtocol.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "support/FixtureBundle.h"
#include "support/RunProgram.h"

using namespace kx::foundation;

using namespace Steinberg;
using namespace Steinberg::Vst;
using Call = kx::host::ComponentHandler::Call;

namespace {

std::string title(const ParameterInfo& info)
{
    return QdUnicodeConversions::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.title));
}

std::string text(IEditController& c, ParamID id, ParamValue value)
{
    String128 t{};
    c.getParamStringByValue(id, value, t);
    return QdUnicodeConversions::Utf16ToUtf8(reinterpret_cast<const char16_t*>(t));
}

kx::host::PluginModule& controllerBundle(const std::string& factoryAttributes = "")
{
    const std::string factory = factoryAttributes.empty() ? fixture::factoryXml() : fixture::factoryXml(true, factoryAttributes);
    return fixture::bundle(factory, fixture::readData("controller.kx.xml"), fixture::readData("controller_parameters.kx.xml"));
}

std::unique_ptr<kx::host::PluginInstance> instanceOf(kx::host::PluginModule& module)
{
    kx::host::PluginInstance::Options options;
    options.manualRunLoop = true;
    std::string error;
    auto p = kx::host::PluginInstance::create(module, options, error);
    EXPECT_TRUE(p) << error;
    return p;
}

// As a host goes on: silent blocks for the processor (whose messages wait for their turn
// and leave at the end of a block), the timer's ticks for the controller, until `done`
// holds (or five seconds have passed).
bool settle(kx::host::PluginInstance& p, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        p.process(64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        p.runLoop()->advance(35);
    }
    return true;
}

std::map<ParamID, ParameterInfo> table(IEditController& c)
{
    std::map<ParamID, ParameterInfo> out;
    for (int32 i = 0; i < c.getParameterCount(); ++i) {
        ParameterInfo info{};
        EXPECT_EQ(c.getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(out.count(info.id), 0u) << "listed twice: " << info.id;
        out[info.id] = info;
    }
    return out;
}

} // namespace

TEST(ControllerBundle, ParameterTableFollowsTheParameterFile)
{
    auto p = instanceOf(controllerBundle());
    ASSERT_TRUE(p);
    IEditController& c = *p->controller();
    // Ten parameters of the file, then the 175 emulated controllers; the private one, the
    // text one and the three with unusable "Index" values are not listed.
    ASSERT_EQ(c.getParameterCount(), 10 + 175);
    struct Row {
        ParamID id;
        const char* title;
        int32 steps;
        double defaultValue;
        int32 flags;
    };
    constexpr int32 automate = ParameterInfo::kCanAutomate;
    const Row rows[] = {
        {0, "Level", 0, 0.0, automate},
        {2, "Emitted", 0, 0.0, automate},
        {3, "Dragged", 0, 0.0, automate},
        {4, "Steps", 10, 0.3, automate},                                  // int 0..10 at 3
        {5, "Mode", 2, 0.5, automate | ParameterInfo::kIsList},          // "Off,Low,High" at Low
        {6, "BYPASS", 1, 0.0, automate | ParameterInfo::kIsBypass},
        {7, "Bypass", 1, 1.0, automate},                                  // not the bypass: the name differs
        {8, "Falling", 0, 0.75, automate},                                // 7.5 of 10..0 is 0.25, shown 0.75
        {9, "Fine", 0, 0.75, automate},                                   // 0.5 of -1..1
        {10, "Big", 100, 0.0, automate},                                  // int64 0..100
    };
    for (int32 i = 0; i < 10; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.title);
        ParameterInfo info{};
        ASSERT_EQ(c.getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(title(info), row.title);
        EXPECT_EQ(info.stepCount, row.steps);
        EXPECT_NEAR(info.defaultNormalizedValue, row.defaultValue, 1e-6);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_NEAR(c.getParamNormalized(row.id), row.defaultValue, 1e-6);
    }
    ParameterInfo outside{};
    EXPECT_EQ(c.getParameterInfo(185, outside), kInvalidArgument);
    EXPECT_EQ(c.getParameterInfo(-1, outside), kInvalidArgument);

    const auto all = table(c);
    // The file's 10724 collides with channel 5's controller 74, which keeps it.
    ASSERT_EQ(all.count(10724), 1u);
    EXPECT_EQ(title(all.at(10724)), "MIDI CC   74");
    for (ParamID missing : {1u, 11u, 0xFFFFFFFDu})
        EXPECT_EQ(all.count(missing), 0u) << missing;
}

TEST(ControllerBundle, EmulatedMidiControllers)
{
    struct Case {
        const char* name;
        std::string attributes;
        size_t controllers;
    };
    const std::string base = "ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEFF}\" "
                             "ControllerId=\"{FFEEDDCC-BBAA-9988-7766-554433221100}\" numMidiIn=\"1\"";
    const Case cases[] = {
        {"one channel of controllers", base, 175},
        {"sixteen channels", base + " vst316ChanCc=\"true\"", 2080},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto p = instanceOf(controllerBundle(k.attributes));
        ASSERT_TRUE(p);
        IEditController& c = *p->controller();
        std::set<ParamID> ids;
        for (const auto& [id, info] : table(c))
            if (id >= 10000)
                ids.insert(id);
        ASSERT_EQ(ids.size(), k.controllers);
        // Expected ids: every controller of channel 0; of the others 74, pressure and bend,
        // unless all sixteen channels have all 130.
        std::set<ParamID> expected;
        for (int channel = 0; channel < 16; ++channel)
            for (int number = 0; number < 130; ++number)
                if (channel == 0 || k.controllers == 2080 || number == 74 || number >= 128)
                    expected.insert(static_cast<ParamID>(10000 + channel * 130 + number));
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(title(table(c).at(10779)), "MIDI CC  129");
        EXPECT_NEAR(c.getParamNormalized(10779), 0.5, 1e-9); // pitch bend rests at its centre
        EXPECT_EQ(table(c).at(10779).defaultNormalizedValue, 0.5);

        FUnknownPtr<IMidiMapping> mapping(&c);
        ASSERT_TRUE(mapping);
        struct Ask {
            int32 bus;
            int16 channel;
            CtrlNumber controller;
            int32 expectedId; // -1: refused
        };
        const bool all = k.controllers == 2080;
        const Ask asks[] = {
            {0, 0, 7, 10007},   {0, 5, 74, 10724},  {0, 5, 128, 10778}, {0, 5, 129, 10779},
            {0, 1, 7, all ? 10137 : -1},            {1, 0, 7, -1},      {0, 16, 7, -1},
            {0, -1, 7, -1},     {0, 0, 130, -1},    {0, 0, -1, -1},     {0, 15, 129, 12079},
        };
        for (const Ask& a : asks) {
            ParamID id = 12345;
            const tresult r = mapping->getMidiControllerAssignment(a.bus, a.channel, a.controller, id);
            if (a.expectedId < 0) {
                EXPECT_EQ(r, kResultFalse) << a.bus << "/" << a.channel << "/" << a.controller;
            } else {
                EXPECT_EQ(r, kResultTrue) << a.channel << "/" << a.controller;
                EXPECT_EQ(id, static_cast<ParamID>(a.expectedId));
            }
        }
    }
}

TEST(ControllerBundle, HostValuesAndTheirText)
{
    auto p = instanceOf(controllerBundle());
    ASSERT_TRUE(p);
    IEditController& c = *p->controller();
    struct Case {
        const char* name;
        ParamID id;
        double set;
        double readBack;
        double plain;
        const char* shown; // the text of the value set
    };
    const Case cases[] = {
        {"int 0..10 at 0.55", 4, 0.55, 0.6, 6.0, "6.000"},
        {"list at 0.5", 5, 0.5, 0.5, 1.0, "Low"},
        {"bool at 0.5", 7, 0.5, 0.0, 1.0, "1.000"},
        {"bool at 0.51", 7, 0.51, 1.0, 1.0, "1.000"},
        {"falling range, host 0.75", 8, 0.75, 0.75, 7.5, "7.500"},
        {"double at 0.75", 9, 0.75, 0.75, 0.5, "0.500"},
        {"int64 at 0.333", 10, 0.333, 0.33, 33.0, "33.000"},
        {"above 1 is 1", 9, 7.0, 1.0, 1.0, "1.000"},
        {"below 0 is 0", 9, -2.0, 0.0, -1.0, "-1.000"},
        {"small values keep two digits", 9, 0.50025, 0.50025, 0.0005, "0.00050"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(c.setParamNormalized(k.id, k.set), kResultOk);
        EXPECT_NEAR(c.getParamNormalized(k.id), k.readBack, 1e-6);
        const double clamped = std::clamp(k.set, 0.0, 1.0);
        EXPECT_NEAR(c.normalizedParamToPlain(k.id, clamped), k.plain, 1e-6);
        EXPECT_EQ(text(c, k.id, clamped), k.shown);
    }
    // NaN leaves the value alone.
    c.setParamNormalized(9, 0.25);
    c.setParamNormalized(9, std::nan(""));
    EXPECT_NEAR(c.getParamNormalized(9), 0.25, 1e-6);
    // Text and plain values back to normalised, in the host's view of the falling range.
    ParamValue v = -1;
    String128 seven{};
    const std::u16string in = u"7.5";
    std::copy(in.begin(), in.end(), seven);
    EXPECT_EQ(c.getParamValueByString(8, seven, v), kResultOk);
    EXPECT_NEAR(v, 0.75, 1e-6);
    EXPECT_NEAR(c.plainParamToNormalized(8, 2.5), 0.25, 1e-6);
    // Unknown ids.
    EXPECT_EQ(c.getParamNormalized(1), 0.0);
    EXPECT_EQ(c.getParamValueByString(1, seven, v), kInvalidArgument);
    String128 none{};
    EXPECT_EQ(c.getParamStringByValue(1, 0.5, none), kInvalidArgument);
    // No host edits came back for any of this.
    EXPECT_TRUE(p->componentHandler().take().empty());
}

TEST(ControllerBundle, AHostChangeIsHeardAndComesBackAndTheChildDragsInOneBracket)
{
    auto p = instanceOf(controllerBundle());
    ASSERT_TRUE(p);
    IEditController& c = *p->controller();
    ASSERT_EQ(p->setup(48000.0, 64), kResultOk);
    ASSERT_EQ(p->start(), kResultOk);

    // The host moves "Level" (id 0) at offset 20 of a block: heard from that sample.
    kx::host::ParameterChanges changes;
    changes.add(0, 20, 0.5);
    ASSERT_EQ(p->process(64, nullptr, &changes), kResultOk);
    EXPECT_EQ(p->output(0)[19], 0.0f);
    EXPECT_EQ(p->output(0)[20], 0.5f);
    EXPECT_EQ(p->output(0)[63], 0.5f);

    // The host moves the emulated controller 7 (id 10007), which the patch maps to "Level":
    // heard from offset 10, and the engine tells the controller, which the host did not.
    changes.clear();
    changes.add(10007, 10, 0.25);
    ASSERT_EQ(p->process(64, nullptr, &changes), kResultOk);
    EXPECT_EQ(p->output(0)[9], 0.5f);
    EXPECT_NEAR(p->output(0)[10], 0.25f, 1e-6);
    ASSERT_TRUE(settle(*p, [&] { return std::fabs(c.getParamNormalized(0) - 0.25) < 1e-6; }));
    // The module's own value reached its parameter too: 7.25 of 0..10.
    ASSERT_TRUE(settle(*p, [&] { return std::fabs(c.getParamNormalized(2) - 0.725) < 1e-6; }));

    // The child controller of module 60 saw the change and dragged "Dragged" (id 3): one
    // bracket around its three values. Values from the engine make no edits themselves.
    std::vector<Call> calls;
    ASSERT_TRUE(settle(*p, [&] {
        for (const Call& call : p->componentHandler().take())
            calls.push_back(call);
        return !calls.empty() && calls.back().kind == Call::endEdit;
    }));
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], (Call{Call::beginEdit, 3}));
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(calls[i].kind, Call::performEdit);
        EXPECT_EQ(calls[i].id, 3u);
        EXPECT_NEAR(calls[i].value, 0.25 * (i == 1 ? 0.25 : i == 2 ? 0.5 : 1.0), 1e-6);
    }
    EXPECT_EQ(calls[4], (Call{Call::endEdit, 3}));

    // The host forwards the edits to the processor: heard on output 1.
    changes.clear();
    for (const Call& call : calls)
        if (call.kind == Call::performEdit)
            changes.add(call.id, 0, call.value);
    ASSERT_EQ(p->process(64, nullptr, &changes), kResultOk);
    EXPECT_NEAR(p->output(1)[0], 0.25f, 1e-6);
}

TEST(ControllerBundle, ALatencyChangeRestartsTheComponent)
{
    // Latency compensation on (short), so the patch's latency counts.
    const std::string factory = fixture::factoryXml(true, "ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEFF}\" "
                                                          "ControllerId=\"{FFEEDDCC-BBAA-9988-7766-554433221100}\" "
                                                          "latencyCompensation=\"1\"");
    auto p = instanceOf(fixture::bundle(factory, fixture::readData("latency.kx.xml")));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->setup(48000.0, 64), kResultOk);
    ASSERT_EQ(p->start(), kResultOk);
    ASSERT_TRUE(settle(*p, [&] { return p->runLoop()->nowMs() > 200; }));
    const uint32 before = p->processor()->getLatencySamples();
    p->componentHandler().take();

    // The host picks oversampling filter 31 (0 to 100) in place of 7: the engine is built
    // anew with another latency, which the processor announces.
    kx::host::ParameterChanges changes;
    changes.add(0, 0, 31.5 / 100.0);
    ASSERT_EQ(p->process(64, nullptr, &changes), kResultOk);
    bool restarted = false;
    ASSERT_TRUE(settle(*p, [&] {
        for (const Call& call : p->componentHandler().take())
            restarted = restarted || (call.kind == Call::restartComponent && call.flags == kLatencyChanged);
        return restarted;
    }));
    EXPECT_GT(before, 0u);
    EXPECT_NE(p->processor()->getLatencySamples(), before);
}

TEST(ControllerBundle, KestrixHostListsAndScriptsTheController)
{
    // The demo instrument: its seven parameters (cut-off to volume, in volts) and the emulated
    // controllers.
    const fixture::Outcome listed = fixture::run(std::string(KX_HOST_PROGRAM) + " list " + KX_DEMO_BUNDLE);
    ASSERT_EQ(listed.status, 0) << listed.out;
    for (const char* line : {"parameters: 182\n", "  0 \"Cut-off\" steps 0 default 0.8 flags 1 value 0.8 text \"8.000\"\n",
                             "  6 \"Volume\" steps 0 default 0.3 flags 1 value 0.3 text \"3.000\"\n",
                             "  10724 \"MIDI CC   74\" steps 0 default 0 flags 1 value 0 text \"0.000\"\n",
                             "  10778 \"MIDI CC  128\"", "  10779 \"MIDI CC  129\" steps 0 default 0.5 flags 1 value 0.5 text \"0.500\"\n"})
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;

    // A script: the host moves "Level", the engine answers, the child drags "Dragged".
    const kx::host::PluginModule& module = controllerBundle();
    const std::string script = (std::filesystem::temp_directory_path() / ("kx-controller-script-" + std::to_string(::getpid()))).string();
    std::ofstream(script) << "# host edit, then let the engine answer\n"
                             "set 0 0.5\nprocess 256\nsleep 50\ntick 70\nsleep 50\ntick 70\n"
                             "get 0\nget 2\nget 8\nedits\nbogus\n";
    const fixture::Outcome scripted = fixture::run(std::string(KX_HOST_PROGRAM) + " script " + module.libraryPath() + " " + script);
    std::filesystem::remove(script);
    EXPECT_NE(scripted.status, 0) << "the unknown command";
    for (const char* line : {"  0 \"Level\" steps 0 default 0 flags 1 value 0.5 text \"0.500\"\n",
                             "  2 \"Emitted\" steps 0 default 0 flags 1 value 0.725 text \"7.250\"\n",
                             "  8 \"Falling\" steps 0 default 0.75 flags 1 value 0.75 text \"7.500\"\n",
                             "  beginEdit 3\n  performEdit 3 0.125\n  performEdit 3 0.25\n  performEdit 3 0.5\n  endEdit 3\n",
                             ":12: cannot read \"bogus\""})
        EXPECT_NE(scripted.out.find(line), std::string::npos) << line << "\n" << scripted.out;
}
