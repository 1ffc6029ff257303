#include "os/OwnLibraryPath.h"

#include "foundation/support/path_temp_folder.h"

#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(OwnLibraryPath, FindsTheFileHoldingOurCode)
{
    // Linked statically into this test program, so "own library" is the program.
    const std::string path = kx::os::ownLibraryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));

    // An address in a system library names that library, not us.
    const std::string libc = kx::os::libraryPathOf(reinterpret_cast<const void*>(&::getpid));
    EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
    EXPECT_EQ(kx::os::libraryPathOf(nullptr), "");
}

TEST(OwnLibraryPath, SharedLibraryInABundleReportsThePathItWasLoadedFrom)
{
    kx_test::TempFolder tmp;
    const std::string arch = tmp.makeFolder("Real.vst3/Contents/x86_64-linux");
    fs::copy_file(KX_OWN_PATH_FIXTURE, arch + "/Real.so");
    // Hosts often reach bundles through a link; the path must stay the link's.
    fs::create_directory_symlink(tmp / "Real.vst3", tmp / "Linked.vst3");
    const std::string loaded = tmp / "Linked.vst3/Contents/x86_64-linux/Real.so";

    void* handle = ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto ownPath = reinterpret_cast<const char* (*)()>(::dlsym(handle, "kx_fixture_own_path"));
    ASSERT_NE(ownPath, nullptr);
    EXPECT_EQ(std::string(ownPath()), loaded);
    ::dlclose(handle);
}

} // namespace
