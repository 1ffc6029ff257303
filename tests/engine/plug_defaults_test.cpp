// Plug values and defaults per datatype, parameter binding, patch "Plugs" entries, and the
// plug's own bookkeeping.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <tinyxml.h>

#include "engine/CModuleFactory.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "engine/SortOrder.h"
#include "engine/Voice.h"
#include "sdk/MpBlob.h"
#include "support/EngineFixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::FakeContainer;

namespace {

// One input of every datatype with a default, bound to members.
class AllTypes : public ug_base {
public:
    ug_base* Create() override { return new AllTypes; }
    static ug_base* CreateObject() { return new AllTypes; }
    // The order of the calls fixes the pin ids: Enum is 0, Midi 2, Int 7, Int64 10 and Spare 11.
    // The tests and their patch texts use these numbers, so a pin inserted in between would shift
    // them. Value pins pass the address of their member, while Audio passes the address of its
    // buffer pointer as the last argument.
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, &enumValue, L"Enum", DR_IN, DT_ENUM, L"3", L"a,b,c,d", 0, L"", nullptr);
        ListPin(list, &text, L"Text", DR_IN, DT_TEXT, L"h\u00e9llo", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Midi", DR_IN, DT_MIDI2, L"5", L"", 0, L"", nullptr);
        ListPin(list, &doubleValue, L"Double", DR_IN, DT_DOUBLE, L"2.5", L"", 0, L"", nullptr);
        ListPin(list, &boolValue, L"Bool", DR_IN, DT_BOOL, L"1", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Audio", DR_IN, DT_FSAMPLE, L"5", L"", 0, L"", &audio);
        ListPin(list, &floatValue, L"Float", DR_IN, DT_FLOAT, L"0.25", L"", 0, L"", nullptr);
        ListPin(list, &intValue, L"Int", DR_IN, DT_INT, L"-7", L"", 0, L"", nullptr);
        ListPin(list, &utf8, L"Text8", DR_IN, DT_STRING_UTF8, L"\u00fcber", L"", 0, L"", nullptr);
        ListPin(list, &blob, L"Blob", DR_IN, DT_BLOB, L"ignored", L"", 0, L"", nullptr);
        ListPin(list, &int64Value, L"Int64", DR_IN, DT_INT64, L"99", L"", 0, L"", nullptr);
        // No fixed plug: lets the patch give the module plugs of its own.
        ListPin(list, nullptr, L"Spare", DR_IN, DT_FLOAT, L"", L"", pinflag::kAutoDuplicate, L"", nullptr);
    }
    // Records every notification in order of arrival, so a test can check which pins were
    // announced, when and with what state.
    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override
    {
        calls.push_back({time, plug->pinIndex, state});
    }

    int16_t enumValue = 0;
    std::wstring text;
    double doubleValue = 0;
    bool boolValue = false;
    float* audio = nullptr;
    float floatValue = 0;
    int32_t intValue = 0;
    std::string utf8;
    MpBlob blob;
    int64_t int64Value = 0;
    struct Call {
        int64_t time;
        int pin;
        state_type state;
    };
    std::vector<Call> calls;
};

// An auto-duplicating pin ahead of bound pins: it makes no plug, so positions and pin ids
// differ from there on.
class Bound : public ug_base {
public:
    ug_base* Create() override { return new Bound; }
    static ug_base* CreateObject() { return new Bound; }
    // Pin ids run from 0 to 5 here, but Spare and Panel make no plug. Gain, pin 1, is therefore
    // plugs[0], and Voice/Pitch, pin 5, is plugs[3].
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Spare", DR_IN, DT_FLOAT, L"", L"", 0x8, L"", nullptr);
        ListPin(list, nullptr, L"Gain", DR_IN, DT_FLOAT, L"", L"", 0x10100, L"", nullptr);
        ListPin(list, nullptr, L"Voice/Gate", DR_IN, DT_FLOAT, L"", L"", 0x200100, L"", nullptr);
        ListPin(list, nullptr, L"Level", DR_OUT, DT_FLOAT, L"", L"", 0x10100, L"", nullptr);
        ListPin(list, nullptr, L"Panel", DR_IN, DT_FLOAT, L"", L"", 0x400, L"", nullptr);
        ListPin(list, nullptr, L"Voice/Pitch", DR_OUT, DT_FLOAT, L"", L"", 0x200100, L"", nullptr);
    }
};

