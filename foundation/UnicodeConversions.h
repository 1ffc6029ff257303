#pragma once
// Text encodings. Wide strings hold UTF-32 (wchar_t is 32 bits here) inside the
// engine and the editor, files and XML hold UTF-8, the host takes UTF-16.
// This is the one place that converts between them. Nothing here throws on bad
// input: an invalid sequence or code point becomes U+FFFD.
#include <string>
#include <string_view>

namespace kx::foundation {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-8 to wide text. A null pointer gives an empty text.
std::wstring Utf8ToWstring(const char* utf8);
std::wstring Utf8ToWstring(std::string_view utf8);
std::wstring ToWstring(const std::string& utf8);

// Wide text to UTF-8. Surrogates, negative values and values above U+10FFFF
// are not characters and become U+FFFD.
std::string WStringToUtf8(std::wstring_view wide);

// The longest prefix of `utf8` of at most maxBytes that does not end inside a character.
std::string Utf8Prefix(std::string_view utf8, size_t maxBytes);

// UTF-16 to wide text. Surrogate pairs are decoded; an unpaired surrogate
// becomes U+FFFD. A null pointer gives an empty text.
std::wstring ToWstring(const char16_t* utf16);
std::wstring ToWstring(std::u16string_view utf16);

namespace QdUnicodeConversions {

// Wide text to real UTF-16: characters above U+FFFF become surrogate pairs,
// so the result may be longer than the input.
std::u16string ToUtf16(std::wstring_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

} // namespace QdUnicodeConversions

// File paths. A path is bytes: the file system takes any byte but '/' and 0 in a name,
// UTF-8 or not ("lat\xFCn" from a Latin-1 system). Where a path is held as wide text, each
// byte that is not part of valid UTF-8 is kept as U+DC00 + byte (U+DC80-U+DCFF, lone low
// surrogates, which valid UTF-8 never decodes to), and PathToBytes turns it back, so bytes -> wide -> bytes
// gives the same bytes. Other wide units that are no character become U+FFFD. Text shown to
// the user (WStringToUtf8) shows such a byte as U+FFFD.
std::wstring PathToWide(std::string_view bytes);
std::string PathToBytes(std::wstring_view wide);

} // namespace kx::foundation
