// The layout file as outside input: what the checked copy keeps, what it refuses, and that no
// lookup on it can throw.
#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/LayoutJson.h"

using namespace kx::gui::layout;

namespace {

// The parser needs somewhere to put its problems even when a test does not ask for them, so they
// are gathered locally and copied out on request.
Json::Value parse(const std::string& text, std::vector<std::string>* problemsOut = nullptr)
{
    std::vector<std::string> problems;
    Json::Value document = parseLayout(text, problems);
    if (problemsOut != nullptr)
        *problemsOut = problems;
    return document;
}

// The result refers into the document passed in, so callers keep that document in a named variable
// for as long as they use it.
const Json::Value& gui(const Json::Value& document)
{
    return member(document, "gui");
}

} // namespace

TEST(LayoutFile, EmptyMissingOrMalformedTextGivesAnEmptyEditor)
{
    // Each text must come back from the parser normally, without an exception, and read as an
    // editor of size 0 by 0 with no modules. The last case opens 5000 arrays inside one another,
    // which a parser that recurses without a limit could not survive.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "this is not json"},
        {"cut short", R"({"gui": {"width": 300,)"},
        {"array at the top", "[1, 2, 3]"},
        {"gui not an object", R"({"gui": 7})"},
        {"nested far too deep", std::string(5000, '[') + std::string(5000, ']')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value document = parse(c.text);
        // The size is taken from the document itself, while the other lookups go through gui().
        // Both routes must cope with a "gui" that is absent or is the number 7.
        EXPECT_EQ(editorSize(document).width, 0);
        EXPECT_EQ(editorSize(document).height, 0);
        EXPECT_TRUE(arrayMember(gui(document), "modules").empty());
        EXPECT_EQ(textMember(gui(document), "vst_about_text"), "");
    }
}

TEST(LayoutFile, CommentsAreAllowedAndAWellFormedFileReadsAsWritten)
{
    const Json::Value document = parse(R"(// the demo panel
{
  "gui": {
    "width": 600, "height": 400, "skin": "dark", "handle": 1, "vst_about_text": "Kestrix demo",
    /* two modules */
    "modules": [
      {"type": "Slider", "handle": 5, "pl": 10, "pt": 20.5, "pr": 60, "pb": 120, "selected": true,
       "ignoremouse": false, "VoiceContainer": 3, "PinCount": 4,
       "Pins": [{"default": "3"}, {"Idx": 0, "default": "9"}, {"Id": 4, "default": "1"}]},
      {"type": "Container", "handle": 6, "isTarnwellView": {}, "modules": [{"type": "X", "handle": 7}],
       "connections": [{"fMod": 7, "fPin": 0, "tMod": 5, "tPin": 1}]}
    ],
    "connections": [{"fMod": 5, "fPin": 1, "tMod": 6, "tPin": 2}]
  }
})");
    const Json::Value& g = gui(document);
    EXPECT_EQ(editorSize(document).width, 600);
    EXPECT_EQ(editorSize(document).height, 400);
    EXPECT_EQ(textMember(g, "skin"), "dark");
    EXPECT_EQ(textMember(g, "vst_about_text"), "Kestrix demo");
    EXPECT_EQ(intMember(g, "handle"), 1);

    // References into the array stay valid because the document is const and outlives them.
    const Json::Value& slider = arrayMember(g, "modules")[0];
    EXPECT_EQ(textMember(slider, "type"), "Slider");
    EXPECT_EQ(intMember(slider, "handle"), 5);
    // Coordinates keep their fraction: 20.5 must not be cut to 20.
    EXPECT_FLOAT_EQ(floatMember(slider, "pt"), 20.5f);
    EXPECT_TRUE(boolMember(slider, "selected"));
    // Present means: not null, not an empty array or object. false counts.
    EXPECT_TRUE(isPresent(slider, "ignoremouse"));
    EXPECT_EQ(intMember(slider, "VoiceContainer"), 3);
    EXPECT_EQ(intMember(slider, "PinCount"), 4);
    const Json::Value& pins = arrayMember(slider, "Pins");
    ASSERT_EQ(pins.size(), 3u);
    // The copy holds a bool under "Idx" when the file had that key, in place of the number. Asking
    // for the number 0 could not tell a pin with "Idx" 0 from one without it, since a missing
    // number also reads as 0.
    EXPECT_FALSE(member(pins[0], "Idx").isBool());
    EXPECT_TRUE(member(pins[1], "Idx").isBool()); // "Idx" 0 is there: the entry is skipped
    EXPECT_EQ(intMember(pins[2], "Id"), 4);

    const Json::Value& container = arrayMember(g, "modules")[1];
    EXPECT_FALSE(isPresent(container, "isTarnwellView")); // an empty object is not present
    EXPECT_EQ(intMember(arrayMember(container, "modules")[0], "handle"), 7);
    // This connection ends at module 5, which lies outside the container. It is kept as written
    // and stays in the container's own list.
    EXPECT_EQ(intMember(arrayMember(container, "connections")[0], "tPin"), 1);
    EXPECT_EQ(intMember(arrayMember(g, "connections")[0], "tMod"), 6);
}

