// The module registry: registration forms, merging, lookups and the bundle database.
#include "engine/CModuleFactory.h"
#include "engine/Module_Info3.h"
#include "engine/Module_Info3_internal.h"
#include "support/DescribeModule.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kx::foundation;
using namespace kx::engine;

namespace {

using kx::test::describe;
using kx::test::MessageCapture;
using kx::test::TestListingUg;

// Releases an SDK object made for a test.
struct Released {
    // SDK objects are given back through release(), not delete. unique_ptr does not call its
    // deleter for a null pointer, so the null that Create returns for an unknown id can be stored
    // in an SdkObject without a check.
    void operator()(kxmp::IMpUnknown* object) const { object->release(); }
};
using SdkObject = std::unique_ptr<kxmp::IMpUnknown, Released>;

// Tells which kind of object a factory made by asking it for an interface. A null object gives
// false, so the tests can pass on the result of Create directly, and a failed creation shows up as
// a failed expectation.
bool answers(kxmp::IMpUnknown* object, const kxmp::MpGuid& iid) {
    return object && kxmp::MpPtr<kxmp::IMpUnknown>::query(object, iid);
}

// What describe must print for the pins of TestListingUg, without the module line. The ids make
// the split visible: 0, 1 and 4 are dsp only, 2 is gui only, and 3 is in both lists with the same
// flags. Pins 3 and 4 share parameter 0.
const std::string kListingPins =
    "dsp 0 \"In\" in dt=5 def=\"0\" flags=0x1\n"
    "dsp 1 \"Out\" out dt=5 def=\"\" flags=0x0\n"
    "dsp 3 \"Dual\" in dt=6 def=\"\" flags=0x108400 param=0 field=0\n"
    "dsp 4 \"Level\" in dt=0 def=\"2\" flags=0x10022 param=0 field=0 meta=\"Low,Mid,High\"\n"
    "gui 2 \"Panel\" in dt=6 def=\"\" flags=0x100400\n"
    "gui 3 \"Dual\" in dt=6 def=\"\" flags=0x108400 param=0 field=0\n"
    "param 0 \"Level\" dt=0 flags=0x1000002 def=\"2\" meta=\"Low,Mid,High\"\n";

// The numbered form is given no pin list. The pins come from an object that is built through the
// factory, asked for its pins and deleted again, all before RegisterModule returns.
TEST(ModuleRegistry, NumberedFormListsThePinsOfAPrototype) {
    CModuleFactory registry;
    // The counters are static and go on counting through the other tests of the process, so only
    // the difference from these values means anything.
    const int constructed = TestListingUg::constructed;
    const int destroyed = TestListingUg::destroyed;
    // The registry takes over the description passed as a raw pointer, so the test must not delete
    // it.
    ASSERT_TRUE(registry.RegisterModule(
        new Module_Info(L"Step Counter2", 525, 325, nullptr, &TestListingUg::CreateObject, 256)));
    EXPECT_EQ(TestListingUg::constructed - constructed, 1);
    EXPECT_EQ(TestListingUg::destroyed - destroyed, 1);

    Module_Info* info = registry.GetById(L"Step Counter2");
    ASSERT_NE(info, nullptr);
    // The flags passed in were 256, which is 0x100; the 0x1000 is added by this form of
    // registration. Name and group are empty because this form carries only their numbers, which
    // are checked next. There are no sdk and api fields, as this is a plain description.
    EXPECT_EQ(describe(*info), "module id=Step Counter2 name= group= flags=0x1100 latency=0\n" + kListingPins);
    EXPECT_EQ(info->NameNumber(), 525);
    EXPECT_EQ(info->GroupNumber(), 325);
    EXPECT_TRUE(info->dspPinsSetUp());
    // The dual pin is one description in two maps.
    EXPECT_EQ(info->getPinDescriptionById(3), info->getGuiPinDescriptionById(3));

    // Positions count pins in id order: 0, 1, 3, 4.
    EXPECT_EQ(info->getPinDescriptionByPosition(2)->GetName(), L"Dual");
    // Four dsp pins fill positions 0 to 3, so 4 is the first one past the end. Positions out of
    // range on either side give null, which lets a caller loop until null.
    EXPECT_EQ(info->getPinDescriptionByPosition(4), nullptr);
    EXPECT_EQ(info->getPinDescriptionByPosition(-1), nullptr);
    // Gui pins have their own count of positions: Panel with id 2 is at 0, ahead of Dual with id
    // 3.
    EXPECT_EQ(info->getGuiPinDescriptionByPosition(0)->GetName(), L"Panel");
    EXPECT_EQ(info->getParameterByPosition(0), info->getParameterById(0));
    // Descriptions must not point into the deleted prototype.
    for (const auto& [id, pin] : info->dspPins())
        EXPECT_EQ(pin->GetVarAddr(), nullptr) << id;

    // The caller owns what BuildSynthOb returns. This is a second object, separate from the
    // prototype that served for listing the pins.
    std::unique_ptr<ug_base> module(info->BuildSynthOb());
    ASSERT_NE(dynamic_cast<TestListingUg*>(module.get()), nullptr);
    EXPECT_EQ(module->getModuleType(), info);
}

// A repeated id is not an error. RegisterModule returns true, drops the newcomer and keeps the
// first description, whichever constructor the newcomer was made with. False is kept for a
// description that cannot be filed.
TEST(ModuleRegistry, TheFirstRegistrationOfAnIdWins) {
    CModuleFactory registry;
    // The pointer is kept for comparing identity later. It belongs to the registry from the next
    // line on and is valid only as long as the registry lives.
    Module_Info* first = new Module_Info(L"VCA", 1, 2, nullptr, &TestListingUg::CreateObject, 0);
    ASSERT_TRUE(registry.RegisterModule(first));

    // Taken after the first registration, so that its prototype is not counted in the differences
    // below.
    const int constructed = TestListingUg::constructed;
    const int destroyed = TestListingUg::destroyed;
    EXPECT_TRUE(registry.RegisterModule(new Module_Info(L"VCA", 3, 4, nullptr, &TestListingUg::CreateObject, 0)));
    // The second's prototype was built and deleted, then the second itself.
    EXPECT_EQ(TestListingUg::constructed - constructed, 1);
    EXPECT_EQ(TestListingUg::destroyed - destroyed, 1);
    // Differs in name, group and factory, yet it is dropped as well: only the id decides.
    EXPECT_TRUE(registry.RegisterModule(
        new Module_Info(L"VCA", L"Other", L"Group", nullptr, &kx::test::EmptyUg::CreateObject, 0)));
    EXPECT_TRUE(registry.RegisterModule(new Module_Info(nullptr, R"(<PluginList><Plugin id="VCA"/></PluginList>)")));
    // Compares addresses, not contents, so a replacement that happened to look the same would be
    // noticed.
    EXPECT_EQ(registry.GetById(L"VCA"), first);
    EXPECT_EQ(first->NameNumber(), 1);

    // An empty id is refused and its description deleted (ASan would see a leak).
    EXPECT_FALSE(registry.RegisterModule(new Module_Info(nullptr, "not xml")));
    EXPECT_FALSE(registry.RegisterModule(nullptr));
    EXPECT_EQ(registry.RegisteredIds(), std::vector<std::wstring>{L"VCA"});
}

// Here the texts are stored as given, including the slash in the group, and the name number stays
// 0. The flags 0x20100 become 0x21100, the same added 0x1000 as in the numbered form. EmptyUg
// lists no pins, so the dump is the module line alone.
TEST(ModuleRegistry, NamedFormKeepsNameAndGroup) {
    CModuleFactory registry;
    registry.RegisterModule(new Module_Info(L"KX:Fixed Values_Float", L"Fixed Float", L"Special/Feedback", nullptr,
                                            &kx::test::EmptyUg::CreateObject, 0x20100));
    Module_Info* info = registry.GetById(L"KX:Fixed Values_Float");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(describe(*info),
              "module id=KX:Fixed Values_Float name=Fixed Float group=Special/Feedback flags=0x21100 latency=0\n");
    EXPECT_EQ(info->NameNumber(), 0);

    // A class without a factory lists nothing but still counts its pins as set up.
    Module_Info none(L"Nothing", 0, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(none.dspPinsSetUp());
    EXPECT_TRUE(none.dspPins().empty());
    EXPECT_EQ(none.BuildSynthOb(), nullptr);
}

TEST(ModuleRegistry, LookupsAreExactAndCaseSensitive) {
    CModuleFactory registry;
    registry.RegisterModule(new Module_Info(L"ADSR", 1, 1, nullptr, &kx::test::EmptyUg::CreateObject, 0));
    registry.RegisterPlugin(2, L"KX Patch Point in", &kx::test::makeGuiObject);
    // Near misses of the two registered ids: other case, a space after or before, a shorter and a
    // longer text, and a prefix of the SDK id that itself contains spaces. None may match, neither
    // for the description nor for creating an object.
    for (const wchar_t* id : {L"adsr", L"ADSR ", L" ADSR", L"ADS", L"ADSR2", L"", L"KX Patch Point"}) {
        // Converts the wide text one character at a time, which is good enough for a trace because
        // these ids are plain ASCII.
        SCOPED_TRACE(std::string(id, id + std::wcslen(id)));
        EXPECT_EQ(registry.GetById(id), nullptr);
        EXPECT_EQ(registry.Create(2, id), nullptr);
    }
    // Shows that the registration itself worked; without this the misses above would also pass on
    // an empty registry.
    EXPECT_NE(registry.GetById(L"ADSR"), nullptr);
    SdkObject gui(registry.Create(2, L"KX Patch Point in"));
    EXPECT_TRUE(answers(gui.get(), kxmp::MP_IID_GUI_PLUGIN2));
}

// The index of a row becomes the id of its pin. In the last row, 0x10000 ties the pin to a
// parameter, which is why parameter 0 appears in the dump. The 0x400000 is passed on to the
// parameter, whose flags read 0x1400000, and "{FT_SHORT_NAME}" selects field 1.
const pin_description kRecordPins[] = {
    {L"Smoothing", DR_IN, DT_ENUM, L"", L"None,Fast (4 samp),Smooth (30ms)", 0, L""},
    {L"Float In", DR_IN, DT_FLOAT, L"", L"", 0, L""},
    {L"Volts Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Level", DR_IN, DT_FLOAT, L"1", L"", 0x10000 | 0x400000, L"{FT_SHORT_NAME}"},
};

// Unlike a description passed by pointer, a second record with the same id does add something: its
// flags are merged into those already there. The pins of the first record stay as they are.
TEST(ModuleRegistry, RecordFormMergesIntoTheDescription) {
    CModuleFactory registry;
    module_description_dsp record{"FloatToVolts", 7, 8, &kx::test::EmptyUg::CreateObject, 0x4, kRecordPins, 4};
    ASSERT_TRUE(registry.RegisterModule(record));
    // Repeats the id with another flag, no usable name number and one pin. The result is 0x100 |
    // 0x4 | 0x8 = 0x10c and still four pins, so the repeated row 0 neither replaces a pin nor adds
    // one.
    module_description_dsp again{"FloatToVolts", -1, 0, &kx::test::EmptyUg::CreateObject, 0x8, kRecordPins, 1};
    ASSERT_TRUE(registry.RegisterModule(again));

    Module_Info* info = registry.GetById(L"FloatToVolts");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(describe(*info), "module id=FloatToVolts name= group= flags=0x10c latency=0\n"
                               "dsp 0 \"Smoothing\" in dt=0 def=\"\" flags=0x0 meta=\"None,Fast (4 samp),Smooth (30ms)\"\n"
                               "dsp 1 \"Float In\" in dt=6 def=\"\" flags=0x0\n"
                               "dsp 2 \"Volts Out\" out dt=5 def=\"\" flags=0x0\n"
                               "dsp 3 \"Level\" in dt=6 def=\"1\" flags=0x410000 param=0 field=1\n"
                               "param 0 \"Level\" dt=6 flags=0x1400000 def=\"1\" meta=\"\"\n");
    // A negative name number keeps the numbers already given.
    EXPECT_EQ(info->NameNumber(), 7);
    EXPECT_EQ(info->GroupNumber(), 8);
    EXPECT_TRUE(info->dspPinsSetUp());
    std::unique_ptr<ug_base> module(info->BuildSynthOb());
    EXPECT_NE(module, nullptr);

    // A record without an id registers nothing.
    module_description_dsp blank{"", 1, 1, &kx::test::EmptyUg::CreateObject, 0, kRecordPins, 4};
    module_description_dsp null{nullptr, 1, 1, &kx::test::EmptyUg::CreateObject, 0, kRecordPins, 4};
    // Both the empty text and the null pointer must be recognised before the id is used; either
    // one gives false and leaves no entry behind.
    EXPECT_FALSE(registry.RegisterModule(blank));
    EXPECT_FALSE(registry.RegisterModule(null));
    EXPECT_EQ(registry.RegisteredIds(), std::vector<std::wstring>{L"FloatToVolts"});
}

// Fills in the record it is handed. The path is split at its last slash: "Special/Sub/Container"
// gives the name Container and the group Special/Sub.
void containerModule(module_description& record) {
    record.id = "Container";
    record.path = L"Special/Sub/Container";
    record.flags = 0x180;
}
// A path without a slash is taken as the name alone, and the group stays empty. The flags are not
// touched, so they keep whatever the caller put in the record.
void nameOnlyModule(module_description& record) {
    record.id = "Plain";
    record.path = L"JustAName";
}
// Supplies one pin for each index and ends the list by returning false. Only name and datatype are
// set, so the other fields are those the caller prepared; in the dump the pins come out as inputs
// with no default.
bool containerPins(int index, pin_description& row) {
    static const wchar_t* names[] = {L"Show", L"Hide"};
    // Must come before the array is read, because the caller learns the length only from this
    // false: index 2 is asked for and lies past the two names.
    if (index >= 2)
        return false;
    row.name = names[index];
    row.datatype = DT_BOOL;
    return true;
}

// Two forms meet in one entry: the record brings the factory and the dsp pin, the getter brings
// name, group and gui pins. The flags are combined, 0x100 | 0x180 = 0x180. The order of the two
// calls matters to neither list, since dsp and gui pins count their ids separately, both from 0.
TEST(ModuleRegistry, GetterFormAddsGuiPins) {
    CModuleFactory registry;
    module_description_dsp record{"Container", 403, 0, &kx::test::EmptyUg::CreateObject, 0x100, kRecordPins, 1};
    registry.RegisterModule(record);
    ASSERT_TRUE(registry.RegisterModule(&containerModule, &containerPins));
    // A module without pins may pass null in place of the pin getter.
    ASSERT_TRUE(registry.RegisterModule(&nameOnlyModule, nullptr));

    Module_Info* container = registry.GetById(L"Container");
    EXPECT_EQ(describe(*container),
              "module id=Container name=Container group=Special/Sub flags=0x180 latency=0\n"
              "dsp 0 \"Smoothing\" in dt=0 def=\"\" flags=0x0 meta=\"None,Fast (4 samp),Smooth (30ms)\"\n"
              "gui 0 \"Show\" in dt=4 def=\"\" flags=0x400\n"
              "gui 1 \"Hide\" in dt=4 def=\"\" flags=0x400\n");
    EXPECT_TRUE(container->guiPinsSetUp());
    Module_Info* plain = registry.GetById(L"Plain");
    EXPECT_EQ(plain->GetName(), L"JustAName");
    EXPECT_EQ(plain->GetGroupName(), L"");
    // The getter form carries no factory, so an id known only through it can be looked up but has
    // nothing to build with.
    EXPECT_EQ(plain->GetCreateObject(), nullptr);
}

// Used for several registrations below. The GUI element has no graphicsApi of its own, so the one
// on the Plugin applies and gives api=6. The Audio pins are float at audio rate, which is read as
// dt=5.
const char* const kMixXml = R"(<PluginList><Plugin id="KX Mix" name="Mix" category="Math" graphicsApi="KxmpGui">
    <Audio><Pin name="In" datatype="float" rate="audio"/><Pin name="Out" datatype="float" rate="audio" direction="out"/></Audio>
    <GUI><Pin name="Gain" datatype="float"/></GUI></Plugin></PluginList>)";

// Factories and XML may arrive in either order. Whichever comes first creates the entry for the id
// and the other fills in what is missing, so both registries must end with the same dump and the
// same factories.
TEST(ModuleRegistry, SdkRegistrationsMergeInEitherOrder) {
    CModuleFactory factoryFirst;
    EXPECT_EQ(factoryFirst.RegisterPlugin(0, L"KX Mix", &kx::test::makeTestPlugin2), 0);
    factoryFirst.RegisterPluginsXml(kMixXml);
    EXPECT_EQ(factoryFirst.RegisterPlugin(2, L"KX Mix", &kx::test::makeGuiObject), 0);

    CModuleFactory xmlFirst;
    // The second registry takes the same content through the MpRegistration structure, where kind
    // says which of the fields are to be read.
    kxmp::MpRegistration xml;
    xml.kind = kxmp::MpRegistrationKind::Xml;
    xml.xml = kMixXml;
    EXPECT_EQ(xmlFirst.Register(xml), 0);
    kxmp::MpRegistration dsp;
    dsp.kind = kxmp::MpRegistrationKind::Factory;
    dsp.id = L"KX Mix";
    dsp.side = 0;
    dsp.factory = &kx::test::makeTestPlugin2;
    EXPECT_EQ(xmlFirst.Register(dsp), 0);
    EXPECT_EQ(xmlFirst.RegisterPlugin(2, L"KX Mix", &kx::test::makeGuiObject), 0);

    for (CModuleFactory* registry : {&factoryFirst, &xmlFirst}) {
        Module_Info* info = registry->GetById(L"KX Mix");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getClassType(), 2);
        EXPECT_EQ(describe(*info), "module id=KX Mix name=Mix group=Math flags=0x180 sdk=0x0 api=6 latency=0\n"
                                   "dsp 0 \"In\" in dt=5 def=\"\" flags=0x1\n"
                                   "dsp 1 \"Out\" out dt=5 def=\"\" flags=0x0\n"
                                   "gui 0 \"Gain\" in dt=6 def=\"\" flags=0x400\n");
        SdkObject dspObject(registry->Create(0, L"KX Mix"));
        SdkObject guiObject(registry->Create(2, L"KX Mix"));
        EXPECT_TRUE(answers(dspObject.get(), kxmp::MP_IID_PLUGIN2));
        EXPECT_TRUE(answers(guiObject.get(), kxmp::MP_IID_GUI_PLUGIN2));
        // Sides 1 and 4 have no factory for this id. Create must answer null and not fall back on
        // one of the other sides.
        EXPECT_EQ(registry->Create(1, L"KX Mix"), nullptr);
        EXPECT_EQ(registry->Create(4, L"KX Mix"), nullptr);
    }
    // Checked after the loop, when the SdkObject variables of both rounds have released what they
    // held. A count other than 0 means that an object was kept or released too seldom.
    EXPECT_EQ(kx::test::liveSdkObjects, 0);
}

