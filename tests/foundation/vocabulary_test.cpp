/*
 * Holds the engine's fixed names and codes to tables written out here: host controls, datatypes,
 * controllers and parameter fields. Each table row is looked up by name, by number or both, and
 * compared with the literal values. The numbers are spelled out instead of taken from the headers,
 * so a changed code or spelling shows up as a failure. Other rows cover empty text, near misses
 * and ids just outside a range, where the lookups must return their neutral answer.
 */
#include "foundation/HostControls.h"
#include "foundation/Vocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace kx::foundation;

namespace {

// Drops the upper part of each character, which is fine for the ASCII names used here. The result
// only labels trace messages.
std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// Every host control, written out from the published table. Flags: P attaches to the
// parent container, V to the voice container, Y one value per voice, A reaches the
// voice allocator; "." for no.
struct HostControlRow {
    int32_t id;
    const wchar_t* name;
    int32_t datatype;
    // -1 stands for a control without an automation code.
    int32_t automation;
    // Read by position, so a letter counts only in its own place: ".V.A" means voice container and
    // voice allocator, but neither parent container nor one value per voice.
    const char* flags;
};

// The ids run from 0 to 56 without a gap, one row for each.
const HostControlRow kHostControls[] = {
        {0, L"PatchCommands", 8, -1, "...."},
        {1, L"MidiChannelIn", 8, -1, "...."},
        {2, L"ProgramNamesList", 1, -1, "...."},
        {3, L"Program", 8, -1, "...."},
        {4, L"ProgramName", 1, -1, "...."},
        {5, L"Voice/Trigger", 6, int32_t(0x18000000), ".VY."},
        {6, L"Voice/Gate", 6, int32_t(0x14000000), ".VY."},
        {7, L"Voice/Pitch", 6, int32_t(0x13000000), ".VY."},
        {8, L"Voice/VelocityKeyOn", 6, int32_t(0x15000000), ".VY."},
        {9, L"Voice/VelocityKeyOff", 6, int32_t(0x16000000), ".VY."},
        {10, L"Voice/Aftertouch", 6, int32_t(0x17000000), ".VY."},
        {11, L"Voice/VirtualVoiceId", 8, int32_t(0x1B000000), ".VY."},
        {12, L"Voice/Active", 6, int32_t(0x19000000), ".VY."},
        {13, L"XXXXXXXXXX", 6, -1, "...."},
        {14, L"VoiceAllocationMode", 8, -1, ".V.A"},
        {15, L"Bender", 6, int32_t(0x06000000), ".V.."},
        {16, L"HoldPedal", 6, int32_t(0x02000040), ".V.."},
        {17, L"Channel Pressure", 6, int32_t(0x07000000), ".V.."},
        {18, L"Time/BPM", 6, int32_t(0x08000000), "...."},
        {19, L"Time/SongPosition", 6, int32_t(0x0A000000), "...."},
        {20, L"Time/TransportPlaying", 4, int32_t(0x09000000), "...."},
        {21, L"Polyphony", 8, -1, ".V.."},
        {22, L"ReserveVoices", 8, -1, ".V.."},
        {23, L"Oversampling/Rate", 0, -1, "P..."},
        {24, L"Oversampling/Filter", 0, -1, "P..."},
        {25, L"User/Int0", 8, -1, "...."},
        {26, L"Time/BarStartPosition", 6, int32_t(0x1C000000), "...."},
        {27, L"Time/Timesignature/Numerator", 8, int32_t(0x1D000000), "...."},
        {28, L"Time/Timesignature/Denominator", 8, int32_t(0x1E000000), "...."},
        {29, L"Voice/Volume", 6, int32_t(0x1F000000), ".VY."},
        {30, L"Voice/Pan", 6, int32_t(0x1F010000), ".VY."},
        {31, L"Voice/Bender", 6, int32_t(0x1F020000), ".VY."},
        {32, L"Voice/Vibrato", 6, int32_t(0x1F030000), ".VY."},
        {33, L"Voice/Expression", 6, int32_t(0x1F040000), ".VY."},
        {34, L"Voice/Brightness", 6, int32_t(0x1F050000), ".VY."},
        {35, L"Voice/UserControl0", 6, int32_t(0x1FC80000), ".VY."},
        {36, L"Voice/UserControl1", 6, int32_t(0x1FC90000), ".VY."},
        {37, L"Voice/UserControl2", 6, int32_t(0x1FCA0000), ".VY."},
        {38, L"Voice/PortamentoEnable", 6, int32_t(0x1A140000), ".VY."},
        {39, L"SnapModulation", 8, -1, "P..."},
        {40, L"Portamento", 6, int32_t(0x02000005), ".V.A"},
        {41, L"Voice/GlideStartPitch", 6, int32_t(0x12000000), ".VY."},
        {42, L"BenderRange", 6, int32_t(0x03000000), ".V.."},
        {43, L"SubPatchCommands", 8, -1, "...."},
        {44, L"Processor/OfflineRenderMode", 0, -1, "...."},
        {45, L"User/Int1", 8, -1, "...."},
        {46, L"User/Int2", 8, -1, "...."},
        {47, L"User/Int3", 8, -1, "...."},
        {48, L"User/Int4", 8, -1, "...."},
        {49, L"PatchCables", 10, -1, "...."},
        {50, L"Processor/SilenceOptimisation", 4, -1, "...."},
        {51, L"ProgramCategory", 1, -1, "...."},
        {52, L"ProgramCategoriesList", 1, -1, "...."},
        {53, L"MpeMode", 8, -1, "...."},
        {54, L"Presets/ProgramModified", 4, -1, "...."},
        {55, L"Presets/CanUndo", 4, -1, "...."},
        {56, L"Presets/CanRedo", 4, -1, "...."},
};

TEST(HostControls, EveryRowOfTheTable)
{
    // A control added to the engine without a row here stops the test at once, instead of going
    // unchecked.
    ASSERT_EQ(std::size(kHostControls), static_cast<size_t>(kHostControlCount));
    for (const auto& r : kHostControls) {
        SCOPED_TRACE(narrow(r.name));
        EXPECT_EQ(StringToHostControl(r.name), r.id);
        EXPECT_EQ(GetHostControlName(r.id), r.name);
        EXPECT_EQ(GetHostControlDatatype(r.id), r.datatype);
        EXPECT_EQ(GetHostControlAutomation(r.id), r.automation);
        EXPECT_EQ(AttachesToParentContainer(r.id), r.flags[0] == 'P');
        EXPECT_EQ(AttachesToVoiceContainer(r.id), r.flags[1] == 'V');
        EXPECT_EQ(HostControlisPolyphonic(r.id), r.flags[2] == 'Y');
        EXPECT_EQ(AffectsVoiceAllocation(r.id), r.flags[3] == 'A');
        // Many rows share -1, so it cannot lead back to one name. The real codes must each lead
        // back to their own row, which also means that no two controls may share one.
        if (r.automation != -1) {
            EXPECT_EQ(GetHostControlNameByAutomation(r.automation), r.name);
        }
    }
}

TEST(HostControls, IdsOutsideTheTableAndUnknownNames)
{
    // 57 is one past the last id. Names come back empty, numbers as -1 and flags as false, so
    // callers can ask about ids they have not checked.
    for (const int32_t id : {-1, 57, 1000, INT32_MIN}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(GetHostControlDatatype(id), -1);
        EXPECT_EQ(GetHostControlName(id), L"");
        EXPECT_EQ(GetHostControlAutomation(id), -1);
        EXPECT_FALSE(AttachesToParentContainer(id));
        EXPECT_FALSE(AttachesToVoiceContainer(id));
        EXPECT_FALSE(HostControlisPolyphonic(id));
        EXPECT_FALSE(AffectsVoiceAllocation(id));
    }
    // Names must match exactly: case, a trailing space or a line break makes them unknown.
    // "ChannelPressure" fails as well, because the host control is spelled with a space; the form
    // without one is a controller name.
    for (const wchar_t* name : {L"", L"ChannelPressure", L"voice/gate", L"Voice/Gate ", L"Polyphony\n"}) {
        SCOPED_TRACE(narrow(name));
        EXPECT_EQ(StringToHostControl(name), HC_NONE);
    }
    // -1 is "no automation": the first control without one answers.
    EXPECT_EQ(GetHostControlNameByAutomation(-1), L"PatchCommands");
    // One above the code of HoldPedal, so the search by code must not settle for a near match.
    EXPECT_EQ(GetHostControlNameByAutomation(0x02000041), L"");
    EXPECT_EQ(HC_PATCH_CABLES, 49);
    EXPECT_EQ(HC_CAN_REDO, 56);
}

// The engine is built anew when one of these changes; every other control leaves it.
TEST(HostControls, RebuildingControls)
{
    const std::wstring rebuilding[] = {L"Polyphony", L"ReserveVoices", L"Oversampling/Rate",
                                       L"Oversampling/Filter", L"PatchCables", L"Processor/SilenceOptimisation"};
    int found = 0;
    // Includes one id on each side of the table. Their names are empty and so not in the list,
    // which makes false the expected answer.
    for (int32_t id = -1; id <= 57; ++id) {
        const std::wstring name = GetHostControlName(id);
        const bool expected = std::find(std::begin(rebuilding), std::end(rebuilding), name) != std::end(rebuilding);
        SCOPED_TRACE(id);
        EXPECT_EQ(HostControlRebuildsEngine(id), expected);
        found += expected ? 1 : 0;
    }
    // Guards the list itself: a misspelt name would match no control and lower the count.
    EXPECT_EQ(found, 6);
}

struct TextRow {
    const char* text;
    bool found;
    // What the lookup must leave in its output, also when it fails.
    int32_t value;
};

// Runs one lookup function over a table of rows; the three name lookups share a signature, so they
// can share this loop.
void checkTextRows(bool (*lookup)(const std::string&, int32_t&), const TextRow* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        // A value that no row expects, so a lookup that fails without writing its default is
        // noticed.
        int32_t out = 12345;
        EXPECT_EQ(lookup(r.text, out), r.found);
        EXPECT_EQ(out, r.value);
    }
}

