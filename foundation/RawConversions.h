#pragma once
// Raw values: a value's bytes without a type tag; the datatype code travels beside them.
//
//   datatype           raw bytes (little-endian)               text form
//   0 enum             int16                                   decimal
//   1 wide text        UTF-32 code units, no count/terminator  UTF-8
//   3 double           IEEE 754 double                         default stream format
//   4 bool             one byte, 0 or 1                        "0" / "1"
//   5, 6 float         IEEE 754 single                         default stream format
//   8 int              int32                                   decimal
//   10, 13 blob        the bytes                               Base64
//   12 UTF-8 text      the UTF-8 bytes, no terminator          the text itself
//   2, 7, 9, 11        none                                    none
//
// "Default stream format": 6 significant digits, no trailing zeros, exponent form for very
// large or small magnitudes (0.1234567 -> "0.123457", 1234567 -> "1.23457e+06"). Text is
// parsed in the "C" locale; a text holding no number gives 0, an integer beyond the
// stored width saturates at its limits.
//
// Blob templates take any type with getSize(), getData() and setValueRaw(size, data),
// such as the SDK's MpBlob, without this layer depending on it.
//
// Any thread; every function allocates for its result, so none belongs on the audio thread.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "foundation/RawView.h"

namespace kx::foundation {

template <class B>
concept BlobLike = requires(B b, const B cb, int32_t n, const void* p) {
    { cb.getSize() } -> std::convertible_to<int32_t>;
    cb.getData();
    b.setValueRaw(n, p);
};

// Scalars whose raw form is their own bytes.
template <class T>
concept RawScalar = std::is_arithmetic_v<T>;

// Text to raw bytes by datatype; empty for datatypes without a raw form and for a blob
// text that is not Base64.
std::string ParseToRaw(int32_t datatype, const std::string& utf8Text);
std::string ParseToRaw(int32_t datatype, const std::wstring& text);

// Raw bytes to UTF-8 text by datatype. A scalar whose bytes are fewer than its width, or
// null data, gives an empty text instead of a read past the end.
std::string RawToUtf8B(int32_t datatype, const void* data, size_t size);
inline std::string RawToUtf8B(int32_t datatype, RawView raw)
{
    return RawToUtf8B(datatype, raw.data, static_cast<size_t>(raw.size));
}

namespace raw_detail {

template <class>
inline constexpr bool kUnsupported = false;

// Reads a T from possibly unaligned bytes; false when there are too few.
template <RawScalar T>
bool readScalar(const void* data, size_t size, T& out) noexcept
{
    if (data == nullptr || size < sizeof(T)) return false;
    if constexpr (std::is_same_v<T, bool>) {
        // Any non-zero byte is true; copying it into a bool could make an invalid bool.
        out = *static_cast<const unsigned char*>(data) != 0;
    } else {
        std::memcpy(&out, data, sizeof(T));
    }
    return true;
}

std::string scalarToText(double value);
std::string scalarToText(int64_t value);
std::wstring unitsToWide(const void* data, size_t size);
std::string unitsToUtf8(const void* data, size_t size);
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);
std::string base64Encode(const void* data, size_t size);
bool base64Decode(const char* text, std::string& out);
double parseDouble(const char* text);
double parseDouble(const wchar_t* text);
int32_t parseInt(const char* text);
int32_t parseInt(const wchar_t* text);
int16_t parseShort(const char* text);
int16_t parseShort(const wchar_t* text);

template <class N>
size_t sizeFrom(N size) noexcept
{
    if constexpr (std::is_signed_v<N>)
        return size > 0 ? static_cast<size_t>(size) : 0;
    else
        return static_cast<size_t>(size);
}

} // namespace raw_detail

// Text of a typed raw value: scalars as RawToUtf8B does, a wide string as UTF-8 of
// size/4 code units, a blob as the placeholder "<Blob>".
template <class T>
std::string RawToUtf8(const void* data, size_t size)
{
    if constexpr (BlobLike<T>) {
        return "<Blob>";
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        return raw_detail::unitsToUtf8(data, size);
    } else if constexpr (std::is_same_v<T, bool>) {
        bool v = false;
        return raw_detail::readScalar(data, size, v) ? (v ? "1" : "0") : std::string();
    } else if constexpr (std::is_floating_point_v<T>) {
        T v{};
        return raw_detail::readScalar(data, size, v) ? raw_detail::scalarToText(static_cast<double>(v)) : std::string();
    } else if constexpr (std::is_integral_v<T>) {
        T v{};
        return raw_detail::readScalar(data, size, v) ? raw_detail::scalarToText(static_cast<int64_t>(v)) : std::string();
    } else {
        static_assert(raw_detail::kUnsupported<T>, "no text form for this type");
    }
}

// Wide-text form of the same.
template <class T>
std::wstring RawToString(const void* data, size_t size)
{
    if constexpr (BlobLike<T>)
        return L"<Blob>";
    else if constexpr (std::is_same_v<T, std::wstring>)
        return raw_detail::unitsToWide(data, size);
    else
        return raw_detail::utf8ToWide(RawToUtf8<T>(data, size));
}

