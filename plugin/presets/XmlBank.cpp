/*
 * Converts between the XML of a bank and a list of presets, each held as a preset document of its
 * own. Reading rebuilds every accepted element through PresetDocument; writing parses each
 * preset's text again and copies its element into one new tree. In both directions the entry's
 * name replaces the one inside the document.
 */
#include "plugin/presets/XmlBank.h"

#include "parameters/PresetDocument.h"
#include "plugin/presets/ParsedPresetXml.h"
#include "plugin/presets/PresetNames.h"

namespace kx::plugin {

using namespace parameters;

bool readBankXml(const std::string& text, std::vector<BankPreset>& presets, std::vector<std::string>& refused)
{
    ParsedPresetXml parsed(text);
    if (!parsed.ok)
        return false;
    const tinyxml2::XMLElement* bank = parsed.document.FirstChildElement("Presets");
    // XML without a "Presets" root counts as a bank with nothing in it: the result is true and
    // both lists stay as they were.
    if (bank == nullptr)
        return true;
    for (const tinyxml2::XMLElement* e = bank->FirstChildElement("Preset"); e != nullptr; e = e->NextSiblingElement()) {
        const char* nameText = e->Attribute("name");
        if (nameText == nullptr)
            nameText = e->Attribute("Name");
        const std::string name = nameText != nullptr ? nameText : "";
        // The name becomes a file name in the preset folder: it must not lead out of it.
        if (const std::string problem = presets::presetNameProblem(name); !problem.empty()) {
            refused.push_back("bank preset \"" + name + "\" not imported: " + problem);
            continue;
        }
        PresetDocument preset = PresetDocument::fromElement(*e);
        preset.name = name;
        presets.push_back({name, preset.write()});
    }
    return true;
}

std::string bankXml(const std::vector<BankPreset>& presets)
{
    tinyxml2::XMLDocument bank;
    bank.InsertEndChild(bank.NewDeclaration());
    tinyxml2::XMLElement* root = bank.NewElement("Presets");
    bank.InsertEndChild(root);
    for (const BankPreset& preset : presets) {
        ParsedPresetXml parsed(preset.xml);
        const tinyxml2::XMLElement* element = parsed.ok ? parsed.document.FirstChildElement("Preset") : nullptr;
        if (element == nullptr)
            continue;
        // A tinyxml2 node belongs to the document that made it, and `parsed` ends with this pass,
        // so the element is cloned into `bank` before it is inserted.
        tinyxml2::XMLElement* copy = element->DeepClone(&bank)->ToElement();
        copy->SetAttribute("name", preset.name.c_str());
        root->InsertEndChild(copy);
    }
    return printKeepingSpaces(bank);
}

} // namespace kx::plugin