// Fixed plugs only.
class Fixed : public ug_base {
public:
    ug_base* Create() override { return new Fixed; }
    static ug_base* CreateObject() { return new Fixed; }
    // Neither pin has kAutoDuplicate, so a patch may set defaults on these two plugs but cannot
    // add more.
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"In", DR_IN, DT_FLOAT, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
    }
};

// The fixture's constructor calls this for each test, while the factory is one shared instance.
// The once_flag limits these three registrations to one per process.
void registerTestModules()
{
    fixture::registerStandIns();
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = CModuleFactory::Instance();
        r.RegisterModule(new Module_Info(L"Test AllTypes", L"All Types", L"Test", nullptr, &AllTypes::CreateObject, 0));
        r.RegisterModule(new Module_Info(L"Test Bound", L"", L"Test", nullptr, &Bound::CreateObject, 0));
        r.RegisterModule(new Module_Info(L"Test Fixed", L"", L"Test", nullptr, &Fixed::CreateObject, 0));
    });
}

// The master is declared before the container because the container is built with its address.
// Members are destroyed in reverse order, so the master also outlives the container.
class Defaults : public ::testing::Test {
protected:
    Defaults() { registerTestModules(); }
    FakeAudioMaster master{16};
    FakeContainer container{&master};
};

TEST_F(Defaults, EveryUnconnectedInputTakesItsDefaultThroughASetter)
{
    auto* m = static_cast<AllTypes*>(container.addEngineModule(L"Test AllTypes"));
    ASSERT_NE(m, nullptr);
    // The defaults are attached before sorting and opening, so the setter that supplies them is
    // already in place when the running order is worked out.
    m->SetUnusedPlugs2();
    int counter = -1;
    ASSERT_EQ(SortOrderSetup3(container.modules(), counter), nullptr);
    master.open(container.modules());
    master.run(16);

    EXPECT_EQ(m->enumValue, 3);
    EXPECT_EQ(m->text, L"h\u00e9llo");
    EXPECT_EQ(m->doubleValue, 2.5);
    EXPECT_TRUE(m->boolValue);
    EXPECT_EQ(m->floatValue, 0.25f);
    EXPECT_EQ(m->intValue, -7);
    // U+00FC becomes the two UTF-8 bytes C3 BC. The literal is split because "b" and "e" are hex
    // digits and would otherwise be read as part of the \xbc escape.
    EXPECT_EQ(m->utf8, "\xc3\xbc" "ber");
    EXPECT_EQ(m->blob.getSize(), 0);   // blob defaults mean nothing
    EXPECT_EQ(m->int64Value, 0);       // nor do int64 ones
    ASSERT_NE(m->audio, nullptr);      // "5" volts is a constant 0.5 in the buffer
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m->audio[i], 0.5f);

    // One notification per input at the start, the MIDI input excepted.
    std::vector<int> pins;
    for (const auto& c : m->calls) {
        EXPECT_EQ(c.time, 0);
        EXPECT_EQ(c.state, STATE_ONE_CHANGE);
        pins.push_back(c.pin);
    }
    // Pin 2 is the MIDI input, and pin 11, Spare, has no plug. Pins 9 and 10, blob and int64, are
    // announced although their default texts are not used.
    EXPECT_EQ(pins, (std::vector<int>{0, 1, 3, 4, 5, 6, 7, 8, 9, 10}));

    // The setter's plugs carry each input's own datatype (an int default stays an int).
    ug_base* setter = container.GetDefaultSetter();
    ASSERT_NE(setter, nullptr);
    std::vector<int> types;
    for (UPlug* p : setter->plugs)
        types.push_back(p->datatype);
    // Ten setter plugs stand in pin order, one for each input in the list above. There is no
    // DT_MIDI2 entry because the MIDI input gets no setter plug.
    EXPECT_EQ(types, (std::vector<int>{DT_ENUM, DT_TEXT, DT_DOUBLE, DT_BOOL, DT_FSAMPLE, DT_FLOAT, DT_INT, DT_STRING_UTF8, DT_BLOB, DT_INT64}));
}