// Size in bytes of a value's raw form.
inline int32_t RawSize(const std::wstring& value) noexcept
{
    return static_cast<int32_t>(value.size() * sizeof(wchar_t));
}
inline int32_t RawSize(const wchar_t* value) noexcept
{
    return value ? static_cast<int32_t>(std::wcslen(value) * sizeof(wchar_t)) : 0;
}
template <BlobLike B>
int32_t RawSize(const B& value) noexcept
{
    return value.getSize() > 0 ? static_cast<int32_t>(value.getSize()) : 0;
}
template <RawScalar T>
constexpr int32_t RawSize(const T&) noexcept
{
    return static_cast<int32_t>(sizeof(T));
}

// Pointer to a value's raw bytes, valid while the value lives unchanged.
inline const void* RawData3(const std::wstring& value) noexcept
{
    return value.data();
}
template <BlobLike B>
const void* RawData3(const B& value) noexcept
{
    return value.getData();
}
template <RawScalar T>
const void* RawData3(const T& value) noexcept
{
    return &value;
}

// A typed value from raw bytes. A wide string takes size/4 code units (none for a size
// of 0 or less); a blob copies the bytes; a scalar with fewer bytes than its width is 0.
template <class T, std::integral N>
T RawToValue(const void* data, N size)
{
    const size_t n = data ? raw_detail::sizeFrom(size) : 0;
    if constexpr (std::is_same_v<T, std::wstring>) {
        return raw_detail::unitsToWide(data, n);
    } else if constexpr (BlobLike<T>) {
        T blob;
        blob.setValueRaw(static_cast<int32_t>(n > INT32_MAX ? 0 : n), data);
        return blob;
    } else if constexpr (RawScalar<T>) {
        T v{};
        raw_detail::readScalar(data, n, v);
        return v;
    } else {
        static_assert(raw_detail::kUnsupported<T>, "no raw form for this type");
    }
}

// A value's raw bytes as a byte string.
template <class T>
std::string ToRaw4(const T& value)
{
    const int32_t n = RawSize(value);
    return n > 0 ? std::string(static_cast<const char*>(RawData3(value)), static_cast<size_t>(n)) : std::string();
}

// Text forms of typed values in patch and preset XML. parse() of a null text parses "".
template <class T>
struct MyTypeTraits;

template <>
struct MyTypeTraits<std::wstring> {
    static void parse(const wchar_t* text, std::wstring& out) { out = text ? text : L""; }
    static void parse(const char* text, std::wstring& out) { out = raw_detail::utf8ToWide(text ? text : ""); }
    static std::string toXML(const std::wstring& value) { return raw_detail::wideToUtf8(value); }
};

template <BlobLike B>
struct MyTypeTraits<B> {
    // Blobs have no wide-text form: the value stays as it is.
    static void parse(const wchar_t*, B&) {}
    // Text that is not Base64 leaves the value as it is.
    static void parse(const char* text, B& out)
    {
        std::string bytes;
        if (raw_detail::base64Decode(text, bytes)) out.setValueRaw(static_cast<int32_t>(bytes.size()), bytes.data());
    }
    static std::string toXML(const B& value) { return raw_detail::base64Encode(value.getData(), static_cast<size_t>(RawSize(value))); }
};

template <>
struct MyTypeTraits<float> {
    static void parse(const wchar_t* text, float& out) { out = static_cast<float>(raw_detail::parseDouble(text)); }
    static void parse(const char* text, float& out) { out = static_cast<float>(raw_detail::parseDouble(text)); }
    static std::string toXML(const float& value) { return raw_detail::scalarToText(static_cast<double>(value)); }
};

template <>
struct MyTypeTraits<double> {
    static void parse(const wchar_t* text, double& out) { out = raw_detail::parseDouble(text); }
    static void parse(const char* text, double& out) { out = raw_detail::parseDouble(text); }
    static std::string toXML(const double& value) { return raw_detail::scalarToText(value); }
};

template <>
struct MyTypeTraits<int> {
    static void parse(const wchar_t* text, int& out) { out = raw_detail::parseInt(text); }
    static void parse(const char* text, int& out) { out = raw_detail::parseInt(text); }
    static std::string toXML(const int& value) { return raw_detail::scalarToText(static_cast<int64_t>(value)); }
};

template <>
struct MyTypeTraits<short> {
    static void parse(const wchar_t* text, short& out) { out = raw_detail::parseShort(text); }
    static void parse(const char* text, short& out) { out = raw_detail::parseShort(text); }
    static std::string toXML(const short& value) { return raw_detail::scalarToText(static_cast<int64_t>(value)); }
};

template <>
struct MyTypeTraits<bool> {
    static void parse(const wchar_t* text, bool& out) { out = raw_detail::parseInt(text) != 0; }
    static void parse(const char* text, bool& out) { out = raw_detail::parseInt(text) != 0; }
    static std::string toXML(const bool& value) { return value ? "1" : "0"; }
};

} // namespace kx::foundation
