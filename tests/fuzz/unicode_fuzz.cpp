// The text conversions every reader of files, messages and host strings goes through: any
// bytes as UTF-8, as a path, as UTF-16 units and as UTF-32 units. What comes out holds only characters
// (no surrogates, nothing above U+10FFFF), one per code unit that was not a character, and
// converts back to itself; valid UTF-8 survives a round trip exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <utf8.h>

#include "foundation/UnicodeConversions.h"

using namespace kx::foundation;

namespace {

bool isCharacter(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

void requireCharacters(const std::wstring& text)
{
    for (wchar_t c : text)
        if (!isCharacter(c))
            std::abort();
}

// Wide text of characters only: to UTF-8 and to UTF-16 and back unchanged.
void requireRoundTrips(const std::wstring& wide)
{
    const std::string utf8 = WStringToUtf8(wide);
    if (Utf8ToWstring(utf8) != wide || ToWstring(utf8) != wide)
        std::abort();
    const std::u16string utf16 = QdUnicodeConversions::ToUtf16(wide);
    if (ToWstring(utf16) != wide || QdUnicodeConversions::Utf16ToUtf8(utf16) != utf8 ||
        QdUnicodeConversions::Utf8ToUtf16(utf8) != utf16)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As UTF-8.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring fromUtf8 = Utf8ToWstring(bytes);
    requireCharacters(fromUtf8);
    requireRoundTrips(fromUtf8);
    if (utf8::is_valid(bytes.begin(), bytes.end()) && WStringToUtf8(fromUtf8) != bytes)
        std::abort();
    // As a path: the bytes come back whatever they are, and valid text reads as text does.
    const std::wstring path = PathToWide(bytes);
    if (PathToBytes(path) != bytes || (utf8::is_valid(bytes.begin(), bytes.end()) && path != fromUtf8))
        std::abort();
    // Cut to a length: a prefix, no longer, and whole characters of valid text.
    const size_t cut = size % 37;
    const std::string prefix = Utf8Prefix(bytes, cut);
    if (prefix.size() > cut || bytes.substr(0, prefix.size()) != prefix ||
        (utf8::is_valid(bytes.begin(), bytes.end()) && !utf8::is_valid(prefix.begin(), prefix.end())))
        std::abort();
    // The terminated form stops at the first zero byte.
    const std::string terminated(bytes);
    if (Utf8ToWstring(terminated.c_str()) != Utf8ToWstring(std::string_view(terminated.c_str())))
        std::abort();

    // As UTF-16 units: unpaired surrogates become U+FFFD, the rest round-trips.
    std::u16string utf16(size / 2, u'\0');
    if (!utf16.empty())
        std::memcpy(utf16.data(), data, utf16.size() * 2);
    const std::wstring fromUtf16 = ToWstring(utf16);
    requireCharacters(fromUtf16);
    requireRoundTrips(fromUtf16);
    if (fromUtf16.size() > utf16.size())
        std::abort();

    // As UTF-32 units (any 32-bit value, negative ones included): each unit is one
    // character, itself when it is one, else U+FFFD.
    std::wstring wide(size / 4, L'\0');
    if (!wide.empty())
        std::memcpy(wide.data(), data, wide.size() * 4);
    const std::wstring back = Utf8ToWstring(WStringToUtf8(wide));
    if (back.size() != wide.size())
        std::abort();
    for (size_t i = 0; i < wide.size(); ++i)
        if (back[i] != (isCharacter(wide[i]) ? wide[i] : static_cast<wchar_t>(kReplacementCharacter)))
            std::abort();
    if (ToWstring(QdUnicodeConversions::ToUtf16(wide)) != back)
        std::abort();
    // Any units as a path: to bytes and back to the same path, but for units that are no
    // character and no kept byte (U+FFFD then).
    if (PathToWide(PathToBytes(wide)).size() != wide.size())
        std::abort();
    return 0;
}
