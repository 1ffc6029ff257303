#pragma once
// Four-character message ids packed big-endian into an int32.
#include <cstdint>
#include <string>

namespace kx {

// Packs the first four bytes of text, first byte highest. A three-letter id
// keeps its terminating NUL: "ppc" -> 0x70706300.
constexpr int32_t id_to_long(const char* text) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<uint8_t>(text[i]);
        if (text[i] == 0) {
            // Nothing is padded after the terminator; remaining bytes are zero.
            v <<= 8 * (3 - i);
            break;
        }
    }
    return static_cast<int32_t>(v);
}

int32_t id_to_long(const std::string& text);
int32_t id_to_long(const std::wstring& text);
std::wstring long_to_id(int32_t id);

} // namespace kx
