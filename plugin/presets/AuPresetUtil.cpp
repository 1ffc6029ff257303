/*
 * Turns preset XML into property list text and back. Writing builds the list as one string, with
 * the XML escaped into a single text value, and hands it to an atomic file write. Reading loads
 * the whole file, parses the list and returns that value with its escapes undone. The readers
 * report failure as an empty string, which readPresetFile takes as the sign to try the other
 * format.
 */
#include "plugin/presets/AuPresetUtil.h"

#include <cstdint>
#include <cstring>

#include <tinyxml2.h>

#include "foundation/XmlLimits.h"
#include "os/FileSystem.h"
#include "plugin/presets/VstPresetUtil.h"

namespace kx::plugin::AuPresetUtil {

namespace {

// '&' first, so the other escapes are not escaped again.
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input: what is added to out is not read again, so "a&b" becomes "a&amp;b"
    // and stops there.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// A code shorter than four bytes is filled with zeros on the right: "AB" gives 0x41420000. The
// cast to unsigned char keeps a byte above 0x7F from being sign-extended over the bytes already
// shifted in.
uint32_t fourCharCode(const std::string& code)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0u);
    return v;
}

} // namespace

std::string ReadPresetText(const std::string& text)
{
    tinyxml2::XMLDocument document;
    // The size is tested first, so an oversized text is never parsed.
    if (text.size() > kx::foundation::kMaxXmlBytes || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return {};
    const tinyxml2::XMLElement* plist = document.FirstChildElement("plist");
    const tinyxml2::XMLElement* dict = plist != nullptr ? plist->FirstChildElement("dict") : nullptr;
    if (dict == nullptr)
        return {};
    std::string key;
    // Keys and values are siblings in the dict, so key holds the last key's text while the loop
    // moves on to the value. GetText is null for an empty element, and a std::string must not be
    // made from null.
    for (const tinyxml2::XMLElement* e = dict->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), "key") == 0) {
            key = e->GetText() != nullptr ? e->GetText() : "";
            continue;
        }
        if (key == "KXPRESET" && std::strcmp(e->Name(), "string") == 0)
            return e->GetText() != nullptr ? e->GetText() : "";
    }
    return {};
}

std::string ReadPreset(const std::string& path)
{
    std::string text;
    if (os::readWholeFile(path, text, kMaxFileBytes) != os::ReadResult::ok)
        return {};
    return ReadPresetText(text);
}

// Files saved through the format table under this extension are in the native format, so the
// second read is what loads them back. It also runs when the first read failed to open the file.
std::string readPresetFile(const std::string& path, const PresetFileIdentity&)
{
    std::string xml = ReadPreset(path);
    return xml.empty() ? VstPresetUtil::ReadPreset(path) : xml;
}

std::string presetFileText(const std::string& name, const std::string& type, const std::string& manufacturer,
                           const std::string& subtype, const std::string& presetXml)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n";
    const auto entry = [&text](const char* key, const char* element, const std::string& value) {
        text += "\t<key>";
        text += key;
        text += "</key>\n\t<";
        text += element;
        text += ">" + value + "</";
        text += element;
        text += ">\n";
    };
    entry("KXPRESET", "string", escaped(presetXml));
    entry("data", "data", "AAAAAAAAAAAAAAAA");
    entry("manufacturer", "integer", std::to_string(fourCharCode(manufacturer)));
    // The name is text too: escaped like the XML, or a name with '&' would spoil the file.
    entry("name", "string", escaped(name));
    entry("subtype", "integer", std::to_string(fourCharCode(subtype)));
    entry("type", "integer", std::to_string(fourCharCode(type)));
    entry("version", "integer", "0");
    text += "</dict>\n</plist>\n";
    return text;
}

bool WritePreset(const std::string& path, const std::string& name, const std::string& type,
                 const std::string& manufacturer, const std::string& subtype, const std::string& presetXml,
                 std::string* error)
{
    return os::writeFileAtomically(path, presetFileText(name, type, manufacturer, subtype, presetXml),
                                       error);
}

} // namespace kx::plugin::AuPresetUtil
