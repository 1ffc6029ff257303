// Every module that registers itself from a static initialiser is in the final
// shared library, even though nothing in that library refers to it.
#include "engine/CModuleFactory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

using namespace kx::engine;

namespace {

TEST(ModuleLinking, SelfRegisteringModulesReachTheSharedLibrarysRegistry) {
    void* probe = ::dlopen(KX_LINK_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << ::dlerror();
    auto ids = reinterpret_cast<int (*)(char*, int)>(::dlsym(probe, "kx_link_probe_ids"));
    ASSERT_NE(ids, nullptr);
    std::string text(static_cast<size_t>(ids(nullptr, 0)) + 1, '\0');
    ids(text.data(), static_cast<int>(text.size()));
    text.resize(text.size() - 1);
    EXPECT_EQ(text, "Link Probe Builtin\nLink Probe Sdk\n");
    // The library's registry is its own: its modules did not reach ours.
    EXPECT_EQ(CModuleFactory::Instance().GetById(L"Link Probe Builtin"), nullptr);
    // Unloading runs the library's registry teardown.
    EXPECT_EQ(::dlclose(probe), 0);
}

} // namespace
