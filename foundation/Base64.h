#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks (RFC 4648 section 4).
// Binary values (blobs) are written this way in patch, preset and parameter files.
#include <string>

namespace kx::foundation {

namespace Base64 {

std::string encode(const std::string& bytes);

// Decodes into out and answers true, or answers false and leaves out empty when the text
// is not Base64: a character outside the alphabet, a last group of a single character,
// or anything but "=" after the first "=". Padding is optional; ASCII white space
// (line breaks of hand-edited files) is skipped.
bool decode(const std::string& text, std::string& out);

// The decoded bytes; empty for text that is not Base64.
std::string decode(const std::string& text);

} // namespace Base64

} // namespace kx::foundation
