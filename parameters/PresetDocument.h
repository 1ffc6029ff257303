#pragma once
// The preset state document: the values of a container's patch parameters as one XML
// text, for the host's plug-in state, for the state carried across an engine rebuild and
// for preset files.
//
//   <?xml version="1.0" ?>
//   <Preset pluginId="0000abcd" name="Init" category="Bass">
//    <Param id="3" val="0.5" MIDI="33554439" MIDI_SYSEX="F0 ... F7">
//     <patch-list>
//      <s repeat="64">0</s>
//      <s repeat="64">1</s>
//     </patch-list>
//    </Param>
//   </Preset>
//
// "name", "category", "MIDI" and "MIDI_SYSEX" are left out when empty or unmapped; a run
// of equal values is one "s" with "repeat". Text is printed with an indent of one space
// and "\n" line ends. Text values keep their white space (leading, trailing and inside);
// characters below 32 are written as character references.
//
// Reading cuts "name" and "category" to kMaxNameBytes. It also takes "Parameters" as root
// (a "Preset" comes first), a "Param" with "val" and no "patch-list", and values as
// white-space separated items inside "patch-list" after its "s" elements. Reading is checked before anything is returned: a document
// larger than kMaxBytes, nested deeper than the XML reader allows, not well formed, or
// without a preset element gives an error and an empty document. Per parameter, at most
// kMaxVoices values are kept, so "repeat" counts and item lists cost nothing beyond.
//
// Any thread; allocates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace kx::parameters {

enum class PresetStatus {
    ok,
    tooLarge,        // beyond PresetDocument::kMaxBytes
    malformed,       // not well-formed XML
    tooDeep,         // nested beyond the XML reader's limit
    noPresetElement, // neither "Preset" nor "Parameters" at the top
};

// Prints a document as tinyxml2 does, except that a text of spaces alone goes out as
// character references, so it survives being read again (banks copy presets this way).
std::string printKeepingSpaces(const tinyxml2::XMLDocument& document);

// A short English text for logs and error messages.
const char* presetStatusText(PresetStatus status) noexcept;

struct PresetParam {
    int32_t handle = -1;
    bool hasVal = false;
    std::string val;           // UTF-8
    bool hasMidi = false;
    int32_t midi = -1;         // automation id
    std::string midiSysex;     // UTF-8
    bool hasPatchList = false;
    std::vector<std::string> voices; // texts of voices 0, 1, ... from the patch-list
};

struct PresetDocument {
    static constexpr size_t kMaxBytes = 64u * 1024u * 1024u;
    static constexpr int32_t kMaxVoices = 128;
    // A preset's name and category are cut to this many bytes of UTF-8 (at a character
    // boundary) wherever they are read: they become parameter values, list items and file
    // names, and one of megabytes costs seconds and hundreds of megabytes on the way.
    static constexpr size_t kMaxNameBytes = 256;
    static std::string cappedName(std::string_view text);

    bool hasPluginId = false;
    std::string pluginId; // as written: eight lower-case hexadecimal digits
    std::string name;     // UTF-8; empty when missing
    std::string category;
    std::vector<PresetParam> params;

    // The "pluginId" text of a plug-in id ("%08x").
    static std::string pluginIdText(int32_t pluginId);

    // Replaces out on success only.
    static PresetStatus read(const std::string& xml, PresetDocument& out);
    // The preset an element holds ("Preset" or "Parameters", or a "Preset" of a bank), read
    // as read() reads the root of a document.
    static PresetDocument fromElement(const tinyxml2::XMLElement& element);
    // Writes "MIDI" for hasMidi entries, "val" for hasVal entries, and a "patch-list" of
    // runs for entries with hasPatchList.
    std::string write() const;
};

} // namespace kx::parameters
