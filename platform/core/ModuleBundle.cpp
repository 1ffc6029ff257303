/*
 * Finds a shared library by plain name inside a plug-in folder and loads it with dlopen. open runs
 * resolveInFolder, which checks the name, resolves links and compares the real paths, and hands
 * only an accepted path to openPath; openPath itself loads whatever path it is given. The returned
 * object owns the handle, so addresses from symbol() may not be used after its destruction unless
 * keepLoaded_ was set.
 */
#include "platform/core/ModuleBundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace kx::platform {
namespace {

constexpr const char* kArchFolder = "Contents/x86_64-linux/";

std::string canonical(const std::string& path) {
    // With a null buffer realpath allocates the result, hence the free below. It fails for a path
    // that does not exist, which callers see as an empty string.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        // Backslashes are refused too: names written on other systems use them
        // as separators, and no legitimate bundle name needs one.
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    }
    return true;
}

// A shared prefix is not enough: for folder "/a/plug", the child "/a/plugins/x" has an 'i' where
// the slash must be and is refused. The root folder is handled apart because it already ends in
// its slash.
bool isBelow(const std::string& child, const std::string& folder) {
    if (folder == "/")
        return child.size() > 1 && child[0] == '/';
    return child.size() > folder.size() + 1 && child.compare(0, folder.size(), folder) == 0 &&
           child[folder.size()] == '/';
}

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
    if (!isPlainName(name)) {
        error = BundleError::badName;
        return {};
    }
    const std::string root = canonical(folder);
    if (root.empty()) {
        error = BundleError::notFound;
        return {};
    }
    const std::string target = canonical(root + "/" + name);
    if (target.empty()) {
        error = BundleError::notFound;
        return {};
    }
    // Both paths are canonical by now, so a link in the folder that leads elsewhere shows up in
    // this plain text comparison.
    if (!isBelow(target, root)) {
        error = BundleError::outsideFolder;
        return {};
    }

    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        error = BundleError::notFound;
        return {};
    }
    // A regular file is taken as the library itself; a directory is searched for one below.
    if (S_ISREG(info.st_mode))
        return target;
    if (!S_ISDIR(info.st_mode)) {
        error = BundleError::notFound;
        return {};
    }

    // The library is named after the requested name without its last extension: "Synth.v2.kx"
    // looks for "Synth.v2.so". A leading dot does not count as an extension.
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    const std::string library = canonical(target + "/" + kArchFolder + stem + ".so");
    if (library.empty() || ::stat(library.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = BundleError::notFound;
        return {};
    }
    // A link inside the bundle may point anywhere: check the final file as well.
    if (!isBelow(library, root)) {
        error = BundleError::outsideFolder;
        return {};
    }
    return library;
}

std::unique_ptr<ModuleBundle> ModuleBundle::open(const std::string& folder, const std::string& name,
                                                 BundleError& error, std::string* detail) {
    const std::string library = resolveInFolder(folder, name, error);
    if (library.empty())
        return nullptr;
    auto bundle = openPath(library, detail);
    if (!bundle)
        error = BundleError::loadFailed;
    return bundle;
}

std::unique_ptr<ModuleBundle> ModuleBundle::openPath(const std::string& libraryPath,
                                                     std::string* detail) {
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the module's symbols out of the lookup for libraries loaded later.
    void* handle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (detail) {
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
    return ::dlsym(handle_, name);
}

} // namespace kx::platform
