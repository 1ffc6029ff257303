#pragma once
// Presets stored as property lists (".aupreset"), read so that a preset saved by this
// instrument in that form on another system loads here. The preset XML is the text of the
// "string" that follows the key "KXPRESET" in the list's "dict":
//
//   <plist version="1.0"><dict>
//       <key>KXPRESET</key><string>&lt;?xml version="1.0" ?&gt; ...</string>
//       <key>data</key><data>AAAAAAAAAAAAAAAA</data>
//       <key>manufacturer</key><integer>...</integer> ... name, subtype, type, version
//   </dict></plist>
//
// Any thread: nothing is shared.
#include <cstddef>
#include <string>

#include "plugin/presets/PresetFormats.h"

namespace kx::plugin::AuPresetUtil {

// The largest file read.
inline constexpr size_t kMaxFileBytes = 200u * 1024u * 1024u;

// The preset XML of a property list's text; empty when there is none (not a property
// list, no "KXPRESET" string, or an empty one).
std::string ReadPresetText(const std::string& text);
// `path` is bytes, as the file system takes it.
std::string ReadPreset(const std::string& path);
// The preset table's reader: the property list's preset, else the file read as a VST 3
// preset file (the format the controller saves under this extension).
std::string readPresetFile(const std::string& path, const PresetFileIdentity& identity);

// The text of a property list holding the preset; type, manufacturer and subtype are
// four-character codes stored as the number of their first four bytes, big-endian.
std::string presetFileText(const std::string& name, const std::string& type, const std::string& manufacturer,
                           const std::string& subtype, const std::string& presetXml);
// Writes it (through a temporary file, renamed into place); false, with the reason in
// `error` when given, when nothing was written.
bool WritePreset(const std::string& path, const std::string& name, const std::string& type,
                 const std::string& manufacturer, const std::string& subtype, const std::string& presetXml,
                 std::string* error = nullptr);

} // namespace kx::plugin::AuPresetUtil