TEST(ModuleRegistry, SdkFactoriesKeepTheFirstPerSideAndTheirKind) {
    CModuleFactory registry;
    registry.RegisterModule(new Module_Info(L"ADSR", 1, 1, nullptr, &kx::test::EmptyUg::CreateObject, 0));
    // The id belongs to a module compiled into the engine, class type 1. An SDK factory cannot
    // take it over: the call returns -1 and the class type stays as it was.
    EXPECT_EQ(registry.RegisterPlugin(0, L"ADSR", &kx::test::makeTestPlugin2), -1);
    EXPECT_EQ(registry.GetById(L"ADSR")->getClassType(), 1);
    EXPECT_EQ(registry.RegisterPlugin(0, L"", &kx::test::makeTestPlugin2), -1);
    EXPECT_EQ(registry.RegisterPlugin(0, nullptr, &kx::test::makeTestPlugin2), -1);

    EXPECT_EQ(registry.RegisterPlugin(2, L"Knob", &kx::test::makeGuiObject), 0);
    // This also returns 0, so the return value does not tell which factory is in use. Only the
    // interface of the created object shows that the first one was kept.
    EXPECT_EQ(registry.RegisterPlugin(2, L"Knob", &kx::test::makeOtherGuiObject), 0);
    SdkObject gui(registry.Create(2, L"Knob"));
    EXPECT_TRUE(answers(gui.get(), kxmp::MP_IID_GUI_PLUGIN2));

    // Registered by id only: found, but without XML it has no pins.
    Module_Info* knob = registry.GetById(L"Knob");
    EXPECT_FALSE(knob->dspPinsSetUp());
    EXPECT_EQ(knob->GetFlags(), 0x100);
}

