// The nesting bound for TinyXML readers: the scan's depth against the depth of the tree
// TinyXML itself builds from the same text, on hand-made traps and on random token soup.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "foundation/XmlLimits.h"

namespace {

// Element depth of the tree TinyXML built (the documents here are shallow).
int treeDepth(const TiXmlNode* node)
{
    int deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        deepest = std::max(deepest, treeDepth(child));
    return node->ToElement() ? deepest + 1 : deepest;
}

int parsedDepth(const std::string& text, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING, bool* parsed = nullptr)
{
    // TinyXML steps over a cut-off multi-byte character past the first NUL.
    const std::string padded = text + std::string(4, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, encoding);
    if (parsed)
        *parsed = !document.Error();
    return treeDepth(&document);
}

} // namespace

TEST(XmlLimits, DepthMatchesWhatTheParserBuilds)
{
    struct Case {
        const char* name;
        std::string text;
        int depth;
    };
    const Case cases[] = {
        {"plain", "<a><b><c/></b><b>text</b></a>", 3},
        {"declaration and comments", "<?xml version=\"1.0\"?><!-- <x><y> --><a><!-- </a> --><b/></a>", 2},
        {"comment opener is not its own end", "<a><!--></a><b><c>--><d/></a>", 2},
        {"CDATA hides markup", "<a><![CDATA[</a><b><b>]]><c/></a>", 2},
        {"quotes hide an empty-tag mark", "<a x=\"/>\"><b y='</a>'><c/></b></a>", 3},
        {"unknown nodes end at the first '>'", "<!DOCTYPE x><a><?pi <b>?><c/></a>", 2},
        {"a reference may swallow markup", "<a>&#</a>#5;<b><c/></b></a>", 3},
        {"hex reference too", "<a>&#x</a>x4F;<b><c/></b></a>", 3},
        {"UTF-8 lead byte swallows an end tag",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe2</a><b><c/></b></a>", 3},
        {"UTF-8 lead byte swallows a comment opener",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xe2<!--<b><c/></b>--></a>", 3},
        {"the same bytes in a legacy document",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe2</a><b><c/></b>", 2},
        {"no declaration: byte by byte", "<a>\xe2</a><b><c/></b>", 2},
        {"byte order mark makes UTF-8", "\xef\xbb\xbf<a>\xe2</a><b><c/></b></a>", 3},
        {"lead byte in a quoted value", "\xef\xbb\xbf<a x=\"\xe2\"/\"><b/></a>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsedDepth(c.text), c.depth);
        EXPECT_EQ(kx::foundation::xmlElementDepth(c.text), c.depth);
    }
    // UTF-8 given by the caller.
    const std::string swallowed = "<a>\xe2</a><b><c/></b></a>";
    EXPECT_EQ(parsedDepth(swallowed, TIXML_ENCODING_UTF8), 3);
    EXPECT_EQ(kx::foundation::xmlElementDepth(swallowed, kx::foundation::kMaxXmlDepth, TIXML_ENCODING_UTF8), 3);
}

// Random documents from pieces that change how the parser reads what follows: the scan may
// count deeper than the parser goes where the parser fails, never less, and exactly as deep
// where it succeeds.
TEST(XmlLimits, ScanNeverCountsLessThanTheParserOnRandomText)
{
    // Elements opened and closed in order, with these between them.
    const std::vector<std::string> pieces = {
        "<c/>", "<d y='", "'>", "\"", "/>", ">", "&#", "&#x", "#5;", "x4;", ";", "&amp;", "\xe2", "\xf0", "\xc3",
        "\xef\xbb\xbf", "<!--", "-->", "<![CDATA[", "]]>", "<!X ", "<?p ", "?>", "<?xml encoding='latin1'?>", " ", "t",
        "=", "<", "<e x=\"&#\">", "</e>",
    };
    const std::string declarations[] = {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>",
                                        "\xef\xbb\xbf", "<?xml encoding=\"ISO-8859-1\"?>"};
    std::mt19937 random(24);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> step(0, 9);
    std::uniform_int_distribution<int> length(1, 40);
    int wellFormed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = declarations[static_cast<size_t>(round) % std::size(declarations)];
        int open = 0;
        for (int n = length(random); n > 0; --n) {
            const int kind = step(random);
            if (kind < 3) {
                text += "<a>";
                ++open;
            } else if (kind < 5 && open > 0) {
                text += "</a>";
                --open;
            } else if (kind < 7) {
                text += pieces[piece(random)];
            }
        }
        for (; open > 0; --open)
            text += "</a>";
        for (TiXmlEncoding encoding : {TIXML_DEFAULT_ENCODING, TIXML_ENCODING_UTF8}) {
            bool parsed = false;
            const int depth = parsedDepth(text, encoding, &parsed);
            const int scanned = kx::foundation::xmlElementDepth(text, kx::foundation::kMaxXmlDepth, encoding);
            ASSERT_GE(scanned, depth) << "encoding " << encoding << ": " << text;
            if (parsed) {
                ASSERT_EQ(scanned, depth) << "encoding " << encoding << ": " << text;
                wellFormed += depth > 1;
            }
        }
    }
    EXPECT_GT(wellFormed, 100) << "the pieces rarely make a nested document";
}

TEST(XmlLimits, DeepOrLargeDocumentsAreRefusedBeforeParsing)
{
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<a x=\"1\">";
    TiXmlDocument document;
    std::string why;
    EXPECT_FALSE(kx::foundation::parseBoundedXml(document, deep, &why));
    EXPECT_TRUE(document.Error());
    EXPECT_EQ(document.FirstChild(), nullptr);
    EXPECT_NE(why.find("nested deeper than 256"), std::string::npos) << why;

    // The bound itself is allowed, one more is not.
    std::string atBound, beyond;
    for (int i = 0; i < kx::foundation::kMaxXmlDepth; ++i)
        atBound += "<a>";
    beyond = atBound + "<a/>";
    for (int i = 0; i < kx::foundation::kMaxXmlDepth; ++i) {
        atBound += "</a>";
        beyond += "</a>";
    }
    EXPECT_TRUE(kx::foundation::parseBoundedXml(document, atBound));
    EXPECT_FALSE(kx::foundation::parseBoundedXml(document, beyond));

    std::string large = "<a>" + std::string(kx::foundation::kMaxXmlBytes, ' ') + "</a>";
    EXPECT_FALSE(kx::foundation::parseBoundedXml(document, large, &why));
    EXPECT_NE(why.find("larger than"), std::string::npos);

    // A multi-byte character cut off at the very end stops the parser inside the text.
    EXPECT_FALSE(kx::foundation::parseBoundedXml(document, "<a>\xf0", nullptr, TIXML_ENCODING_UTF8));
}