TEST_F(Defaults, OutputsAndConnectedInputs)
{
    auto* source = container.add(new fixture::ProbeModule);
    auto* sink = container.add(new fixture::ProbeModule);
    UPlug* out = source->addPlug(DR_OUT, DT_FLOAT);
    UPlug* audioOut = source->addPlug(DR_OUT, DT_FSAMPLE);
    UPlug* in = sink->addPlug(DR_IN, DT_FLOAT);
    // The cable has to exist before SetDefault is called, since the connection is what sends the
    // value on to the output instead of to a default setter.
    source->connect(out, in);

    // A default on a connected input lands on the output that drives it.
    in->SetDefault("1.5");
    EXPECT_EQ(source->floats[0], 1.5f);
    EXPECT_TRUE(out->flags & plugflag::kPendingOutput);

    audioOut->SetDefault("-2");
    // Audio defaults are given in volts and stored divided by ten, so "-2" becomes -0.2, just as
    // "5" becomes 0.5 on an audio input.
    EXPECT_EQ(master.getConstantPinVal(audioOut), -0.2f);

    // MIDI and host-controlled plugs ignore defaults; nothing is made for them.
    UPlug* midi = sink->addPlug(DR_IN, DT_MIDI2);
    midi->SetDefault("1");
    UPlug* hosted = sink->addPlug(DR_IN, DT_FLOAT);
    // The flag is set before SetDefault because that call is where host-controlled plugs are
    // passed over.
    hosted->flags |= plugflag::kHostControlled;
    hosted->SetDefault("1");
    EXPECT_TRUE(midi->connections.empty());
    EXPECT_TRUE(hosted->connections.empty());
    // Zero also covers the two earlier defaults: both landed on outputs, so neither needed a
    // setter plug.
    EXPECT_EQ(container.GetDefaultSetter()->plugs.size(), 0u);
}

