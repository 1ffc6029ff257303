/*
 * Checks that a list of patch cables survives the trip to preset bytes and back, and that damaged
 * XML degrades to defaults or an empty list. The first test compares the serialised bytes exactly
 * and then parses them again, which ties writer and reader to one format. The second feeds
 * hand-written text to the reader alone, and the last edits the public vector before a round trip.
 */
#include "foundation/PatchCables.h"

#include <array>
#include <climits>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

using kx::foundation::PatchCable;
using kx::foundation::PatchCables;

// Literal bytes as stored in presets: declaration, 4-space indent, one zero byte.
const std::string kOneCable = std::string(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Cables>\n"
    "    <Cable fm=\"1\" tm=\"3\" fp=\"2\" tp=\"4\" c=\"5\"/>\n"
    "</Cables>\n") + '\0';

TEST(PatchCables, SerialisesExactBytes)
{
    struct Case {
        const char* name;
        // Order here is fm, fp, tm, tp, c, while PatchCable's own fields run fm, tm, fp, tp, c.
        // Pushing {1, 2, 3, 4, 5} therefore writes tm="3" and fp="2".
        std::vector<std::array<int32_t, 5>> pushes; // push_back arguments
        std::string bytes;
    };
    const Case cases[] = {
        {"empty list", {}, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cables/>\n") + '\0'},
        {"one cable, argument order differs", {{1, 2, 3, 4, 5}}, kOneCable},
        {"two cables, negative values, list order",
         {{-20, 0, 7, 12, 0}, {INT32_MAX, INT32_MIN, 1, 1, -1}},
         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<Cables>\n"
                     "    <Cable fm=\"-20\" tm=\"7\" fp=\"0\" tp=\"12\" c=\"0\"/>\n"
                     "    <Cable fm=\"2147483647\" tm=\"1\" fp=\"-2147483648\" tp=\"1\" c=\"-1\"/>\n"
                     "</Cables>\n") + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchCables list;
        for (const auto& p : c.pushes)
            list.push_back(p[0], p[1], p[2], p[3], p[4]);
        const RawData value = list.Serialise();
        EXPECT_EQ(value.str(), c.bytes);
        // And back again.
        EXPECT_EQ(PatchCables(value.view()).cables, list.cables);
    }
}

TEST(PatchCables, ParsesAndToleratesBadInput)
{
    struct Case {
        const char* name;
        std::string xml;
        std::vector<PatchCable> cables;
    };
    // Missing or non-integer attributes fall back to -1, except c, which falls back to 0; 12abc
    // and the too large 99999999999 count as non-integers. Cutting kOneCable at 60 bytes ends
    // inside the Cable tag, and malformed XML gives an empty list, not a partial one. Literals
    // holding a zero byte need an explicit length, or std::string would end there.
    const Case cases[] = {
        {"stored value", kOneCable, {{1, 3, 2, 4, 5}}},
        {"no declaration, no terminator", "<Cables><Cable fm=\"9\" tm=\"8\" fp=\"7\" tp=\"6\" c=\"1\"/></Cables>", {{9, 8, 7, 6, 1}}},
        {"empty", "", {}},
        {"not xml", "fm=1 tm=2", {}},
        {"truncated", kOneCable.substr(0, 60), {}},
        {"other root", "<Cable fm=\"1\"/>", {}},
        {"Cables not at top level", "<Root><Cables><Cable fm=\"1\"/></Cables></Root>", {}},
        {"no attributes", "<Cables><Cable/></Cables>", {{-1, -1, -1, -1, 0}}},
        {"not integers",
         "<Cables><Cable fm=\"x\" tm=\"12abc\" fp=\"0x10\" tp=\"99999999999\" c=\"blue\"/></Cables>",
         {{-1, -1, -1, -1, 0}}},
        {"partly given", "<Cables><Cable fm=\"3\" tp=\"-4\"/></Cables>", {{3, -1, -1, -4, 0}}},
        {"other elements skipped",
         "<Cables><Note/><Cable fm=\"1\"/><Wire fm=\"5\"/><Cable fm=\"2\"/></Cables>",
         {{1, -1, -1, -1, 0}, {2, -1, -1, -1, 0}}},
        {"stops at zero byte", std::string("<Cables><Cable fm=\"1\"/></Cables>\0garbage<", 42), {{1, -1, -1, -1, 0}}},
        {"zero byte inside", std::string("<Cables><Cab\0le fm=\"1\"/></Cables>", 33), {}},
        {"mismatched tags", "<Cables><Cable fm=\"1\"></Cables></Cable>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PatchCables(RawView(c.xml)).cables, c.cables);
    }
    EXPECT_TRUE(PatchCables(RawView()).cables.empty());
    // A null pointer must count as empty even when the length says 20.
    EXPECT_TRUE(PatchCables(RawView(nullptr, 20)).cables.empty());
}

TEST(PatchCables, EditorEditsTheVectorDirectly)
{
    PatchCables list;
    list.push_back(1, 0, 2, 0, 3);
    list.cables.insert(list.cables.begin(), PatchCable{5, 6, 7, 8, 0});
    // Index 1 is now the pushed cable, since the insert went in front of it.
    list.cables.erase(list.cables.begin() + 1);
    const PatchCables back(list.Serialise().view());
    ASSERT_EQ(back.cables.size(), 1u);
    EXPECT_EQ(back.cables[0], (PatchCable{5, 6, 7, 8, 0}));
}

} // namespace