// The id is not passed separately; it is taken from the XML. Two calls with the same text and
// different sides therefore meet in one entry with two factories.
TEST(ModuleRegistry, RegisterPluginWithXmlFilesUnderTheXmlId) {
    CModuleFactory registry;
    EXPECT_EQ(registry.RegisterPluginWithXml(0, kMixXml, &kx::test::makeTestPlugin2), 0);
    EXPECT_EQ(registry.RegisterPluginWithXml(2, kMixXml, &kx::test::makeGuiObject), 0);
    // Text that cannot be parsed yields no id to file the factory under, so the call returns -1,
    // and the list of ids below shows no trace of it.
    EXPECT_EQ(registry.RegisterPluginWithXml(0, "<PluginList><Plugin", &kx::test::makeTestPlugin2), -1);
    EXPECT_EQ(registry.RegisteredIds(), std::vector<std::wstring>{L"KX Mix"});
    SdkObject dspObject(registry.Create(0, L"KX Mix"));
    SdkObject guiObject(registry.Create(2, L"KX Mix"));
    EXPECT_TRUE(answers(dspObject.get(), kxmp::MP_IID_PLUGIN2));
    EXPECT_TRUE(answers(guiObject.get(), kxmp::MP_IID_GUI_PLUGIN2));
}

// One entry of a list that clashes with a built-in module must not stop the entries after it:
// "Four" follows the clash and is still registered.
TEST(ModuleRegistry, ACollidingListEntryIsSkippedAlone) {
    CModuleFactory registry;
    registry.RegisterModule(new Module_Info(L"Step Counter2", 525, 325, nullptr, &kx::test::EmptyUg::CreateObject, 256));
    MessageCapture capture;
    registry.RegisterPluginsXml(R"(<PluginList><Plugin id="One"/><Plugin id="Two"/>
        <Plugin id="Step Counter2" name="Impostor"><Audio><Pin name="x"/></Audio></Plugin>
        <Plugin id="Four"/><Plugin/><Plugin/></PluginList>)");
    // The ids come back sorted, with "<" ahead of the letters. The two Plugin elements without an
    // id share one placeholder, so six elements and one built-in module leave five ids.
    EXPECT_EQ(registry.RegisteredIds(),
              (std::vector<std::wstring>{L"<!!!BLANK-ID!!!>", L"Four", L"One", L"Step Counter2", L"Two"}));
    // The name "Impostor" and the pin "x" must not reach the built-in entry. Its name is empty
    // because it was registered with numbers.
    EXPECT_EQ(registry.GetById(L"Step Counter2")->GetName(), L"");
    EXPECT_TRUE(registry.GetById(L"Step Counter2")->dspPins().empty());
    // One message for the one clash; the second blank id raises none. ASSERT guards the index in
    // the next line.
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("Step Counter2"), std::string::npos);

    // A new id without a bundle file: found, builds nothing until a factory comes.
    Module_Info* four = registry.GetById(L"Four");
    EXPECT_EQ(four->getClassType(), 2);
    EXPECT_EQ(four->BuildSynthOb(), nullptr);
    EXPECT_EQ(four->Build(0, true), nullptr);
}

