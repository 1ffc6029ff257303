/*
 * Converts byte strings to Base64 text and back. Both directions rest on one alphabet: the encoder
 * indexes it with six-bit values, and the decoder looks characters up in a reverse table built
 * from it at compile time. Decoding first reads up to the first '=', then checks the padding, and
 * only then writes the bytes of an incomplete last group.
 */
#include "foundation/Base64.h"

#include <array>
#include <cstdint>

namespace kx::foundation {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1;
constexpr int8_t kSpace = -2;

// Indexed by the character as an unsigned byte, so bytes above 0x7F are invalid, not
// negative indexes.
constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> table{};
    // Zero is a valid value ('A'), so the table must start out as invalid before the alphabet and
    // white space go in.
    table.fill(kInvalid);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (const char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = kSpace;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

bool isSpace(char c)
{
    return kDecode[static_cast<unsigned char>(c)] == kSpace;
}

} // namespace

namespace Base64 {

std::string encode(const std::string& bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(kAlphabet[v >> 6 & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        // Missing bytes count as zero bits: the single byte 'M' (77) gives indexes 19 and 16, so
        // "TQ==".
        const uint32_t v = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(left == 2 ? kAlphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool decode(const std::string& text, std::string& out)
{
    // Cleared before text is read, so out must not be the same string as text.
    out.clear();
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int inGroup = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') break;
        const int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v == kSpace) continue;
        if (v == kInvalid) {
            out.clear();
            return false;
        }
        group = group << 6 | static_cast<uint32_t>(v);
        if (++inGroup == 4) {
            out.push_back(static_cast<char>(group >> 16 & 0xFF));
            out.push_back(static_cast<char>(group >> 8 & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            inGroup = 0;
        }
    }

    // Padding completes the last group and nothing else may follow it.
    int pads = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '=') ++pads;
        else if (!isSpace(text[i])) break;
    }
    // Padding needs two or three characters before it and may not run past four: "TQ", "TQ=" and
    // "TQ==" pass, "TWFu=" fails.
    if (i != text.size() || inGroup == 1 || (pads > 0 && (inGroup == 0 || inGroup + pads > 4))) {
        out.clear();
        return false;
    }

    // Two characters hold 12 bits and the low 4 are dropped: "TQ" gives 19 * 64 + 16 = 1232, and
    // 1232 >> 4 is 77. Three hold 18 bits and drop 2.
    if (inGroup == 2) {
        out.push_back(static_cast<char>(group >> 4 & 0xFF));
    } else if (inGroup == 3) {
        out.push_back(static_cast<char>(group >> 10 & 0xFF));
        out.push_back(static_cast<char>(group >> 2 & 0xFF));
    }
    return true;
}

std::string decode(const std::string& text)
{
    std::string out;
    decode(text, out);
    return out;
}

} // namespace Base64

} // namespace kx::foundation