TEST_F(Defaults, TextParsingByDatatype)
{
    struct Case {
        EPlugDataType datatype;
        const char* text;
        const char* expected;  // the value, printed
    };
    // 70000 - 65536 = 4464 is what remains in 16 bits. Integer parsing skips leading blanks and
    // stops at the first character that is not a digit, text without a number gives 0, and a bool
    // is true for any nonzero number, negative ones included.
    const Case cases[] = {
        {DT_ENUM, "12", "12"},        {DT_ENUM, "70000", "4464"},  // int16 keeps the low bits
        {DT_INT, " 42abc", "42"},     {DT_INT, "x", "0"},
        {DT_FLOAT, "1e-3", "0.001"},  {DT_FLOAT, "nope", "0"},
        {DT_DOUBLE, "-0.125", "-0.125"}, {DT_BOOL, "0", "0"}, {DT_BOOL, "-3", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        fixture::ProbeModule m;
        // This module is never added to a container, so the test gives it its audio master by
        // hand.
        m.audioMaster = &master;
        UPlug* p = m.addPlug(DR_OUT, c.datatype);
        // Clearing the pointer first makes CreateBuffer supply the storage, so the row tests the
        // plug's own buffer and not a variable of the module.
        p->ioVariable = nullptr;
        p->CreateBuffer();
        p->SetBufferValue(c.text);
        std::string printed;
        // ioVariable is an untyped pointer, so each case must cast to the exact type stored for
        // that datatype. PrintToString is used for float and double because std::to_string would
        // print 0.001 as "0.001000". A datatype without a case leaves the text empty and fails the
        // comparison.
        switch (c.datatype) {
        case DT_ENUM: printed = std::to_string(*static_cast<int16_t*>(p->ioVariable)); break;
        case DT_INT: printed = std::to_string(*static_cast<int32_t*>(p->ioVariable)); break;
        case DT_FLOAT: printed = testing::PrintToString(*static_cast<float*>(p->ioVariable)); break;
        case DT_DOUBLE: printed = testing::PrintToString(*static_cast<double*>(p->ioVariable)); break;
        case DT_BOOL: printed = std::to_string(*static_cast<bool*>(p->ioVariable) ? 1 : 0); break;
        default: break;
        }
        EXPECT_EQ(printed, c.expected);
    }
}

TEST_F(Defaults, ParametersAndHostControlsBindByPinId)
{
    auto* m = container.addEngineModule(L"Test Bound");
    ASSERT_NE(m, nullptr);
    // Plugs: Gain (pin 1), Voice/Gate (2), Level (3), Voice/Pitch (5).
    ASSERT_EQ(m->plugs.size(), 4u);
    EXPECT_EQ(m->plugs[0]->pinId, 1);
    EXPECT_EQ(m->plugs[3]->pinId, 5);

    ASSERT_EQ(container.bindings.size(), 4u);
    using B = std::tuple<std::string, int, UPlug*>;
    // Bindings arrive in plug order. Inputs are bound as "param" or "host", outputs as the
    // "watch-" forms, and each entry names the plug itself, so a mix-up of position and pin id
    // would show as the wrong pointer.
    EXPECT_EQ(container.bindings[0], (B{"param", 0, m->plugs[0]}));
    EXPECT_EQ(container.bindings[1], (B{"host", 6, m->plugs[1]}));
    EXPECT_EQ(container.bindings[2], (B{"watch-param", 0, m->plugs[2]}));
    EXPECT_EQ(container.bindings[3], (B{"watch-host", 7, m->plugs[3]}));
    EXPECT_EQ(m->GetPlug(L"Voice/Pitch"), m->plugs[3]);
    // Spare is described but has no plug, so looking it up gives the same null as a name that does
    // not exist.
    EXPECT_EQ(m->GetPlug(L"Spare"), nullptr);
    EXPECT_EQ(m->GetPlug(L"No such pin"), nullptr);
}

TEST_F(Defaults, ClonesGetTheDescribedPlugsBoundToTheirOwnMembers)
{
    auto* original = static_cast<AllTypes*>(container.addEngineModule(L"Test AllTypes"));
    auto* fresh = container.addEngineModule(L"Test AllTypes");
    ASSERT_NE(original, nullptr);
    ASSERT_NE(fresh, nullptr);
    // What the build does to the original's plugs later is not part of a clone's plugs.
    original->plugs[0]->flags |= plugflag::kPerVoice;

    CUGLookupList list;
    // Three clones are taken from one original with the same lookup list, which shows that a clone
    // leaves nothing behind that changes the next one.
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        auto* clone = static_cast<AllTypes*>(original->Clone(list));
        ASSERT_NE(clone, nullptr);
        container.AddUG(clone);
        ASSERT_EQ(clone->plugs.size(), fresh->plugs.size());
        for (size_t i = 0; i < fresh->plugs.size(); ++i) {
            const UPlug& got = *clone->plugs[i];
            // The comparison is with an untouched module, because the original's first plug now
            // carries kPerVoice and a correct clone must not have it.
            const UPlug& want = *fresh->plugs[i];
            EXPECT_EQ(got.pinId, want.pinId);
            EXPECT_EQ(got.direction, want.direction);
            EXPECT_EQ(got.datatype, want.datatype);
            EXPECT_EQ(got.flags, want.flags);
        }
        const struct {
            const wchar_t* pin;
            const void* variable;
        } bound[] = {
            {L"Enum", &clone->enumValue},    {L"Text", &clone->text},       {L"Double", &clone->doubleValue},
            {L"Bool", &clone->boolValue},    {L"Float", &clone->floatValue}, {L"Int", &clone->intValue},
            {L"Text8", &clone->utf8},        {L"Blob", &clone->blob},       {L"Int64", &clone->int64Value},
        };
        for (const auto& b : bound) {
            UPlug* plug = clone->GetPlug(b.pin);
            ASSERT_NE(plug, nullptr);
            // Each plug must point into the clone itself. A pointer into the original would make
            // both modules share one variable.
            EXPECT_EQ(plug->ioVariable, b.variable);
        }
        UPlug* audio = clone->GetPlug(L"Audio");
        ASSERT_NE(audio, nullptr);
        // An audio plug is bound through the address of the module's buffer pointer rather than
        // through ioVariable, so it is checked separately from the table.
        EXPECT_EQ(audio->audioBufferAddress, &clone->audio);
        EXPECT_EQ(clone->GetPlug(L"Spare"), nullptr);
    }
}

