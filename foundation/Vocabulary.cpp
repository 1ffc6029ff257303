/*
 * Translates between the words used in XML and integer codes, by linear search through tables of
 * text and value pairs. The XmlStringTo functions pass their table and a default to LookupEnum,
 * and the XmlStringFrom functions search the same tables by value. Two switches give the datatype
 * and byte size of a parameter field.
 */
#include "foundation/Vocabulary.h"

#include <iterator>

namespace kx::foundation {

bool LookupEnum(const std::string& text, const TextToIntStruct2* table, size_t count, int32_t defaultValue, int32_t& out)
{
    // Set before the search, so out holds the default even when false is returned. Empty text
    // counts as success with the default; only an unknown word fails.
    out = defaultValue;
    if (text.empty()) return true;
    for (size_t i = 0; i < count; ++i) {
        if (text == table[i].text) {
            out = table[i].value;
            return true;
        }
    }
    return false;
}

std::string LookupEnum(const TextToIntStruct2* table, size_t count, int32_t value)
{
    // The first entry wins when several words share a value, so table order decides which word is
    // written.
    for (size_t i = 0; i < count; ++i)
        if (table[i].value == value) return table[i].text;
    return {};
}

bool XmlStringToDatatype(const std::string& text, int32_t& out)
{
    if (LookupEnum(text, datatypeInfo, std::size(datatypeInfo), DT_FLOAT, out)) return true;
    // Class pins may name their class after the colon.
    if (text.rfind("class:", 0) == 0) {
        out = DT_CLASS;
        return true;
    }
    return false;
}

bool XmlStringToController(const std::string& text, int32_t& out)
{
    // The default of -1 stands for both empty and unknown text; the return value tells them apart.
    return LookupEnum(text, controllerInfo, std::size(controllerInfo), -1, out);
}

bool XmlStringToParameterField(const std::string& text, int32_t& out)
{
    return LookupEnum(text, parameterFieldInfo, std::size(parameterFieldInfo), FT_VALUE, out);
}

std::string XmlStringFromDatatype(int32_t datatype)
{
    return LookupEnum(datatypeInfo, std::size(datatypeInfo), datatype);
}

std::string XmlStringFromController(int32_t controllerKind)
{
    return LookupEnum(controllerInfo, std::size(controllerInfo), controllerKind);
}

std::string XmlStringFromParameterField(int32_t field)
{
    return LookupEnum(parameterFieldInfo, std::size(parameterFieldInfo), field);
}

int32_t getFieldDatatype(int32_t field)
{
    switch (field) {
    case 1: case 2: case 3: case 7: case 8: case 12:
        return DT_TEXT;
    case 4: case 11: case 51: case 52:
        return DT_INT;
    case 9: case 10: case 14: case 50:
        return DT_BOOL;
    case 15: case 53: case 54:
        return DT_FLOAT;
    default:
        return kNoDataType;
    }
}

int32_t getFieldSize(int32_t field)
{
    // Fields typed DT_INT or DT_FLOAT above take 4 bytes and DT_BOOL fields 1, so a new field must
    // be added to both switches. Text fields give -1, except 8, which gives 0.
    switch (field) {
    case 4: case 11: case 15: case 51: case 52: case 53: case 54:
        return 4;
    case 9: case 10: case 14: case 50:
        return 1;
    case 8:
        return 0;
    default:
        return -1;
    }
}

} // namespace kx::foundation