TEST(Vocabulary, DatatypeNames)
{
    // Empty text counts as found and gives 6, the same value that failures leave, so only the
    // return value tells them apart. "class" matches alone or with a colon and any text after it,
    // but "classy" has no colon and is refused.
    const TextRow rows[] = {
        {"float", true, 6}, {"int", true, 8}, {"string", true, 1}, {"string_utf8", true, 12},
        {"blob", true, 10}, {"blob2", true, 13}, {"midi", true, 2}, {"bool", true, 4},
        {"enum", true, 0}, {"double", true, 3}, {"int64", true, 9}, {"class", true, 11},
        {"class:", true, 11}, {"class:SomeInterface", true, 11},
        {"", true, 6},
        // Failures leave the default.
        {"Float", false, 6}, {"classy", false, 6}, {" int", false, 6}, {"Class:X", false, 6},
    };
    checkTextRows(XmlStringToDatatype, rows, std::size(rows));

    // Both float codes print as "float"; 7 and unknown codes have no name.
    EXPECT_EQ(XmlStringFromDatatype(5), "float");
    EXPECT_EQ(XmlStringFromDatatype(6), "float");
    EXPECT_EQ(XmlStringFromDatatype(12), "string_utf8");
    EXPECT_EQ(XmlStringFromDatatype(7), "");
    EXPECT_EQ(XmlStringFromDatatype(14), "");
    EXPECT_EQ(XmlStringFromDatatype(-1), "");
}