TEST_F(Defaults, PatchPlugEntriesAreCheckedBeforeUse)
{
    const char* xml =
        "<Module Id=\"7\" Debugger=\"x\"><Plugs>"
        "<Plug Direction=\"0\" Datatype=\"6\" Default=\"1.5\"/>"   // plug 11: a float input
        "<Plug Direction=\"2\" Datatype=\"6\"/>"                    // unknown direction
        "<Plug Direction=\"1\" Datatype=\"77\"/>"                   // unknown datatype
        "<Plug Direction=\"1\"/>"                                   // no datatype
        "<Plug Direction=\"1\" Datatype=\"7\"/>"                    // the unnamed code
        "<Plug Idx=\"99\" Default=\"3\"/>"                          // no such plug
        "<Plug Idx=\"-1\" Default=\"3\"/>"
        "<Plug Idx=\"7\" Default=\"12\"/>"                          // Int: after the dynamic plugs
        "<Plug AutoCopy=\"42\"/>"                                   // no such pin id
        "<Plug AutoCopy=\"6\"/>"                                    // not auto-duplicating
        "<Plug Direction=\"1\" Datatype=\"8\" CV=\"1\"/>"           // plug 12: an int output
        "</Plugs></Module>";
    TiXmlDocument doc;
    doc.Parse(xml);
    ug_base* m = buildModuleById(L"Test AllTypes");
    ASSERT_NE(m, nullptr);
    // The module joins the container before Setup, since the defaults read there are routed to
    // that container's default setter.
    container.AddUG(m);
    ASSERT_EQ(m->Setup(&master, doc.RootElement()), 0);
    EXPECT_EQ(m->Handle(), 7);
    EXPECT_EQ(master.HandleToObject(7), m);
    // Pins 0 to 10 give eleven plugs and two entries are accepted. Refused entries take up no
    // position, so the int output from the last entry is plug 12.
    ASSERT_EQ(m->plugs.size(), 13u);
    EXPECT_EQ(m->plugs[11]->datatype, DT_FLOAT);
    // A plug described by direction and datatype gets pin id 0, the same id as Enum, so such a
    // plug has to be found by its position.
    EXPECT_EQ(m->plugs[11]->pinId, 0);
    EXPECT_EQ(m->plugs[12]->datatype, DT_INT);
    EXPECT_TRUE(m->plugs[12]->flags & plugflag::kControlVoltage);
    EXPECT_EQ(m->debugInfo, nullptr);  // "Debugger" needs an integer

    // Defaults went through the default setter: the new float input and plug 7 (Int).
    ug_base* setter = container.GetDefaultSetter();
    // SetUnusedPlugs2 is not called in this test, so the setter holds only the two defaults given
    // by the patch, with the added float input first.
    ASSERT_EQ(setter->plugs.size(), 2u);
    EXPECT_EQ(setter->plugs[0]->connections.front(), m->plugs[11]);
    EXPECT_EQ(setter->plugs[1]->connections.front(), m->plugs[7]);
    // The patch's 12 takes the place of the -7 in the pin description.
    EXPECT_EQ(*static_cast<int32_t*>(setter->plugs[1]->ioVariable), 12);

    int skipped = 0;
    for (const auto& [text, type] : master.messages)
        if (text.rfind(L"All Types : ", 0) == 0)
            ++skipped;
    EXPECT_EQ(skipped, 8);  // four bad plugs, two bad indices, two bad copies

    TiXmlDocument withDebugger;
    withDebugger.Parse("<Module Id=\"8\" Debugger=\"0\"/>");
    ug_base* d = buildModuleById(L"Test AllTypes");
    container.AddUG(d);
    d->Setup(&master, withDebugger.RootElement());
    // An integer attribute is enough even when it is 0, whereas the "x" above left debugInfo null.
    EXPECT_NE(d->debugInfo, nullptr);

    TiXmlDocument noId;
    noId.Parse("<Module/>");
    ug_base* n = buildModuleById(L"Test AllTypes");
    container.AddUG(n);
    // Setup returns 0 on success and -1 when the element has no Id.
    EXPECT_EQ(n->Setup(&master, noId.RootElement()), -1);
}