// The registry gets its file access through two callables, so the test can count the reads and
// supply the text itself. The database merges into known ids and adds unknown ones.
TEST(ModuleRegistry, TheDatabaseIsReadOnce) {
    int reads = 0;
    // The list must sit inside a Document element. The first Plugin is already known when the
    // database is read; the second names the bundle file that holds it, which makes it an external
    // module.
    std::string database = R"(<?xml version="1.0"?><Document><PluginList>
        <Plugin id="KX Mix" name="Renamed"><GUI><Pin name="extra"/></GUI></Plugin>
        <Plugin id="External" imbeddedFilename="Ext.kxm" category="Bundles"><Audio><Pin name="in"/></Audio></Plugin>
        </PluginList></Document>)";
    CModuleFactory registry({[&](const char* name) {
                                 ++reads;
                                 EXPECT_STREQ(name, "database.kx.xml");
                                 return database;
                             },
                             [] { return std::wstring(L"/nowhere"); }});
    registry.RegisterPluginsXml(kMixXml);
    // The second call must return without reading again, which the counter proves.
    registry.RegisterExternalPluginsXmlOnce(nullptr);
    registry.RegisterExternalPluginsXmlOnce(nullptr);
    EXPECT_EQ(reads, 1);

    Module_Info* mix = registry.GetById(L"KX Mix");
    EXPECT_EQ(mix->GetName(), L"Renamed");
    EXPECT_EQ(mix->GuiPlugCount(), 1);  // the GUI section had been read already
    Module_Info* external = registry.GetById(L"External");
    ASSERT_NE(external, nullptr);
    // Class type 0 marks a module that lives in a bundle, against 1 for built-in classes and 2 for
    // SDK modules compiled in.
    EXPECT_EQ(external->getClassType(), 0);
    EXPECT_TRUE(external->fromExternalDll());
    EXPECT_EQ(external->Filename(), L"Ext.kxm");
    EXPECT_EQ(external->GetGroupName(), L"Bundles");
}

