#pragma once
// Datatype codes of values, plugs and pins. The numbers are stored in patches, module
// XML and queue payloads: append only. Raw byte layouts per code: foundation/RawConversions.h.
#include <cstdint>

namespace kx::foundation {

enum EPlugDataType : uint8_t {
    DT_ENUM = 0,          // int16 in raw values and plug values
    DT_TEXT = 1,          // UTF-32 wide string
    DT_MIDI2 = 2,
    DT_DOUBLE = 3,
    DT_BOOL = 4,
    DT_FSAMPLE = 5,       // audio-rate float buffer; volts / 10
    DT_FLOAT = 6,
    DT_NONE = 7,          // no name, no use
    DT_INT = 8,
    DT_INT64 = 9,
    DT_BLOB = 10,
    DT_CLASS = 11,
    DT_STRING_UTF8 = 12,
    DT_BLOB2 = 13,
};

inline constexpr int kPlugDataTypeCount = 14;

// Functions that may answer "no datatype" return int32_t and use this value.
inline constexpr int32_t kNoDataType = -1;

// True for the codes above; anything read from a file is checked with this first.
constexpr bool isValidPlugDataType(int code) noexcept { return code >= 0 && code < kPlugDataTypeCount; }

// Byte size of a value of a fixed-size datatype (enum values as four bytes, the queue form);
// -1 for the datatypes whose values vary in size (text, MIDI, audio, blobs).
constexpr int32_t fixedValueSize(int code) noexcept
{
    switch (code) {
    case DT_ENUM:
    case DT_FLOAT:
    case DT_INT:
        return 4;
    case DT_DOUBLE:
    case DT_INT64:
        return 8;
    case DT_BOOL:
        return 1;
    default:
        return -1;
    }
}

} // namespace kx::foundation
