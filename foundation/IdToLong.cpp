/*
 * Packs string ids through the header's char-pointer overload, wide text being narrowed first, and
 * unpacks them again.
 */
#include "foundation/IdToLong.h"

namespace kx::foundation {

int32_t id_to_long(const std::string& text)
{
    // The padding also applies to an empty text, which packs as 0x20202020 and not as 0.
    const std::string padded = text + "    ";
    return id_to_long(padded.c_str());
}

int32_t id_to_long(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size() + 4);
    for (const wchar_t c : text) narrow.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
    return id_to_long(narrow);
}

std::wstring long_to_id(int32_t id)
{
    std::wstring out;
    const auto v = static_cast<uint32_t>(id);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<wchar_t>((v >> shift) & 0xFF);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

} // namespace kx::foundation