TEST_F(Defaults, PlugsOfItsOwnOnlyWhereTheDescriptionAsks)
{
    // Without an auto-duplicating pin neither kind of entry adds a plug.
    const char* xml =
        "<Module Id=\"6\"><Plugs>"
        "<Plug Direction=\"1\" Datatype=\"5\"/>"
        "<Plug AutoCopy=\"1\"/>"
        "<Plug Idx=\"0\" Default=\"0.5\"/>"
        "</Plugs></Module>";
    TiXmlDocument doc;
    doc.Parse(xml);
    ug_base* m = buildModuleById(L"Test Fixed");
    ASSERT_NE(m, nullptr);
    container.AddUG(m);
    ASSERT_EQ(m->Setup(&master, doc.RootElement()), 0);
    ASSERT_EQ(m->plugs.size(), 2u);
    // One message for each of the two refused entries. The default for plug 0 is accepted and
    // reports nothing.
    EXPECT_EQ(master.messages.size(), 2u);

    // A copy of the auto-duplicating pin is a plug with that pin's id.
    TiXmlDocument copies;
    // Pin id 11 is Spare, the auto-duplicating pin, and each entry naming it adds one plug.
    copies.Parse("<Module Id=\"5\"><Plugs><Plug AutoCopy=\"11\"/><Plug AutoCopy=\"11\"/></Plugs></Module>");
    ug_base* a = buildModuleById(L"Test AllTypes");
    container.AddUG(a);
    ASSERT_EQ(a->Setup(&master, copies.RootElement()), 0);
    ASSERT_EQ(a->plugs.size(), 13u);
    // Both copies carry id 11, so a pin id does not have to be unique among a module's plugs.
    EXPECT_EQ(a->plugs[11]->pinId, 11);
    EXPECT_EQ(a->plugs[12]->pinId, 11);
}

TEST_F(Defaults, TiesNeedAnExistingModuleAndPlug)
{
    auto* target = container.add(new fixture::ProbeModule);
    target->addPlug(DR_IN, DT_FLOAT);
    // Handle 3 is registered before Setup because the ties in the patch find their target by
    // handle.
    master.RegisterDspMsgHandle(target, 3);
    const char* xml =
        "<Module Id=\"9\"><Plugs>"
        "<Plug Direction=\"1\" Datatype=\"6\" TiedTo=\"3\" TiedToPinIdx=\"0\"/>"
        "<Plug Direction=\"1\" Datatype=\"6\" TiedTo=\"3\" TiedToPinIdx=\"5\"/>"
        "<Plug Direction=\"1\" Datatype=\"6\" TiedTo=\"44\" TiedToPinIdx=\"0\"/>"
        // A second tie to the same plug, and a plug tied to itself.
        "<Plug Direction=\"1\" Datatype=\"6\" TiedTo=\"3\" TiedToPinIdx=\"0\"/>"
        "<Plug Direction=\"1\" Datatype=\"6\" TiedTo=\"9\" TiedToPinIdx=\"4\"/>"
        "</Plugs></Module>";
    TiXmlDocument doc;
    doc.Parse(xml);
    auto* io = container.add(new fixture::ProbeModule);
    // The flag is set ahead of Setup, which is where the patch's tie attributes are read.
    io->setFlags(ugflag::kTiedPlugs);
    ASSERT_EQ(io->Setup(&master, doc.RootElement()), 0);
    // A refused tie does not cost the plug: all five are created, and only the first ends up tied.
    ASSERT_EQ(io->plugs.size(), 5u);
    EXPECT_EQ(io->plugs[0]->tiedTo, target->plugs[0]);
    // A tie is recorded on both ends, which is how a second attempt on the same target can be
    // recognised.
    EXPECT_EQ(target->plugs[0]->tiedTo, io->plugs[0]);
    for (size_t i = 1; i < io->plugs.size(); ++i)
        EXPECT_EQ(io->plugs[i]->tiedTo, nullptr) << "plug " << i;
    int refused = 0;
    for (const auto& [text, type] : master.messages)
        refused += text.find(L"tied already") != std::wstring::npos;
    // Only the fourth and fifth entries count here. The fourth names a target that is already
    // taken, and the fifth is plug 4 of module 9 naming itself. The missing pin 5 and the unknown
    // handle 44 are not reported with this text.
    EXPECT_EQ(refused, 2);
}

