#include "platform/core/OwnLibraryPath.h"

#include <dlfcn.h>

#include <cstdlib>

namespace kx::platform {
namespace {

// An address inside this library for dladdr; kept out of line so it is not
// folded into a caller living in another object.
[[gnu::noinline, gnu::used]] void ownLibraryAnchor() {}

} // namespace

std::string libraryPathOf(const void* address)
{
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    const std::string name = info.dli_fname;
    if (name.front() == '/')
        return name; // kept as loaded: a bundle reached through a link stays that bundle
    // A relative name (the main program's argv[0], or a relative dlopen) is made absolute.
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string ownLibraryPath()
{
    return libraryPathOf(reinterpret_cast<const void*>(&ownLibraryAnchor));
}

} // namespace kx::platform