TEST(LayoutFile, WrongTypesNeverThrowAndRefuseOnlyTheirElement)
{
    // The layout mixes wrong types with good entries at each level: the editor's own fields,
    // modules, pins and connections. A module is dropped whole when its type or handle is
    // unusable, while a wrong optional field such as "pl" costs only that field. Among the refused
    // handles, 4294967296 is 2 to the power 32 and does not fit an int32, and 1.5 is not a whole
    // number.
    std::vector<std::string> problems;
    const Json::Value document = parse(R"({"gui": {
      "width": "wide", "height": [1], "skin": 5, "modules": [
        {"type": 12, "handle": 1},
        {"type": "A", "handle": "two"},
        {"type": "B", "handle": -3},
        {"type": "C", "handle": 4294967296},
        {"type": "D", "handle": 1.5},
        "not an object",
        {"type": "E", "handle": 9, "pl": "left", "pt": 5, "selected": "yes", "PinCount": -2,
         "Pins": [{"Id": "x", "default": 5}, 7, {"Id": -1, "default": "2"}]}
      ],
      "connections": [{"fMod": 9, "tMod": -100}, {"fMod": "9"}, {"fMod": 9, "fPin": 1, "tMod": 9, "tPin": 2}]
    }})", &problems);
    const Json::Value& g = gui(document);
    EXPECT_EQ(editorSize(document).width, 0);
    EXPECT_EQ(editorSize(document).height, 0);
    EXPECT_EQ(textMember(g, "skin"), "");

    // Only E survives; negative handles would collide with the editor's own (-100 ...).
    const Json::Value& modules = arrayMember(g, "modules");
    ASSERT_EQ(modules.size(), 1u);
    const Json::Value& e = modules[0];
    EXPECT_EQ(textMember(e, "type"), "E");
    EXPECT_EQ(floatMember(e, "pl"), 0.0f);
    EXPECT_EQ(floatMember(e, "pt"), 5.0f);
    EXPECT_FALSE(boolMember(e, "selected"));
    // A negative count is left out instead of being raised to 0, unlike a count that is too large,
    // which the next test sees cut to the maximum.
    EXPECT_FALSE(member(e, "PinCount").isInt());
    const Json::Value& pins = arrayMember(e, "Pins");
    ASSERT_EQ(pins.size(), 2u); // the bare 7 is refused; the others keep their place
    EXPECT_FALSE(member(pins[0], "Id").isInt());
    EXPECT_FALSE(member(pins[0], "default").isString());
    // This is the third entry of the file, now second because the bare number before it is gone.
    EXPECT_FALSE(member(pins[1], "Id").isInt());

    const Json::Value& connections = arrayMember(g, "connections");
    // The first connection fails on its negative handle and the second on a handle written as
    // text, so the one left is the third.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(intMember(connections[0], "tPin"), 2);
    // The text holds 18 wrong values and entries. The test asks for at least 14 reports, so it
    // does not tie each one to a message of its own.
    EXPECT_GE(problems.size(), 14u);

    // Lookups on anything answer their defaults.
    const Json::Value number(3);
    EXPECT_EQ(intMember(number, "x", 5), 5);
    EXPECT_EQ(textMember(number, "x"), "");
    EXPECT_TRUE(arrayMember(number, "x").empty());
    EXPECT_FALSE(isPresent(number, "x"));
}

