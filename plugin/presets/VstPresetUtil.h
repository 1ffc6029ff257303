#pragma once
// Presets in the VST 3 preset file format (".vstpreset"), the controller's native format:
//
//   header       "VST3", version, the processor's class id, the chunk list's offset
//   "Comp"       int32 N (little-endian), then N bytes: the preset XML, no terminator
//   "Info"       the meta information, an XML text (below), no terminator
//   "List"       the chunk list: id, offset and size of each chunk
//
// Meta information: "MetaInfo" with one "Attribute" (id, value, type, flags) each for
// "MediaType" ("VstPreset"), "PlugInCategory" ("Instrument|Synth"), "PlugInName" and
// "PlugInVendor", and "MusicalCategory" when there is one.
//
// The SDK's PresetFile writes the container and reads its chunk list; every offset and
// size it reads is checked here against the bytes of the file before anything is taken
// out. The class id in a file is not compared: another plug-in's preset is read too, its
// component state taken as preset XML.
//
// UI thread (or any thread: nothing is shared).
#include <cstddef>
#include <string>

#include "plugin/presets/PresetFormats.h"
#include "pluginterfaces/base/funknown.h"

namespace kx::plugin::VstPresetUtil {

// The largest file read: a state of the largest size the host state allows, and room for
// the rest of the container.
inline constexpr size_t kMaxFileBytes = 65u * 1024u * 1024u;

// The bytes of a preset file; empty when the XML is larger than a state may be.
std::string presetFileBytes(const std::string& musicalCategory, const std::string& vendor,
                            const std::string& pluginName, const Steinberg::TUID classId, const std::string& presetXml);

// Writes a preset file (through a temporary file, renamed into place); `path` is bytes, as
// the file system takes it. False, with the
// reason in `error` when given, when nothing was written.
bool WritePreset(const std::string& path, const std::string& musicalCategory, const std::string& vendor,
                 const std::string& pluginName, const Steinberg::TUID classId, const std::string& presetXml,
                 std::string* error = nullptr);

// The preset XML of a preset file's bytes; empty when they are not a preset file, the
// chunk list or the component state do not lie within them, or there is no component
// state. `category` (when given) takes the "MusicalCategory" of the meta information,
// and is left alone when there is none.
std::string ReadPresetBytes(const std::string& bytes, std::string* category = nullptr);
std::string ReadPreset(const std::string& path, std::string* category = nullptr);

// The preset table's reader and writer: the file carries the identity's vendor, plug-in
// name and class id, and no musical category.
std::string readPresetFile(const std::string& path, const PresetFileIdentity& identity);
bool writePresetFile(const std::string& path, const std::string& name, const std::string& xml,
                     const PresetFileIdentity& identity, std::string& error);

} // namespace kx::plugin::VstPresetUtil
