// Finding and opening external module bundles inside the plug-in folder.
#include "os/ModuleBundle.h"
#include "support/PluginFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using kx::os::BundleError;
using kx::os::ModuleBundle;
namespace fs = std::filesystem;

// Holds one plug-in folder with every kind of entry the tests name, and a second folder that
// nothing may be reached in. Both are made afresh for each test.
class ModuleBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins.addBundle("Good.kxm", KX_FIXTURE_BUNDLE_GOOD);
        plugins.addFile("plain.so", KX_FIXTURE_BUNDLE_GOOD);
        plugins.addBundle("Grün Filter.kxm", KX_FIXTURE_BUNDLE_GOOD);
        plugins.addBundle("NoEntry.kxm", KX_FIXTURE_BUNDLE_NOENTRY);
        // A bundle folder with no library in it, which must be reported as not found.
        fs::create_directories(plugins.path() / "Empty.kxm");
        std::ofstream(outside.path() / "evil.so") << "not a library";
        // The name is plain and lies in the folder, but its target does not, so checking the name
        // alone would let it through. The bundle below hides the same link one level deeper, as
        // its library.
        fs::create_symlink(outside.path() / "evil.so", plugins.path() / "link.so");
        fs::create_directories(plugins.path() / "Linked.kxm" / "Contents" / "x86_64-linux");
        fs::create_symlink(outside.path() / "evil.so",
                           plugins.path() / "Linked.kxm" / "Contents" / "x86_64-linux" / "Linked.so");
        // A valid name with contents the loader refuses, so that a failed load can be told from a
        // bad name.
        std::ofstream(plugins.path() / "junk.so") << "not a library";
    }
    kx::test::PluginFolder plugins;
    kx::test::PluginFolder outside;
};

TEST_F(ModuleBundleTest, NamesResolveOnlyInsideTheFolder) {
    struct Row {
        const char* name;
        BundleError expected;
        const char* libraryTail;  // expected end of the resolved path
    };
    // The rows keep only pointers into these two strings, so both must outlive the table.
    const std::string outsideName = outside.str() + "/evil.so";
    const std::string outsideRelative = "../" + outside.path().filename().string() + "/evil.so";
    const Row rows[] = {
        {"Good.kxm", BundleError::none, "/Good.kxm/Contents/x86_64-linux/Good.so"},
        {"plain.so", BundleError::none, "/plain.so"},
        {"Grün Filter.kxm", BundleError::none, "/Grün Filter.kxm/Contents/x86_64-linux/Grün Filter.so"},
        {"", BundleError::badName, nullptr},
        {".", BundleError::badName, nullptr},
        {"..", BundleError::badName, nullptr},
        {"Good.kxm/Contents/x86_64-linux/Good.so", BundleError::badName, nullptr},
        {"..\\evil.so", BundleError::badName, nullptr},
        {outsideName.c_str(), BundleError::badName, nullptr},
        {outsideRelative.c_str(), BundleError::badName, nullptr},
        {"missing.kxm", BundleError::notFound, nullptr},
        {"Empty.kxm", BundleError::notFound, nullptr},
        {"link.so", BundleError::outsideFolder, nullptr},
        {"Linked.kxm", BundleError::outsideFolder, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BundleError error = BundleError::none;
        // The error starts as none, so a row expecting a failure passes only if the call sets it.
        const std::string path = ModuleBundle::resolveInFolder(plugins.str(), row.name, error);
        EXPECT_EQ(error, row.expected);
        if (row.libraryTail) {
            // The folder's own path varies, so only the end is compared. The size check comes
            // first because the subtraction would wrap on a shorter path. For "/plain.so", 9
            // characters, a path of 30 is compared from position 21.
            ASSERT_GE(path.size(), std::string(row.libraryTail).size());
            EXPECT_EQ(path.substr(path.size() - std::string(row.libraryTail).size()), row.libraryTail);
        } else {
            EXPECT_TRUE(path.empty());
        }
    }
}

TEST_F(ModuleBundleTest, MissingFolderFindsNothing) {
    BundleError error = BundleError::none;
    EXPECT_TRUE(ModuleBundle::resolveInFolder(plugins.str() + "/nowhere", "Good.kxm", error).empty());
    EXPECT_EQ(error, BundleError::notFound);
    EXPECT_TRUE(ModuleBundle::resolveInFolder("", "Good.kxm", error).empty());
    EXPECT_EQ(error, BundleError::notFound);
}

TEST_F(ModuleBundleTest, OpensAndFindsTheEntrySymbol) {
    // Starts as a failure, so that finding none afterwards proves a successful open writes it.
    BundleError error = BundleError::loadFailed;
    auto good = ModuleBundle::open(plugins.str(), "Good.kxm", error);
    ASSERT_TRUE(good);
    EXPECT_EQ(error, BundleError::none);
    EXPECT_NE(good->symbol("MP_GetFactory"), nullptr);
    EXPECT_EQ(good->symbol("no_such_symbol"), nullptr);
    EXPECT_EQ(good->symbol(nullptr), nullptr);

    // A library without the entry symbol still opens. Whoever opens a bundle has to check the
    // symbol for null.
    auto noEntry = ModuleBundle::open(plugins.str(), "NoEntry.kxm", error);
    ASSERT_TRUE(noEntry);
    EXPECT_EQ(noEntry->symbol("MP_GetFactory"), nullptr);
}

TEST_F(ModuleBundleTest, ReportsWhatTheLoaderRefused) {
    BundleError error = BundleError::none;
    std::string detail;
    EXPECT_FALSE(ModuleBundle::open(plugins.str(), "junk.so", error, &detail));
    EXPECT_EQ(error, BundleError::loadFailed);
    EXPECT_FALSE(detail.empty());

    // The file name is the one the loader just refused, but the path in front of it must be turned
    // down as a bad name before any load is tried.
    EXPECT_FALSE(ModuleBundle::open(plugins.str(), "../junk.so", error, &detail));
    EXPECT_EQ(error, BundleError::badName);
}

} // namespace
