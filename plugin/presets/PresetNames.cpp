/*
 * Checks whether a name may become a file name, giving the reason if not, and rewrites a name so
 * that it stays one item of a comma-separated list.
 */
#include "plugin/presets/PresetNames.h"

namespace kx::plugin::presets {

std::string presetNameProblem(std::string_view name)
{
    if (name.empty())
        return "the name is empty";
    if (name.size() > kMaxNameBytes)
        return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    if (name.front() == '.')
        return "the name starts with a dot";
    if (name.find("..") != std::string_view::npos)
        return "the name contains \"..\"";
    for (const char c : name) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\')
            return "the name contains a path separator";
        if (u < 0x20 || u == 0x7F)
            return "the name contains a control character";
    }
    return {};
}

std::string presetListItem(std::string_view name, bool isFirst)
{
    std::string item;
    item.reserve(name.size() + 1);
    if (isFirst && name.substr(0, 5) == "range")
        item += ' ';
    // "A,B=C" keeps its five characters but grows to nine bytes, as each look-alike takes three.
    for (const char c : name) {
        if (c == ',')
            item += "\xE2\x80\x9A"; // U+201A SINGLE LOW-9 QUOTATION MARK
        else if (c == '=')
            item += "\xEF\xBC\x9D"; // U+FF1D FULLWIDTH EQUALS SIGN
        else
            item += c;
    }
    return item;
}

} // namespace kx::plugin::presets
