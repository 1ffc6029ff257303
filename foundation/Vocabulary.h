#pragma once
// Text names of datatypes, controller kinds and parameter fields, as module descriptions,
// patch files and parameter files spell them, and the numbers the code works with.
// Constant data; every function is safe on any thread and allocates only for its result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/PlugDataType.h"

namespace kx::foundation {

struct TextToIntStruct2 {
    const char* text;
    int32_t value;
};

// Parameter field ids. Stored in parameter files and module descriptions: append only.
// 2 has no name; 50 to 54 exist without names (see getFieldDatatype).
enum ParameterFieldType : int32_t {
    FT_VALUE = 0,
    FT_SHORT_NAME = 1,
    FT_MENU_ITEMS = 3,
    FT_MENU_SELECTION = 4,
    FT_RANGE_LO = 5,
    FT_RANGE_HI = 6,
    FT_ENUM_LIST = 7,
    FT_FILE_EXTENSION = 8,
    FT_IGNORE_PROGRAM_CHANGE = 9,
    FT_PRIVATE = 10,
    FT_AUTOMATION = 11,
    FT_AUTOMATION_SYSEX = 12,
    FT_DEFAULT = 13,
    FT_GRAB = 14,
    FT_NORMALIZED = 15,
};

// Rows in lookup order: where two rows share a text (both float codes), the first wins.
inline constexpr TextToIntStruct2 datatypeInfo[] = {
    {"float", DT_FLOAT}, {"float", DT_FSAMPLE}, {"int", DT_INT},       {"string", DT_TEXT},
    {"string_utf8", DT_STRING_UTF8}, {"blob", DT_BLOB}, {"blob2", DT_BLOB2}, {"midi", DT_MIDI2},
    {"bool", DT_BOOL}, {"enum", DT_ENUM}, {"double", DT_DOUBLE}, {"int64", DT_INT64},
    {"class", DT_CLASS},
};

// Controller kinds: the top 8 bits of an automation id (see HostControls.h).
inline constexpr TextToIntStruct2 controllerInfo[] = {
    {"CC", 2},
    {"RPN", 3},
    {"NRPN", 4},
    {"Voice/Trigger", 24},
    {"Voice/Gate", 20},
    {"Voice/Pitch", 19},
    {"Voice/VelocityKeyOn", 21},
    {"Voice/VelocityKeyOff", 22},
    {"Voice/Aftertouch", 23},
    {"Voice/Active", 25},
    {"Bender", 6},
    {"ChannelPressure", 7},
    {"Voice/GlideStartPitch", 18},
};

inline constexpr TextToIntStruct2 parameterFieldInfo[] = {
    {"Value", FT_VALUE},
    {"ShortName", FT_SHORT_NAME},
    {"MenuItems", FT_MENU_ITEMS},
    {"MenuSelection", FT_MENU_SELECTION},
    {"RangeMinimum", FT_RANGE_LO},
    {"RangeMaximum", FT_RANGE_HI},
    {"EnumList", FT_ENUM_LIST},
    {"FileExtension", FT_FILE_EXTENSION},
    {"IgnoreProgramChange", FT_IGNORE_PROGRAM_CHANGE},
    {"Private", FT_PRIVATE},
    {"Automation", FT_AUTOMATION},
    {"Automation Sysex", FT_AUTOMATION_SYSEX},
    {"Default", FT_DEFAULT},
    {"Grab", FT_GRAB},
    {"Normalized", FT_NORMALIZED},
};

// Sets out to defaultValue, then: an empty text answers true; the first row whose text
// equals the text exactly (case-sensitive) gives its value and true; anything else false.
bool LookupEnum(const std::string& text, const TextToIntStruct2* table, size_t count, int32_t defaultValue, int32_t& out);
// The text of the first row with that value; empty when none has it.
std::string LookupEnum(const TextToIntStruct2* table, size_t count, int32_t value);

// Default 6 (float). "class" and any text starting "class:" give 11.
bool XmlStringToDatatype(const std::string& text, int32_t& out);
// Default -1 (no controller).
bool XmlStringToController(const std::string& text, int32_t& out);
// Default 0 ("Value").
bool XmlStringToParameterField(const std::string& text, int32_t& out);

std::string XmlStringFromDatatype(int32_t datatype);
std::string XmlStringFromController(int32_t controllerKind);
std::string XmlStringFromParameterField(int32_t field);

// The datatype a field's value has, whatever the parameter's; kNoDataType for the fields
// that take the parameter's own datatype ("Value", "Default", and unknown fields).
int32_t getFieldDatatype(int32_t field);
// Fixed byte size of a field's value: 4, 1, 0 for the file extension, -1 when not fixed.
int32_t getFieldSize(int32_t field);

} // namespace kx::foundation
