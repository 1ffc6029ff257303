#pragma once
// Bounds for XML read from outside (patches, identity files, module XML).
//
// TinyXML recurses once per element level while parsing, printing and deleting, so a
// document nested deep enough overflows the stack. parseBoundedXml measures the nesting
// first with a scan that walks the text the way TinyXML's parser does, but without
// recursion, and parses only a document within kMaxXmlBytes and kMaxXmlDepth. The scan
// never counts a level less than the parser would: where the two could differ the scan
// stops or counts more. tinyxml2 readers bound the depth themselves while parsing; they
// need only the size cap.
//
// Any thread; allocates.
#include <cstddef>
#include <string>
#include <string_view>

#include <tinyxml.h>

namespace kx::foundation {

inline constexpr std::size_t kMaxXmlBytes = 64u * 1024u * 1024u;
inline constexpr int kMaxXmlDepth = 256;

// The deepest element nesting of the text, as TinyXML would build it parsing with
// `encoding`; the scan stops as soon as it passes `limit`, and then returns limit + 1.
int xmlElementDepth(std::string_view text, int limit = kMaxXmlDepth, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

// Empty when the text may be parsed, else why not ("... larger than ..." or "... nested
// deeper than ...").
std::string xmlRefusal(std::string_view text, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

// Parses `text` into the document when xmlRefusal allows it. Otherwise the document is
// left empty, marked as in error, and `why` (when given) says why. Returns whether the
// text was parsed without error.
bool parseBoundedXml(TiXmlDocument& document, std::string_view text, std::string* why = nullptr,
                     TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

} // namespace kx::foundation
