/*
 * Converts preset state between XML text and a PresetDocument. Reading parses with tinyxml2 and
 * passes from read through fromElement to readParam, which expands the runs of a patch-list into
 * one text per voice. Writing builds a TinyXML tree and prints it through PresetPrinter. Each of
 * the two libraries has its own printer subclass here, so that a value of spaces alone survives
 * being read again.
 */
#include "parameters/PresetDocument.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tinyxml.h>
#include <tinyxml2.h>

#include "foundation/UnicodeConversions.h"
#include "parameters/PatchListReader.h"
#include "parameters/PatchValueText.h"

namespace kx::parameters {
using namespace foundation;

namespace {

void setText(TiXmlElement* element, const std::string& text)
{
    // An empty text gets no node at all: the "s" stays without content, and textOf turns its null
    // text into an empty string on reading.
    if (!text.empty()) element->LinkEndChild(new TiXmlText(text));
}

// Prints as TinyXML does, except that a text of spaces alone goes out as character
// references: XML readers drop white-space-only text, and the value would come back empty.
class PresetPrinter : public TiXmlPrinter {
public:
    bool Visit(const TiXmlText& text) override
    {
        const std::string& value = text.ValueStr();
        // Only the space character counts; a text of tabs or line breaks is left to the base
        // class. CDATA is left out because character references are not expanded inside it.
        const bool spacesOnly = !text.CDATA() && !value.empty() && value.find_first_not_of(' ') == std::string::npos;
        // The base class has to print first, since the position of the run is worked out backwards
        // from the end of the buffer.
        const bool result = TiXmlPrinter::Visit(text);
        if (spacesOnly) {
            // The spaces are the last ones printed, before the line break when there is one.
            size_t end = Size();
            if (end > 0 && Str()[end - 1] == '\n')
                --end;
            // For three spaces in a buffer of 21 characters that ends in a line break, end is 20
            // and the run is kept as {17, 3}.
            if (end >= value.size())
                runs_.push_back({end - value.size(), value.size()});
        }
        return result;
    }

    std::string text()
    {
        std::string out = Str();
        // Goes from the last run to the first: each space grows to six characters, so replacing an
        // earlier run first would shift the stored positions of the later ones.
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            std::string references;
            for (size_t i = 0; i < it->second; ++i)
                references += "&#x20;";
            out.replace(it->first, it->second, references);
        }
        return out;
    }

private:
    std::vector<std::pair<size_t, size_t>> runs_;  // (position, length) of each run of spaces
};

// The tinyxml2 twin of PresetPrinter: the text is pushed as usual and its single write
// is replaced.
class SpaceKeepingPrinter : public tinyxml2::XMLPrinter {
public:
    bool Visit(const tinyxml2::XMLText& text) override
    {
        const char* value = text.Value();
        // strspn gives the index of the first character that is not a space; when that is the
        // terminator, the whole text is spaces. The flag is raised only around the base call, so
        // other output is not touched.
        spaces_ = !text.CData() && value != nullptr && *value != '\0' && value[std::strspn(value, " ")] == '\0';
        const bool result = XMLPrinter::Visit(text);
        spaces_ = false;
        return result;
    }

protected:
    void Write(const char* data, size_t size) override
    {
        if (!spaces_) {
            XMLPrinter::Write(data, size);
            return;
        }
        // Each byte that arrives while spaces_ is set stands for one space, so two spaces go out
        // as 12 characters. The base Write is called directly, which keeps the "&" from being
        // escaped.
        for (size_t i = 0; i < size; ++i)
            XMLPrinter::Write("&#x20;", 6);
    }

private:
    bool spaces_ = false;
};

int32_t intAttribute(const tinyxml2::XMLElement* element, const char* name, int32_t fallback)
{
    // Starts as the fallback, so that is what comes back when readIntText leaves it untouched.
    int32_t value = fallback;
    readIntText(element->Attribute(name), value);
    return value;
}

std::string textOf(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

PresetParam readParam(const tinyxml2::XMLElement* element)
{
    PresetParam param;
    param.handle = intAttribute(element, "id", -1);
    if (const char* val = element->Attribute("val")) {
        // Presence decides, not content: val="" counts as a value and is kept as an empty string.
        param.hasVal = true;
        param.val = val;
    }
    param.hasMidi = readIntText(element->Attribute("MIDI"), param.midi);
    param.midiSysex = textOf(element->Attribute("MIDI_SYSEX"));

    const tinyxml2::XMLElement* list = element->FirstChildElement("patch-list");
    if (list == nullptr) return param;
    param.hasPatchList = true;
    // One filler serves both loops below, so runs and loose items share a single limit of voices
    // instead of having one each.
    PatchListFiller filler(PresetDocument::kMaxVoices);
    // The voice index is ignored and texts are appended, so the filler has to deliver them in
    // voice order.
    const auto store = [&param](int32_t, const std::string& text) { param.voices.push_back(text); };
    for (const tinyxml2::XMLElement* s = list->FirstChildElement("s"); s != nullptr && !filler.full(); s = s->NextSiblingElement("s"))
        filler.addRun(textOf(s->GetText()), intAttribute(s, "repeat", 1), store);
    // Loose text is taken after all "s" elements, wherever it stands in the list.
    for (const tinyxml2::XMLNode* node = list->FirstChild(); node != nullptr && !filler.full(); node = node->NextSibling()) {
        if (const tinyxml2::XMLText* text = node->ToText()) filler.addItems(text->Value(), store);
    }
    return param;
}

} // namespace

std::string printKeepingSpaces(const tinyxml2::XMLDocument& document)
{
    SpaceKeepingPrinter printer;
    document.Print(&printer);
    // Copied into a string because CStr points into the printer, which ends with this function.
    return printer.CStr();
}

const char* presetStatusText(PresetStatus status) noexcept
{
    switch (status) {
    case PresetStatus::ok:
        return "ok";
    case PresetStatus::tooLarge:
        return "preset text is too large";
    case PresetStatus::malformed:
        return "preset text is not well-formed XML";
    case PresetStatus::tooDeep:
        return "preset XML is nested too deeply";
    case PresetStatus::noPresetElement:
        return "preset XML has no Preset element";
    }
    return "unknown preset status";
}

// The first cut, at 1024 bytes, bounds the cost of both conversions for a huge input; the second
// gives the final length of at most 256 bytes.
std::string PresetDocument::cappedName(std::string_view text)
{
    // Made valid first, as a parameter's text holds it (what is not UTF-8 becomes U+FFFD), so
    // a name written and read again is cut the same way. A text four times the cap is more
    // than a cut of valid text can need.
    return Utf8Prefix(WStringToUtf8(Utf8ToWstring(text.substr(0, 4 * kMaxNameBytes))), kMaxNameBytes);
}

std::string PresetDocument::pluginIdText(int32_t pluginId)
{
    char text[16];
    // The cast makes negative ids print as their 32-bit pattern: -1 gives "ffffffff" and 43981
    // gives "0000abcd". Eight digits and the terminator fit the buffer.
    std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(pluginId));
    return text;
}