TEST(Vocabulary, ControllerNames)
{
    // Empty text succeeds with -1 while an unknown name fails with the same -1, so callers have to
    // look at the return value. Here "ChannelPressure" is the valid spelling and the form with a
    // space is refused.
    const TextRow rows[] = {
        {"CC", true, 2}, {"RPN", true, 3}, {"NRPN", true, 4}, {"Voice/Trigger", true, 24},
        {"Voice/Gate", true, 20}, {"Voice/Pitch", true, 19}, {"Voice/VelocityKeyOn", true, 21},
        {"Voice/VelocityKeyOff", true, 22}, {"Voice/Aftertouch", true, 23}, {"Voice/Active", true, 25},
        {"Bender", true, 6}, {"ChannelPressure", true, 7}, {"Voice/GlideStartPitch", true, 18},
        {"", true, -1}, {"cc", false, -1}, {"Channel Pressure", false, -1},
    };
    checkTextRows(XmlStringToController, rows, std::size(rows));
    EXPECT_EQ(XmlStringFromController(7), "ChannelPressure");
    EXPECT_EQ(XmlStringFromController(1), "");
}

TEST(Vocabulary, ParameterFieldNames)
{
    // Empty text gives 0, the code of "Value". "Automation Sysex" needs its space, unlike the
    // other names made of two words.
    const TextRow rows[] = {
        {"Value", true, 0}, {"ShortName", true, 1}, {"MenuItems", true, 3}, {"MenuSelection", true, 4},
        {"RangeMinimum", true, 5}, {"RangeMaximum", true, 6}, {"EnumList", true, 7},
        {"FileExtension", true, 8}, {"IgnoreProgramChange", true, 9}, {"Private", true, 10},
        {"Automation", true, 11}, {"Automation Sysex", true, 12}, {"Default", true, 13},
        {"Grab", true, 14}, {"Normalized", true, 15},
        {"", true, 0}, {"AutomationSysex", false, 0}, {"value", false, 0},
    };
    checkTextRows(XmlStringToParameterField, rows, std::size(rows));
    EXPECT_EQ(XmlStringFromParameterField(12), "Automation Sysex");
    // No row above has code 2, and its name is empty although the field has a datatype in the next
    // test.
    EXPECT_EQ(XmlStringFromParameterField(2), "");
    EXPECT_EQ(XmlStringFromParameterField(50), "");
}

