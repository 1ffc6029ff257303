#pragma once
// A single preset as a program file (".fxp"): the preset XML as an opaque chunk, marked
// with the plug-in's numeric program id. The layout is this system's own, 96 bytes of
// header in eight-byte fields, then a 20-byte chunk head and the XML:
//
//   0  "CcnK"   8  byte size, BE: xmlLen + 100    16 "FPCh"   24 format version, BE: 1
//   32 program id, LE int64 (sign-extended)   40 program version, LE int64: 1
//   48 program count, LE int64: 1             56 name: up to 27 bytes of UTF-8, zero-padded to 32
//   88 chunk size, BE: xmlLen + 20
//   96 LE int64 xmlLen + 4   104 LE int64 0   112 LE int32 xmlLen   116 the XML
//
// Every byte not named is zero; a file is 116 + xmlLen bytes. Files in the usual 60-byte
// program-file layout are not accepted (their id field does not match).
//
// Any thread: nothing is shared.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/presets/PresetFormats.h"

namespace kx::plugin::Vst2PresetUtil {

inline constexpr size_t kHeaderBytes = 96;
inline constexpr size_t kChunkHeadBytes = 20;
// The longest program name, in bytes (cut on a character boundary).
inline constexpr size_t kMaxNameBytes = 27;

// The bytes of a program file; empty when the XML is larger than a state may be.
std::string programFileBytes(int32_t programId, const std::string& programName, const std::string& presetXml);
// Writes a program file (through a temporary file, renamed into place). False, with the
// reason in `error` when given, when nothing was written.
bool WritePreset(const std::string& path, int32_t programId, const std::string& programName,
                 const std::string& presetXml, std::string* error = nullptr);

// The preset XML of a program file's bytes whose id is id1 or id2; empty when the header is
// short, the id is another, the chunk is shorter than its head and "<?x" or lies past the
// end, or the XML length does not fit the chunk or does not cover that "<?x".
std::string ReadPresetBytes(const std::string& bytes, int32_t id1, int32_t id2);
std::string ReadPreset(const std::string& path, int32_t id1, int32_t id2);

// The preset table's reader and writer: a program file of either of the identity's program
// ids, else the file read as a VST 3 preset file; written with its program id.
std::string readPresetFile(const std::string& path, const PresetFileIdentity& identity);
bool writePresetFile(const std::string& path, const std::string& name, const std::string& xml,
                     const PresetFileIdentity& identity, std::string& error);

} // namespace kx::plugin::Vst2PresetUtil
