#pragma once
// Banks (".xmlbank"): many presets in one XML file, a "Presets" root with one "Preset"
// element each, named by its "name" attribute (read: else "Name"):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Presets>
//       <Preset name="Pad" pluginId="..."> <Param id="3" val="0.5"/> ... </Preset>
//   </Presets>
//
// Names come from outside and become file names in the preset folder: one that could name
// anything else is refused (PresetNames.h).
//
// Any thread: nothing is shared.
#include <string>
#include <string_view>
#include <vector>

namespace kx::plugin {

inline constexpr std::string_view kBankExtension = "xmlbank";
// The name of the type in the bank dialogs.
inline constexpr std::string_view kBankDialogName = "XML Bank";

struct BankPreset {
    std::string name;
    std::string xml; // a preset document
};

// The presets of a bank: each "Preset" under "Presets" (and the elements after the first)
// with its name and its preset XML. A name that cannot be a file name in the preset
// folder is left out, with a message in `refused`. False when the text is not XML.
bool readBankXml(const std::string& text, std::vector<BankPreset>& presets, std::vector<std::string>& refused);

// The bank of the presets, in their order: the "Preset" element of each, named; a preset
// whose XML has none is left out. Texts of spaces alone survive (printKeepingSpaces).
std::string bankXml(const std::vector<BankPreset>& presets);

} // namespace kx::plugin