PresetStatus PresetDocument::read(const std::string& xml, PresetDocument& out)
{
    // Checked before parsing, so an oversized text never costs a tree.
    if (xml.size() > kMaxBytes) return PresetStatus::tooLarge;
    // Per document, unlike TinyXML's process-wide switch: white space inside values stays.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLError error = document.Parse(xml.data(), xml.size());
    // Has to come before the general test, which would report this error as malformed.
    if (error == tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED) return PresetStatus::tooDeep;
    if (error != tinyxml2::XML_SUCCESS) return PresetStatus::malformed;

    const tinyxml2::XMLElement* root = document.FirstChildElement("Preset");
    if (root == nullptr) root = document.FirstChildElement("Parameters");
    if (root == nullptr) return PresetStatus::noPresetElement;

    out = fromElement(*root);
    return PresetStatus::ok;
}

PresetDocument PresetDocument::fromElement(const tinyxml2::XMLElement& root)
{
    PresetDocument result;
    if (const char* id = root.Attribute("pluginId")) {
        result.hasPluginId = true;
        result.pluginId = id;
    }
    result.name = cappedName(textOf(root.Attribute("name")));
    result.category = cappedName(textOf(root.Attribute("category")));
    // Entries keep document order and repeated ids are not merged.
    for (const tinyxml2::XMLElement* param = root.FirstChildElement("Param"); param != nullptr; param = param->NextSiblingElement("Param"))
        result.params.push_back(readParam(param));
    return result;
}

std::string PresetDocument::write() const
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    auto* root = new TiXmlElement("Preset");
    // A linked node belongs to the tree and is deleted with the document, so the raw pointers here
    // need no delete.
    document.LinkEndChild(root);
    if (hasPluginId) root->SetAttribute("pluginId", pluginId);
    if (!name.empty()) root->SetAttribute("name", name);
    if (!category.empty()) root->SetAttribute("category", category);

    for (const PresetParam& param : params) {
        auto* element = new TiXmlElement("Param");
        root->LinkEndChild(element);
        element->SetAttribute("id", param.handle);
        if (param.hasVal) element->SetAttribute("val", param.val);
        // A SysEx text is written only beside a mapping; without one it is dropped.
        if (param.hasMidi) {
            element->SetAttribute("MIDI", param.midi);
            if (!param.midiSysex.empty()) element->SetAttribute("MIDI_SYSEX", param.midiSysex);
        }
        if (!param.hasPatchList) continue;
        auto* list = new TiXmlElement("patch-list");
        element->LinkEndChild(list);
        TiXmlElement* run = nullptr;
        int32_t runLength = 0;
        for (size_t v = 0; v < param.voices.size(); ++v) {
            // Equal neighbours extend the current run: "0", "0", "1" become one "s" with repeat 2
            // and a second "s" without "repeat". A non-null run means v is at least 1, so v - 1 is
            // a valid index.
            if (run != nullptr && param.voices[v] == param.voices[v - 1]) {
                run->SetAttribute("repeat", ++runLength);
                continue;
            }
            run = new TiXmlElement("s");
            list->LinkEndChild(run);
            setText(run, param.voices[v]);
            runLength = 1;
        }
    }

    PresetPrinter printer;
    printer.SetIndent(" ");
    document.Accept(&printer);
    return printer.text();
}

} // namespace kx::parameters
