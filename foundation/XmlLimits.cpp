#include "foundation/XmlLimits.h"

#include <cstring>

namespace kx::foundation {

namespace {

// TinyXML's character classes: every byte from 127 up counts as a letter.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isLetter(unsigned char c) { return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart(unsigned char c) { return isLetter(c) || c == '_'; }
bool isNameChar(unsigned char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

// Bytes TinyXML takes as one character in UTF-8 text and quoted values: a lead byte
// swallows the bytes after it, whatever they are (0: not text, the parser fails).
int utf8Length(unsigned char c) { return TiXmlBase::utf8ByteTable[c]; }

bool lowerStartsWith(std::string_view text, size_t at, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (at > text.size() || text.size() - at < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(text[at + i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (a != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

// Walks the text as TinyXML's parser does (element, text, comment, CDATA, declaration
// and unknown nodes; attribute values quoted or not; multi-byte characters once the
// document is UTF-8), keeping only the element depth. Where the parser would fail the
// walk stops: nothing after that point is built.
class Scanner {
public:
    enum class Encoding { unknown, utf8, legacy };

    Scanner(std::string_view text, Encoding encoding) : text_(text), encoding_(encoding) {}

    int run(int limit)
    {
        if (encoding_ == Encoding::unknown && lowerStartsWith(text_, 0, "\xef\xbb\xbf"))
            encoding_ = Encoding::utf8;
        while (pos_ < text_.size()) {
            if (text_[pos_] != '<') {
                if (depth_ > 0) {
                    skipText();
                    continue;
                }
                // Between top-level nodes the parser passes white space and stops at text.
                skipSpace();
                if (pos_ < text_.size() && text_[pos_] != '<')
                    break;
                continue;
            }
            if (startsWith("</")) {
                // Closes the open element (the parser fails when the name differs); at the
                // top it is an unknown node.
                if (depth_ > 0)
                    --depth_;
                skipTo(pos_ + 1, ">");
            } else if (lowerStartsWith(text_, pos_, "<?xml")) {
                const bool top = depth_ == 0;
                std::string encodingName;
                bool plainName = true;
                if (!declaration(encodingName, plainName))
                    break;
                if (top && encoding_ == Encoding::unknown) {
                    if (!plainName) {
                        // An encoding name made of references: walk the rest both ways.
                        Scanner other = *this;
                        other.encoding_ = Encoding::utf8;
                        encoding_ = Encoding::legacy;
                        const int a = other.run(limit);
                        const int b = run(limit);
                        return a > b ? a : b;
                    }
                    encoding_ = encodingName.empty() || lowerStartsWith(encodingName, 0, "utf-8") ||
                                        lowerStartsWith(encodingName, 0, "utf8")
                                    ? Encoding::utf8
                                    : Encoding::legacy;
                }
            } else if (startsWith("<!--")) {
                skipTo(pos_ + 4, "-->");
            } else if (startsWith("<![CDATA[")) {
                skipTo(pos_ + 9, "]]>");
            } else if (pos_ + 1 < text_.size() && isNameStart(at(pos_ + 1))) {
                if (++depth_ > deepest_) {
                    deepest_ = depth_;
                    if (deepest_ > limit)
                        return limit + 1;
                }
                ++pos_;
                const Tag tag = startTag();
                if (tag == Tag::broken)
                    break;
                if (tag == Tag::empty)
                    --depth_;
            } else {
                skipTo(pos_ + 1, ">");  // "<!DOCTYPE ...>", "<?...>" and the rest
            }
        }
        return deepest_;
    }

private:
    enum class Tag { open, empty, broken };

    unsigned char at(size_t i) const { return static_cast<unsigned char>(text_[i]); }
    bool startsWith(const char* prefix) const { return text_.substr(pos_).starts_with(prefix); }
    bool utf8() const { return encoding_ == Encoding::utf8; }

    // Past the first `end` found from `from` on; the end of the text without one.
    void skipTo(size_t from, const char* end)
    {
        const size_t found = from <= text_.size() ? text_.find(end, from) : std::string_view::npos;
        pos_ = found == std::string_view::npos ? text_.size() : found + std::strlen(end);
    }

    // One character as the parser reads text and quoted values: a UTF-8 sequence whole, a
    // reference whole. False where the parser fails (a sequence running past the end, a
    // numeric reference it cannot read).
    bool character()
    {
        const size_t n = utf8() ? static_cast<size_t>(utf8Length(at(pos_))) : 1;
        if (n == 0 || text_.size() - pos_ < n) {
            pos_ = text_.size();
            return false;
        }
        if (n == 1 && text_[pos_] == '&' && pos_ + 2 < text_.size() && text_[pos_ + 1] == '#')
            return numericReference();
        pos_ += n;
        return true;
    }

    // "&#...;" or "&#x...;": the parser looks for the first ';' after it and reads digits
    // back from there to the nearest '#' (or 'x'); whatever lies before those digits is part
    // of the reference, markup included.
    bool numericReference()
    {
        const bool hex = text_[pos_ + 2] == 'x';
        const size_t from = pos_ + (hex ? 3 : 2);
        const size_t semicolon = from < text_.size() ? text_.find(';', from) : std::string_view::npos;
        if (semicolon == std::string_view::npos) {
            pos_ = text_.size();
            return false;
        }
        for (size_t q = semicolon - 1; text_[q] != (hex ? 'x' : '#'); --q) {
            const unsigned char c = at(q);
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) {
                pos_ = text_.size();
                return false;
            }
        }
        pos_ = semicolon + 1;
        return true;
    }

    // Element text, to the next '<' on a character boundary.
    void skipText()
    {
        while (pos_ < text_.size() && text_[pos_] != '<')
            if (!character())
                return;
    }

    // White space; in a UTF-8 document the parser passes over byte order marks too.
    void skipSpace()
    {
        while (pos_ < text_.size()) {
            if (utf8() && (lowerStartsWith(text_, pos_, "\xef\xbb\xbf") || lowerStartsWith(text_, pos_, "\xef\xbf\xbe") ||
                           lowerStartsWith(text_, pos_, "\xef\xbf\xbf"))) {
                pos_ += 3;
            } else if (isSpace(at(pos_))) {
                ++pos_;
            } else {
                break;
            }
        }
    }

    bool name()
    {
        if (pos_ >= text_.size() || !isNameStart(at(pos_)))
            return false;
        while (pos_ < text_.size() && isNameChar(at(pos_)))
            ++pos_;
        return true;
    }

    // name = value, the value quoted (read as text) or bare (read byte by byte); false where
    // the parser gives up. `value` receives the raw value when given.
    bool attribute(std::string* value = nullptr)
    {
        skipSpace();
        if (!name())
            return false;
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '=')
            return false;
        ++pos_;
        skipSpace();
        if (pos_ >= text_.size())
            return false;
        const size_t begin = pos_ + 1;
        const char quote = text_[pos_];
        if (quote == '"' || quote == '\'') {
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != quote)
                if (!character())
                    return false;
            if (pos_ >= text_.size())
                return false;
            if (value)
                *value = std::string(text_.substr(begin, pos_ - begin));
            ++pos_;
            return true;
        }
        const size_t bare = pos_;
        while (pos_ < text_.size() && !isSpace(at(pos_)) && text_[pos_] != '/' && text_[pos_] != '>') {
            if (text_[pos_] == '"' || text_[pos_] == '\'')
                return false;
            ++pos_;
        }
        if (value)
            *value = std::string(text_.substr(bare, pos_ - bare));
        return true;
    }

    // After the '<' of an element: its name and attributes, up to and past '>' or "/>".
    Tag startTag()
    {
        skipSpace();
        if (!name())
            return Tag::broken;
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size())
                return Tag::broken;
            if (text_[pos_] == '/') {
                if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '>')
                    return Tag::broken;
                pos_ += 2;
                return Tag::empty;
            }
            if (text_[pos_] == '>') {
                ++pos_;
                return Tag::open;
            }
            if (!attribute())
                return Tag::broken;
        }
    }

    // "<?xml ...>": only "version", "encoding" and "standalone" (any case, also as the
    // start of a longer name) are read as attributes; anything else is passed over to
    // white space or '>'. The last encoding value is kept; `plain` turns false when it
    // holds a reference (the parser decodes those).
    bool declaration(std::string& encodingName, bool& plain)
    {
        pos_ += 5;
        while (pos_ < text_.size()) {
            if (text_[pos_] == '>') {
                ++pos_;
                return true;
            }
            skipSpace();
            if (lowerStartsWith(text_, pos_, "encoding")) {
                if (!attribute(&encodingName))
                    return false;
                plain = encodingName.find('&') == std::string::npos;
            } else if (lowerStartsWith(text_, pos_, "version") || lowerStartsWith(text_, pos_, "standalone")) {
                if (!attribute())
                    return false;
            } else {
                while (pos_ < text_.size() && text_[pos_] != '>' && !isSpace(at(pos_)))
                    ++pos_;
            }
        }
        return false;
    }

    std::string_view text_;
    Encoding encoding_;
    size_t pos_ = 0;
    int depth_ = 0;
    int deepest_ = 0;
};

} // namespace

int xmlElementDepth(std::string_view text, int limit, TiXmlEncoding encoding)
{
    const Scanner::Encoding start = encoding == TIXML_ENCODING_UTF8     ? Scanner::Encoding::utf8
                                    : encoding == TIXML_ENCODING_LEGACY ? Scanner::Encoding::legacy
                                                                        : Scanner::Encoding::unknown;
    // The parser stops at the first NUL.
    return Scanner(text.substr(0, text.find('\0')), start).run(limit);
}

std::string xmlRefusal(std::string_view text, TiXmlEncoding encoding)
{
    if (text.size() > kMaxXmlBytes)
        return "the document is larger than " + std::to_string(kMaxXmlBytes) + " bytes";
    if (xmlElementDepth(text, kMaxXmlDepth, encoding) > kMaxXmlDepth)
        return "the document is nested deeper than " + std::to_string(kMaxXmlDepth) + " elements";
    return {};
}

bool parseBoundedXml(TiXmlDocument& document, std::string_view text, std::string* why, TiXmlEncoding encoding)
{
    std::string refusal = xmlRefusal(text, encoding);
    if (!refusal.empty()) {
        document.Clear();
        document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, encoding);
        if (why)
            *why = std::move(refusal);
        return false;
    }
    // TinyXML reads to the first NUL. It steps over a UTF-8 sequence by its lead byte, so
    // the copy ends in a NUL for each byte a cut-off sequence could claim.
    std::string copy(text);
    copy.append(4, '\0');
    document.Parse(copy.c_str(), nullptr, encoding);
    if (document.Error()) {
        if (why)
            *why = document.ErrorDesc();
        return false;
    }
    return true;
}

} // namespace kx::foundation