TEST(ModuleRegistry, AMissingOrBrokenDatabaseAddsNothingAndIsNotReadAgain) {
    // In order: no text, elements left open, a list without the Document around it, and a Document
    // without the list. Each of them contains too little to reach a Plugin by the expected path.
    const std::string databases[] = {"", "<Document><PluginList><Plugin id='A'>", "<PluginList><Plugin id='A'/></PluginList>",
                                     "<Document><Plugin id='A'/></Document>"};
    for (const std::string& text : databases) {
        SCOPED_TRACE(text);
        int reads = 0;
        MessageCapture capture;
        CModuleFactory registry({[&](const char*) {
                                     ++reads;
                                     return text;
                                 },
                                 {}});
        registry.RegisterExternalPluginsXmlOnce();
        registry.RegisterExternalPluginsXmlOnce();
        // A failed read counts as done. Otherwise a missing file would be looked for again at each
        // call.
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(registry.RegisteredIds().empty());
        // A database that cannot be used is passed over in silence, unlike broken module XML given
        // to a constructor, which raises a message.
        EXPECT_TRUE(capture.texts().empty());
    }
    // Built without any callables, so there is nothing to read with; the call must still return
    // normally.
    CModuleFactory noAccess;
    noAccess.RegisterExternalPluginsXmlOnce();
    EXPECT_TRUE(noAccess.RegisteredIds().empty());
}

