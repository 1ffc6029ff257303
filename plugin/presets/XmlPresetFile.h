#pragma once
// Preset XML files (".xmlpreset"): the preset document as it is (parameters/PresetDocument.h),
// no container around it. The controller's own format: factory presets come in it, and
// SavePreset writes it.
//
// Any thread: nothing is shared.
#include <string>

#include "plugin/presets/PresetFormats.h"

namespace kx::plugin {

// The whole file (`path` in bytes), at most the largest preset document; empty when it
// cannot be read.
std::string FileToString(const std::string& path);

// The preset table's reader and writer (the name is the document's own).
std::string readXmlPresetFile(const std::string& path, const PresetFileIdentity& identity);
bool writeXmlPresetFile(const std::string& path, const std::string& name, const std::string& xml,
                        const PresetFileIdentity& identity, std::string& error);

} // namespace kx::plugin
