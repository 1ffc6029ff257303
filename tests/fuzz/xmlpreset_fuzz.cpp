// Preset XML files and banks (.xmlpreset, .xmlbank) as the controller applies and imports
// them: every form (a preset, a bank's n-th preset, the legacy controller form), applied
// with its values sent on, and a bank's presets, whose names must be safe file names and
// whose texts must read as presets again.
//
// Input: byte 0 picks the preset of a bank (0-255, as a signed byte), the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/presets/PresetNames.h"
#include "plugin/presets/XmlBank.h"
#include "support/fuzz_controller.h"

namespace {

const char* const kParameterFile = R"(<Controller><Patch><Parameters>
  <Parameter Name="F" Index="0" Handle="0" val="0.5" MIDI="33554439"/>
  <Parameter Name="P" Private="1" Handle="1" isPolyphonic="true"><patch-list><s repeat="4">0.5</s></patch-list></Parameter>
  <Parameter Name="T" ValueType="1" Handle="2" val="text"/>
  <Parameter Name="B" ValueType="10" Handle="3"/>
  <Parameter Name="I" ValueType="8" Private="1" Handle="4" MetaData="A=3,B=7,C=9"/>
  <Parameter Name="D" ValueType="3" Private="1" Handle="5"/>
  <Parameter Name="Q" ValueType="9" Private="1" Handle="6"/>
  <Parameter Name="O" ValueType="4" Private="1" Handle="7" ignoreProgramChange="1"/>
  <Parameter Name="C" ValueType="1" Handle="8" HostControl="51"/>
</Parameters></Patch></Controller>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto index = static_cast<int32_t>(static_cast<int8_t>(data[0]));
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    kxfuzz::FuzzController controller;
    controller.setPrintPresetMessages(false);
    controller.Initialize(kParameterFile);
    // A text that is refused says why.
    const size_t messages = controller.presetMessages().size();
    if (!controller.setPreset(text, true, index) && controller.presetMessages().size() == messages)
        std::abort();
    controller.setPresetFromDaw(text, false);
    // What the controller writes reads back as a preset.
    if (!controller.setPreset(controller.getPresetXml(), true, 0))
        std::abort();

    std::vector<kx::plugin::BankPreset> presets;
    std::vector<std::string> refused;
    kx::plugin::readBankXml(text, presets, refused);
    for (const kx::plugin::BankPreset& preset : presets) {
        if (!kx::plugin::presets::presetNameProblem(preset.name).empty() || !controller.setPreset(preset.xml, false, 0))
            std::abort();
    }
    return 0;
}
