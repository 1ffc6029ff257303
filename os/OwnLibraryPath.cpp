#include "os/OwnLibraryPath.h"

#include "os/FileSystem.h"

#include <dlfcn.h>
#include <link.h>

namespace kx::os {
namespace {

// An address inside this library for dladdr; kept out of line so it is not
// folded into a caller living in another object.
[[gnu::noinline, gnu::used]] void ownLibraryAnchor() {}

} // namespace

std::string libraryPathOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    // The main program's link map has no name (dladdr would give argv[0]).
    if (map && map->l_name && !*map->l_name)
        return canonicalPath("/proc/self/exe");
    if (!info.dli_fname || !*info.dli_fname)
        return {};
    const std::string name = info.dli_fname;
    if (name.front() == '/')
        return name; // kept as loaded: a bundle reached through a link stays that bundle
    return canonicalPath(name); // a relative dlopen
}

std::string ownLibraryPath()
{
    return libraryPathOf(reinterpret_cast<const void*>(&ownLibraryAnchor));
}

} // namespace kx::os