// An SDK object cannot run in the engine by itself: BuildSynthOb creates it and puts it into an
// adapter, which is what the caller receives. The adapter takes its latency and flags from the
// description.
TEST(ModuleRegistry, InternalSdkModulesBuildAWrappedDspObject) {
    CModuleFactory registry;
    registry.RegisterPluginWithXml(0, R"(<PluginList><Plugin id="Poly" cloned="true" voiceMonitorIgnore="true">
        <Audio latency="12"><Pin name="In"/></Audio></Plugin></PluginList>)",
                                   &kx::test::makeTestPlugin2);
    registry.RegisterPlugin(0, L"Old", &kx::test::makeOldPlugin);
    Module_Info* poly = registry.GetById(L"Poly");

    // Without adapters the engine cannot run SDK modules: nothing is built or leaked.
    EXPECT_EQ(poly->BuildSynthOb(), nullptr);
    EXPECT_EQ(kx::test::liveSdkObjects, 0);
    {
        // While this object is in scope, adapters are available. The inner block ends its life
        // before the live objects are counted, and the module, declared later, is destroyed ahead
        // of it.
        kx::test::FakeAdapters adapters;
        std::unique_ptr<ug_base> module(poly->BuildSynthOb());
        auto* adapter = dynamic_cast<kx::test::FakeAdapter*>(module.get());
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(adapter->kind, "plugin2");
        EXPECT_TRUE(adapter->plugin2);
        EXPECT_EQ(adapter->getModuleType(), poly);
        // The value comes from the latency attribute of the Audio element and must have travelled
        // through the description to the built module.
        EXPECT_EQ(adapter->getLatency(), 12);
        EXPECT_TRUE(adapter->hasFlags(0x4100002));
        // No old-interface road for compiled-in modules.
        EXPECT_EQ(registry.GetById(L"Old")->BuildSynthOb(), nullptr);
    }
    EXPECT_EQ(kx::test::liveSdkObjects, 0);
}