TEST(Vocabulary, FieldDatatypesAndSizes)
{
    struct Row {
        int32_t field;
        int32_t datatype;
        int32_t size;
    };
    // Known fields lie in two runs, 0 to 15 and 50 to 54; the numbers outside them give -1 twice.
    // Inside, a datatype of -1 marks a field without a fixed type, such as 0 or 5. Strings have no
    // fixed size and give -1, except field 8, which gives 0. The other sizes follow the type: 1
    // byte for datatype 4, and 4 bytes for 6 and 8.
    const Row rows[] = {
        {0, -1, -1}, {1, 1, -1}, {2, 1, -1}, {3, 1, -1}, {4, 8, 4}, {5, -1, -1}, {6, -1, -1},
        {7, 1, -1}, {8, 1, 0}, {9, 4, 1}, {10, 4, 1}, {11, 8, 4}, {12, 1, -1}, {13, -1, -1},
        {14, 4, 1}, {15, 6, 4}, {16, -1, -1}, {49, -1, -1}, {50, 4, 1}, {51, 8, 4}, {52, 8, 4},
        {53, 6, 4}, {54, 6, 4}, {55, -1, -1}, {-1, -1, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(getFieldDatatype(r.field), r.datatype);
        EXPECT_EQ(getFieldSize(r.field), r.size);
    }
}

TEST(Vocabulary, GenericLookupOverAnyTable)
{
    // "a" appears twice on purpose: the search by text must stop at the first row and give 1,
    // while the search by value 3 must still reach the last row.
    const TextToIntStruct2 table[] = {{"a", 1}, {"b", 2}, {"a", 3}};
    int32_t out = 0;
    EXPECT_TRUE(LookupEnum("a", table, std::size(table), 7, out));
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(LookupEnum("c", table, std::size(table), 7, out));
    // The default passed in, 7, replaces the 1 left by the call before.
    EXPECT_EQ(out, 7);
    EXPECT_EQ(LookupEnum(table, std::size(table), 3), "a");
    EXPECT_EQ(LookupEnum(table, std::size(table), 4), "");
    // With a count of 0 no row may be read, even though the table holds "a".
    EXPECT_FALSE(LookupEnum("a", table, 0, 7, out));
}

} // namespace
