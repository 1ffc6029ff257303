#pragma once
// Small readers shared by the module XML code: attribute access with the
// format's boolean rules, the first Plugin of a registration text, and the
// graphics-API vocabulary.

#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace kx::engine {

// The attribute's UTF-8 text; empty when absent.
std::string attribute(const TiXmlElement* element, const char* name);
// The same as a wide string.
std::wstring wideAttribute(const TiXmlElement* element, const char* name);
// Boolean attributes count only when their text is exactly "true" ...
bool isTrue(const TiXmlElement* element, const char* name);
// ... and the few that default to true act only when it is exactly "false".
bool isFalse(const TiXmlElement* element, const char* name);

// The first Plugin element of the document's top-level PluginList, or null.
TiXmlElement* firstPlugin(TiXmlDocument& document);

// Graphics API value of a "graphicsApi" text: 0 for "none", -1 for a text
// outside the vocabulary.
int graphicsApiFromText(const std::string& text);

} // namespace kx::engine
