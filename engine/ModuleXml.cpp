/*
 * Small helpers for reading module XML, which turn absent elements and attributes into empty or
 * null results.
 */
#include "engine/ModuleXml.h"

#include "foundation/UnicodeConversions.h"

#include <tinyxml.h>

namespace kx::engine {
using namespace foundation;

std::string attribute(const TiXmlElement* element, const char* name) {
    const char* text = element ? element->Attribute(name) : nullptr;
    return text ? std::string(text) : std::string();
}

std::wstring wideAttribute(const TiXmlElement* element, const char* name) {
    return Utf8ToWstring(attribute(element, name));
}

// Exact match: "True" or "1" does not count. A missing attribute is neither true nor false, so
// callers can apply their own default.
bool isTrue(const TiXmlElement* element, const char* name) { return attribute(element, name) == "true"; }

bool isFalse(const TiXmlElement* element, const char* name) { return attribute(element, name) == "false"; }

TiXmlElement* firstPlugin(TiXmlDocument& document) {
    TiXmlElement* list = document.FirstChildElement("PluginList");
    return list ? list->FirstChildElement("Plugin") : nullptr;
}

// Matching is case-sensitive, and two names share the value 6. Unknown text gives -1, because 0
// already means "none".
int graphicsApiFromText(const std::string& text) {
    static constexpr std::pair<const char*, int> graphicsApis[] = {
        {"none", 0}, {"HWND", 1}, {"composited", 2}, {"VSTGUI", 4},
        {"KxmpGui", 6}, {"WPF-internal", 6}, {"Tarnwell", 7},
    };
    for (const auto& [name, value] : graphicsApis)
        if (text == name)
            return value;
    return -1;
}

} // namespace kx::engine
