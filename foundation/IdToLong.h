#pragma once
// Four-character message ids, packed big-endian into an int32 (first byte highest).
// The packed value is stored in a queue frame header in native (little-endian) order.
#include <cstdint>
#include <string>

namespace kx::foundation {

// Packs the first four bytes of text. Nothing is padded: a three-letter id keeps its
// terminating NUL ("ppc" -> 0x70706300). Stops at the terminator, so a shorter text
// never reads past its end; the missing low bytes are zero. Null gives 0. Any thread.
constexpr int32_t id_to_long(const char* text) noexcept
{
    if (text == nullptr) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<uint8_t>(text[i]);
        if (text[i] == 0) {
            v <<= 8 * (3 - i);
            break;
        }
    }
    return static_cast<int32_t>(v);
}

// These two append four spaces before packing, so "ab" packs as "ab  ".
// Ids are ASCII: a wide character contributes its low byte.
int32_t id_to_long(const std::string& text);
int32_t id_to_long(const std::wstring& text);

// Unpacks highest byte first, ending at the first zero byte (up to four characters).
std::wstring long_to_id(int32_t id);

} // namespace kx::foundation
