/*
 * Checks that a byte view built from an impossible pointer and size pair ends up empty, and that
 * RawData takes its own bytes from a view and then shares them between its copies.
 */
#include "foundation/RawView.h"

#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

TEST(RawView, SizesThatCannotBeRightGiveAnEmptyView)
{
    const char bytes[4] = {1, 2, 3, 4};
    struct Row {
        const char* name;
        RawView view;
        int32_t size;
    };
    const Row rows[] = {
        {"plain", RawView(bytes, 4), 4},
        {"unsigned size", RawView(bytes, size_t{3}), 3},
        {"negative", RawView(bytes, -1), 0},
        {"null with a size", RawView(nullptr, 8), 0},
        {"beyond int32", RawView(bytes, size_t{1} << 33), 0},
        {"default", RawView(), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.view.size, r.size);
        EXPECT_EQ(r.view.empty(), r.size == 0);
        // The rejected rows come through here too, so toString() has to give an empty string for
        // them.
        EXPECT_EQ(r.view.toString().size(), static_cast<size_t>(r.size));
    }
}

TEST(RawData, CopiesShareTheBytesAndTakeNoViewOfTheSource)
{
    std::string source("abc");
    RawData fromView{RawView(source)};
    // Written after construction, so "abc" survives only if fromView holds its own bytes.
    source[0] = 'X';
    EXPECT_EQ(fromView.str(), "abc");

    const RawData copy = fromView;
    EXPECT_EQ(copy.data(), fromView.data());
    EXPECT_EQ(RawView(copy), RawView(std::string("abc")));
    EXPECT_FALSE(RawView(copy) == RawView(std::string("abd")));

    const RawData empty;
    EXPECT_EQ(empty.size(), 0);
    EXPECT_TRUE(RawView(empty).empty());
}

} // namespace