TEST(Plugs, DescriptionFlagsBecomePlugFlags)
{
    struct Case {
        const char* name;
        EDirection direction;
        uint32_t flags;
        EDirection plugDirection;
        uint16_t plugFlags;
    };
    // Reading the rows together: 0x200 takes kPPActive away, 0x80 on top of it adds kAdder, and
    // 0x8000 both reverses the direction and marks a parameter.
    const Case cases[] = {
        {"plain input", DR_IN, 0, DR_IN, plugflag::kPPActive},
        {"linear input", DR_IN, 0x200, DR_IN, 0},
        {"adder input", DR_IN, 0x280, DR_IN, plugflag::kAdder},
        {"parameter", DR_IN, 0x10100, DR_IN, plugflag::kPPActive | plugflag::kParameter},
        {"host control", DR_IN, 0x200100, DR_IN, plugflag::kPPActive | plugflag::kHostControlled},
        {"0x8000 alone turns an output into an input", DR_OUT, 0x8000, DR_IN, plugflag::kPPActive | plugflag::kParameter},
        {"and an input into an output", DR_IN, 0x8000, DR_OUT, plugflag::kPPActive | plugflag::kParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceObject d(2, c.direction, DT_FLOAT, L"p", L"", L"", c.flags);
        // The plug is built without an owning module, so direction, flags and id can come only
        // from the description.
        UPlug plug(nullptr, d);
        EXPECT_EQ(plug.direction, c.plugDirection);
        // The whole flag word is compared, so a stray extra flag fails the row as surely as a
        // missing one.
        EXPECT_EQ(plug.flags, c.plugFlags);
        EXPECT_EQ(plug.pinId, 2);
    }
}

TEST(Plugs, ConnectionBookkeeping)
{
    FakeAudioMaster master;
    FakeContainer container(&master);
    auto* a = container.add(new fixture::ProbeModule);
    auto* b = container.add(new fixture::ProbeModule);
    UPlug* out = a->addPlug(DR_OUT, DT_MIDI2);
    UPlug* in = b->addPlug(DR_IN, DT_MIDI2);
    a->connect(out, in);
    a->connect(out, in);  // MIDI inputs take any number of cables, the same one twice too
    ASSERT_EQ(in->connections.size(), 2u);
    // One call removes a single cable of the pair and does so at both ends, leaving one entry in
    // each list.
    out->DeleteConnection(in);
    EXPECT_EQ(in->connections.size(), 1u);
    EXPECT_EQ(out->connections.size(), 1u);
    EXPECT_TRUE(out->HasNonDefaultConnection());
    EXPECT_TRUE(in->HasNonDefaultConnection());

    // A plug that goes away leaves no pointer to itself behind.
    auto* c = new fixture::ProbeModule;
    UPlug* cIn = c->addPlug(DR_IN, DT_MIDI2);
    a->connect(out, cIn);
    EXPECT_EQ(out->connections.size(), 2u);
    // Deleting the module must also take cIn out of the list of connections held by `out`.
    // Otherwise that list would keep a dangling pointer, and the comparison below would find two
    // entries.
    delete c;
    EXPECT_EQ(out->connections, std::vector<UPlug*>{in});
}

} // namespace
