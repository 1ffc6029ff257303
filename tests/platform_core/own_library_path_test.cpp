#include "platform/core/OwnLibraryPath.h"

#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

TEST(OwnLibraryPath, FindsTheFileHoldingOurCode)
{
    // Linked statically into this test program, so "own library" is the program.
    const std::string path = kx::platform::ownLibraryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));

    // An address in a system library names that library, not us.
    const std::string libc = kx::platform::libraryPathOf(reinterpret_cast<const void*>(&::getpid));
    EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
    EXPECT_EQ(kx::platform::libraryPathOf(nullptr), "");
}

} // namespace
