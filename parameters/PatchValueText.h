#pragma once
// Text forms of patch-parameter values in patch and preset XML, and the small readers of
// attribute texts and value lists that both documents share.
//
// Values are written so that they read back bit for bit: a float gets the fewest
// significant digits, at least 6 and at most 9, that read back as the same float (9
// always do), so most values keep their familiar six-digit form. Reading takes any
// decimal text, six-digit files included, and converts it straight to float.
// The other types use their raw text forms (foundation/RawConversions.h): integers and
// bool in decimal, text as UTF-8, blobs as Base64.
//
// Any thread; the formatting functions allocate for their result.
#include <cstdint>
#include <string>

#include "foundation/RawConversions.h"

namespace kx::parameters {

std::string floatToPatchText(float value);
// Leading white space and a '+' are allowed; text that holds no number gives 0.
float patchTextToFloat(const char* text) noexcept;
float patchTextToFloat(const wchar_t* text);

template <class T>
struct PatchValueText {
    static std::string toXML(const T& value) { return kx::foundation::MyTypeTraits<T>::toXML(value); }
    static void parse(const char* text, T& out) { kx::foundation::MyTypeTraits<T>::parse(text, out); }
    static void parse(const wchar_t* text, T& out) { kx::foundation::MyTypeTraits<T>::parse(text, out); }
};

template <>
struct PatchValueText<float> {
    static std::string toXML(const float& value) { return floatToPatchText(value); }
    static void parse(const char* text, float& out) { out = patchTextToFloat(text); }
    static void parse(const wchar_t* text, float& out) { out = patchTextToFloat(text); }
};

// Attribute readers in the manner of XML typed reads, but locale-independent and without
// overflow: false (and out untouched) for a missing text or one that does not start with
// a number after optional white space and sign. Integers saturate at the int32 limits.
bool readIntText(const char* text, int32_t& out) noexcept;
bool readDoubleText(const char* text, double& out) noexcept;
// "1", "0", "true", "false" (any case), with white space around.
bool readBoolText(const char* text, bool& out) noexcept;

} // namespace kx::parameters
