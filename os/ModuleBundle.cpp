/*
 * Turns a bundle name into a library file inside a given folder, loads it and hands out its
 * symbols. open() resolves the name first and passes only the resulting canonical path to
 * openPath(), which wraps the loader's handle in an object that owns it. Resolution problems are
 * reported through the error code, while the loader's own message travels separately in the detail
 * string.
 */
#include "os/ModuleBundle.h"

#include "os/FileSystem.h"

#include <dlfcn.h>

namespace kx::os {
namespace {

constexpr const char* kArchFolder = "Contents/x86_64-linux/";

} // namespace

const char* toString(BundleError error) {
    switch (error) {
    case BundleError::none: return "no error";
    case BundleError::badName: return "module bundle name may not leave the plug-in folder";
    case BundleError::notFound: return "module bundle not found";
    case BundleError::outsideFolder: return "module bundle lies outside the plug-in folder";
    case BundleError::loadFailed: return "module bundle could not be loaded";
    }
    return "unknown error";
}

std::string ModuleBundle::resolveInFolder(const std::string& folder, const std::string& name,
                                          BundleError& error) {
    error = BundleError::none;
    if (!isPlainFileName(name)) {
        error = BundleError::badName;
        return {};
    }
    // isBelowFolder needs canonical paths on both sides, so the folder's own links are resolved
    // before anything is compared with it.
    const std::string root = folder.empty() ? std::string() : canonicalPath(folder);
    if (root.empty()) {
        error = BundleError::notFound;
        return {};
    }
    const std::string target = canonicalPath(root + "/" + name);
    if (target.empty()) {
        error = BundleError::notFound;
        return {};
    }
    if (!isBelowFolder(target, root)) {
        error = BundleError::outsideFolder;
        return {};
    }
    if (isRegularFile(target))
        return target;
    // What is left here is neither file nor folder, such as a device or pipe.
    if (!isDirectory(target)) {
        error = BundleError::notFound;
        return {};
    }

    // Only the last extension goes: "Gain.ext" gives "Gain" and "a.b.ext" gives "a.b". A name
    // whose only dot comes first, like ".ext", is kept whole.
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    const std::string library = canonicalPath(target + "/" + kArchFolder + stem + ".so");
    if (library.empty() || !isRegularFile(library)) {
        error = BundleError::notFound;
        return {};
    }
    // A link inside the bundle may point anywhere: check the final file as well.
    if (!isBelowFolder(library, root)) {
        error = BundleError::outsideFolder;
        return {};
    }
    return library;
}

std::unique_ptr<ModuleBundle> ModuleBundle::open(const std::string& folder, const std::string& name,
                                                 BundleError& error, std::string* detail) {
    const std::string library = resolveInFolder(folder, name, error);
    // On this path `detail` is left untouched, since the loader was never asked.
    if (library.empty())
        return nullptr;
    auto bundle = openPath(library, detail);
    if (!bundle)
        error = BundleError::loadFailed;
    return bundle;
}

std::unique_ptr<ModuleBundle> ModuleBundle::openPath(const std::string& libraryPath,
                                                     std::string* detail) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (detail) {
            // dlerror clears its message when read, so it is called once and the result kept.
            const char* text = ::dlerror();
            *detail = text ? text : "";
        }
        return nullptr;
    }
    return std::unique_ptr<ModuleBundle>(new ModuleBundle(handle, libraryPath));
}

ModuleBundle::ModuleBundle(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

ModuleBundle::~ModuleBundle() {
    if (handle_ && !keepLoaded_)
        ::dlclose(handle_);
}

void* ModuleBundle::symbol(const char* name) const {
    if (!handle_ || !name)
        return nullptr;
    // The address is valid only while the library stays mapped, so it must not be used after this
    // object closes it.
    return ::dlsym(handle_, name);
}

} // namespace kx::os