TEST(LayoutFile, SizesAreClampedAndNestingIsBounded)
{
    std::string nested = R"({"type": "Leaf", "handle": 1})";
    // The loop wraps from the inside out, so the leaf ends up under three containers more than the
    // limit allows, and the last one made is the outermost.
    for (int i = 0; i < kMaxContainerDepth + 3; ++i)
        nested = R"({"type": "Container", "handle": )" + std::to_string(100 + i) + R"(, "modules": [)" + nested + "]}";
    const Json::Value document = parse(R"({"gui": {"width": 100000, "height": -5, "modules": [
        {"type": "A", "handle": 1, "pl": -1e30, "pt": 50, "pr": 1e30, "pb": 10, "PinCount": 99999},
        )" + nested + "]}}");
    // The width is cut to the maximum and the negative height is raised to 0; neither makes the
    // layout invalid.
    EXPECT_EQ(editorSize(document).width, kMaxEditorSize);
    EXPECT_EQ(editorSize(document).height, 0);

    const Json::Value& a = arrayMember(gui(document), "modules")[0];
    EXPECT_EQ(floatMember(a, "pl"), -static_cast<float>(kMaxCoordinate));
    EXPECT_EQ(floatMember(a, "pr"), static_cast<float>(kMaxCoordinate));
    // The top is 50 and the bottom was given as 10, so the bottom is moved down to the top and the
    // height becomes 0.
    EXPECT_EQ(floatMember(a, "pb"), 50.0f); // bottom above top: no negative height
    EXPECT_EQ(intMember(a, "PinCount"), kMaxPinCount);

    int depth = 0;
    const Json::Value* level = &arrayMember(gui(document), "modules")[1];
    // The walk follows the first child until a container has none. Uncut it would take
    // kMaxContainerDepth + 3 steps to reach the leaf. The copy ends three steps earlier, at a
    // container whose contents were left out.
    while (!arrayMember(*level, "modules").empty()) {
        level = &arrayMember(*level, "modules")[0];
        ++depth;
    }
    EXPECT_EQ(depth, kMaxContainerDepth);
}

TEST(LayoutFile, ModuleAndConnectionCountsAreCapped)
{
    // The caps are the whole file's: a container first, with some modules and connections of
    // its own, then more of both than the caps allow at the top level, which keeps the rest.
    constexpr int kInContainer = 20;
    const auto entry = [](int handle) { return R"({"type":"A","handle":)" + std::to_string(handle) + "}"; };
    // Each connection runs from a handle to the next one. The container's last goes from 100019 to
    // 100020, which is no module of that container, and is kept all the same.
    const auto connection = [](int from) {
        return R"({"fMod":)" + std::to_string(from) + R"(,"fPin":1,"tMod":)" + std::to_string(from + 1) + R"(,"tPin":0})";
    };
    std::string innerModules, innerConnections;
    for (int i = 0; i < kInContainer; ++i) {
        innerModules += (i ? "," : "") + entry(100000 + i);
        innerConnections += (i ? "," : "") + connection(100000 + i);
    }
    std::string modules = R"({"type":"Container","handle":99999,"modules":[)" + innerModules + R"(],"connections":[)" +
                          innerConnections + "]}";
    // These entries can all begin with a comma because the container already stands first in the
    // list.
    for (int i = 0; i < kMaxModules + 10; ++i)
        modules += "," + entry(i);
    std::string connections;
    for (int i = 0; i < kMaxConnections + 10; ++i)
        connections += (i ? "," : "") + connection(i);
    std::vector<std::string> problems;
    const Json::Value document =
        parse(R"({"gui": {"modules": [)" + modules + R"(], "connections": [)" + connections + "]}}", &problems);

    const Json::Value& top = gui(document);
    const Json::Value& container = arrayMember(top, "modules")[0];
    EXPECT_EQ(arrayMember(container, "modules").size(), static_cast<Json::ArrayIndex>(kInContainer));
    EXPECT_EQ(arrayMember(container, "connections").size(), static_cast<Json::ArrayIndex>(kInContainer));
    // The container counts as a module too and is one of the entries compared here. Together with
    // its 20 children the total comes to exactly kMaxModules.
    EXPECT_EQ(arrayMember(top, "modules").size(), static_cast<Json::ArrayIndex>(kMaxModules - kInContainer));
    const Json::Value& kept = arrayMember(top, "connections");
    ASSERT_EQ(kept.size(), static_cast<Json::ArrayIndex>(kMaxConnections - kInContainer));
    // Top-level connections are numbered from 0, so with kMaxConnections - 20 of them kept, the
    // last one starts at that number less one.
    EXPECT_EQ(intMember(kept[kept.size() - 1], "fMod"), kMaxConnections - kInContainer - 1) << "the first ones are kept";
    const auto said = [&](const std::string& text) {
        return std::count_if(problems.begin(), problems.end(),
                             [&](const std::string& p) { return p.find(text) != std::string::npos; });
    };
    // The text offers 31 modules too many: the container, its 20 children and the 10 extra. The
    // cap is still reported once, not once for each refused entry, so a huge file cannot flood the
    // list.
    EXPECT_EQ(said("more than " + std::to_string(kMaxModules) + " module entries"), 1);
    EXPECT_EQ(said("more than " + std::to_string(kMaxConnections) + " connections"), 1);
}
