/*
 * Checks, shortens and escapes preset names as plain byte strings, without touching files or
 * shared state.
 */
#include "plugin/PresetNames.h"

namespace kx::presets {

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
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters, refusing UTF-8 names.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\')
            return "the name contains a path separator";
        if (u < 0x20 || u == 0x7F)
            return "the name contains a control character";
    }
    return {};
}

std::string cutUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // Cutting the three bytes of "aé" to two finds a continuation byte at index 2 and steps back
    // to 1, leaving "a".
    size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the character that is cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

std::string presetListItem(std::string_view name, bool isFirst)
{
    std::string item;
    item.reserve(name.size() + 1);
    // A first item "range1" becomes " range1"; later items keep their text.
    if (isFirst && name.substr(0, 5) == "range")
        item += ' ';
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

} // namespace kx::presets
