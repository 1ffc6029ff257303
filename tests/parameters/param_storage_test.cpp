/*
 * Exercises a per-patch byte store in two forms, one with a fixed number of bytes for a patch and
 * one whose values may change length. The tests write through SetValue, from a pointer or from a
 * stream, and read back with stored(). The returned bool is the main contract: true means the
 * stored bytes now differ, while false means a repeat or a refusal, and a refused write leaves the
 * old value in place.
 */
#include "parameters/PatchStorage.h"

#include <gtest/gtest.h>

#include "support/ParamTestStreams.h"

using namespace kx::parameters;

using namespace paramtest;

namespace {

std::string stored(const PatchStorageBase& store, int32_t patch)
{
    return store.GetValueRaw(patch).toString();
}

TEST(PatchStorage, SetValueTellsWhetherTheBytesChanged)
{
    const int32_t four = 0x04030201;
    const std::string three("\x01\x02\x03", 3);

    PatchStorageFixedSize fixed(1, 4);
    // A new fixed patch reads as zero bytes, not as empty, so the first write counts as a change
    // because four differs from zero.
    EXPECT_EQ(stored(fixed, 0), std::string(4, '\0'));
    EXPECT_TRUE(fixed.SetValue(&four, 4, 0));
    EXPECT_FALSE(fixed.SetValue(&four, 4, 0));
    EXPECT_EQ(stored(fixed, 0), le32(four));

    PatchStorageVariableSize variable(1);
    EXPECT_FALSE(variable.SetValue(nullptr, 0, 0)); // empty on empty is no change
    EXPECT_TRUE(variable.SetValue(&four, 4, 0));
    EXPECT_FALSE(variable.SetValue(&four, 4, 0));
    EXPECT_TRUE(variable.SetValue(three.data(), 3, 0));
    EXPECT_EQ(stored(variable, 0), three);
    EXPECT_TRUE(variable.SetValue(nullptr, 0, 0));
    EXPECT_EQ(stored(variable, 0), "");
}

TEST(PatchStorage, FixedStoreRefusesOtherSizesAndMissingPatches)
{
    PatchStorageFixedSize fixed(2, 4);
    const double eight = 1.0;
    const int16_t two = 7;
    EXPECT_FALSE(fixed.SetValue(&eight, 8, 0));
    EXPECT_FALSE(fixed.SetValue(&two, 2, 0));
    // A null source is refused even though the size matches.
    EXPECT_FALSE(fixed.SetValue(nullptr, 4, 0));
    const int32_t v = 5;
    // Two patches have the indexes 0 and 1, so 2 and -1 lie just outside at either end.
    EXPECT_FALSE(fixed.SetValue(&v, 4, 2));
    EXPECT_FALSE(fixed.SetValue(&v, 4, -1));
    EXPECT_TRUE(fixed.GetValueRaw(2).empty());
    EXPECT_EQ(stored(fixed, 0), std::string(4, '\0'));
    fixed.setChanged(7, true);
    EXPECT_FALSE(fixed.isChanged(7));
}

TEST(PatchStorage, StreamValuesAreCheckedBeforeAnythingIsStored)
{
    PatchStorageVariableSize variable(1);
    variable.SetValue("keep", 4, 0);
    // The variable store reads a 32-bit length and then that many bytes. These payloads give a
    // negative length, 10 with 3 bytes present, and 4 with 2 present.
    for (const std::string& payload : {le32(-1), le32(10) + "abc", le32(4) + "ab"}) {
        BytesInput in(payload);
        EXPECT_FALSE(variable.SetValue(in, 0));
        EXPECT_EQ(stored(variable, 0), "keep");
    }
    BytesInput good(le32(3) + "xyz");
    EXPECT_TRUE(variable.SetValue(good, 0));
    EXPECT_EQ(stored(variable, 0), "xyz");

    PatchStorageFixedSize fixed(1, 4);
    fixed.SetValue("abcd", 4, 0);
    // The fixed store expects no length prefix, so two bytes cannot fill a patch of four.
    BytesInput cut("\x01\x02");
    EXPECT_FALSE(fixed.SetValue(cut, 0));
    EXPECT_EQ(stored(fixed, 0), "abcd");
    BytesInput whole("wxyz");
    EXPECT_TRUE(fixed.SetValue(whole, 0));
    EXPECT_EQ(stored(fixed, 0), "wxyz");
}

TEST(PatchStorage, PatchCountChangesKeepOrSpreadPatchZero)
{
    PatchStorageFixedSize fixed(3, 1);
    fixed.SetValue("a", 1, 0);
    fixed.SetValue("b", 1, 1);
    fixed.SetValue("c", 1, 2);
    fixed.setPatchCount(2);
    EXPECT_EQ(stored(fixed, 0) + stored(fixed, 1), "ab");
    EXPECT_TRUE(fixed.GetValueRaw(2).empty());
    // Growing spreads patch 0 over the old patches too: "ab" becomes "aaaa", and the "b" of patch
    // 1 is lost.
    fixed.setPatchCount(4);
    EXPECT_EQ(stored(fixed, 0) + stored(fixed, 1) + stored(fixed, 2) + stored(fixed, 3), "aaaa");

    PatchStorageVariableSize variable(2);
    variable.SetValue("one", 3, 0);
    variable.SetValue("two", 3, 1);
    variable.setPatchCount(3);
    EXPECT_EQ(stored(variable, 0) + stored(variable, 1) + stored(variable, 2), "oneoneone");
    variable.setChanged(2, true);
    EXPECT_TRUE(variable.isChanged(2));
    variable.setPatchCount(0);
    EXPECT_EQ(variable.patchCount(), 0);
    EXPECT_FALSE(variable.SetValue("x", 1, 0));
}

} // namespace