// Works on the one registry of the process, which outlives the test. The ids registered here stay
// for the tests that follow, hence the distinct "Test Process" names.
TEST(ModuleRegistry, TheProcessRegistryTakesOverSdkRegistrations) {
    // Registrations made through the SDK before and after the registry exists.
    ::RegisterPlugin(0, L"Test Process Early", &kx::test::makeTestPlugin2);
    CModuleFactory& registry = CModuleFactory::Instance();
    EXPECT_EQ(&registry, &CModuleFactory::Instance());
    ::RegisterPluginXml(R"(<PluginList><Plugin id="Test Process Late"/></PluginList>)");
    // Registers an engine class together with XML. The result is class type 1, and building it
    // gives a TestListingUg directly, without an adapter. The pins come from the XML.
    EXPECT_TRUE(internalSdk::Register<TestListingUg>::withXml(
        R"(<PluginList><Plugin id="Test Process Internal"><Audio><Pin name="a"/></Audio></Plugin></PluginList>)"));
    // XML that cannot be read is answered with false, so no id is filed.
    EXPECT_FALSE(internalSdk::RegisterPlugin(&TestListingUg::CreateObject, "<broken"));

    EXPECT_NE(registry.GetById(L"Test Process Early"), nullptr);
    EXPECT_NE(registry.GetById(L"Test Process Late"), nullptr);
    Module_Info* internal = registry.GetById(L"Test Process Internal");
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->getClassType(), 1);
    std::unique_ptr<ug_base> module(internal->BuildSynthOb());
    EXPECT_NE(dynamic_cast<TestListingUg*>(module.get()), nullptr);
    // A program outside any bundle has no database: nothing added, nothing fails.
    const auto before = registry.RegisteredIds();
    registry.RegisterExternalPluginsXmlOnce();
    registry.RegisterExternalPluginsXmlOnce();
    EXPECT_EQ(registry.RegisteredIds(), before);
    // No expectation follows: the test checks only that both calls return.
    CModuleFactory::initialise_kestrix_modules(true);
    CModuleFactory::initialise_kestrix_modules(false);
}

} // namespace
