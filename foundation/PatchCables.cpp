/*
 * Converts the cable list between its XML text and the vector of PatchCable. The constructor reads
 * what Serialise writes, so the element and attribute names in the two must stay the same. Input
 * that cannot be used leaves the list empty and reports nothing.
 */
#include "foundation/PatchCables.h"
#include "foundation/XmlLimits.h"

#include <charconv>
#include <cstring>
#include <tinyxml2.h>

namespace kx::foundation {

namespace {

// The whole attribute must be a decimal int32: "12abc", "0x10" and values out of
// range are not numbers here (tinyxml2's own query would accept a prefix).
int32_t intAttribute(const tinyxml2::XMLElement* e, const char* name, int32_t missing)
{
    const char* text = e->Attribute(name);
    if (!text)
        return missing;
    const char* end = text + std::strlen(text);
    int32_t value = 0;
    const auto result = std::from_chars(text, end, value);
    // Requiring ptr == end rejects "12abc", where parsing stops at 'a'. from_chars skips no
    // leading space or '+', so " 5" and "+5" also give the missing value.
    return result.ec == std::errc() && result.ptr == end && result.ptr != text ? value : missing;
}

} // namespace

PatchCables::PatchCables(RawView xml)
{
    if (xml.empty())
        return;
    const char* text = static_cast<const char*>(xml.data);
    // Serialise ends its value with a zero byte, which must not reach the parser; a value without
    // one is used whole.
    const void* zero = std::memchr(text, 0, static_cast<size_t>(xml.size));
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : static_cast<size_t>(xml.size);

    tinyxml2::XMLDocument doc;
    // The length is tested before Parse, so text above kMaxXmlBytes is never parsed.
    if (length == 0 || length > kMaxXmlBytes || doc.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* list = doc.FirstChildElement("Cables");
    if (!list)
        return;
    for (const auto* e = list->FirstChildElement("Cable"); e; e = e->NextSiblingElement("Cable")) {
        cables.push_back({intAttribute(e, "fm", -1), intAttribute(e, "tm", -1), intAttribute(e, "fp", -1),
                          intAttribute(e, "tp", -1), intAttribute(e, "c", 0)});
    }
}

void PatchCables::push_back(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, int32_t colour)
{
    // The middle two arguments swap places: (1, 2, 3, 4, 5) is stored as fm 1, tm 3, fp 2, tp 4, c
    // 5.
    cables.push_back({fromModule, toModule, fromPin, toPin, colour});
}

RawData PatchCables::Serialise() const
{
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration()); // xml version="1.0" encoding="UTF-8"
    tinyxml2::XMLElement* list = doc.NewElement("Cables");
    doc.InsertEndChild(list);
    for (const PatchCable& cable : cables) {
        tinyxml2::XMLElement* e = doc.NewElement("Cable");
        e->SetAttribute("fm", cable.fm);
        e->SetAttribute("tm", cable.tm);
        e->SetAttribute("fp", cable.fp);
        e->SetAttribute("tp", cable.tp);
        e->SetAttribute("c", cable.c);
        list->InsertEndChild(e);
    }
    tinyxml2::XMLPrinter printer; // indented layout
    doc.Print(&printer);
    // CStrSize counts the printer's terminating zero, which is part of the value.
    return RawData(std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize())));
}

} // namespace kx::foundation
