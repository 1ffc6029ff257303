#pragma once
// External module bundles: a folder "X.<ext>/Contents/x86_64-linux/X.so" or a
// plain shared library, found by name inside the plug-in folder and opened with
// dlopen(RTLD_NOW | RTLD_LOCAL). The name comes from resource files, so it is
// untrusted: it may not name anything outside the folder (see resolveInFolder).

#include <memory>
#include <string>

namespace kx::os {

enum class BundleError {
    none,
    badName,        // empty, absolute, contains a separator, "." or ".."
    notFound,       // no such file or folder, or no library inside the folder
    outsideFolder,  // resolves (through links) to a place outside the folder
    loadFailed,     // dlopen refused the library
};

class ModuleBundle {
public:
    // Any thread. The library file that `name` stands for inside `folder`:
    // the path itself for a plain file, else the folder's
    // Contents/x86_64-linux/<name without extension>.so. Both the folder and
    // the result are canonicalised with realpath; a result that does not lie
    // below the folder is refused. Returns the canonical path, or empty with
    // `error` set.
    static std::string resolveInFolder(const std::string& folder, const std::string& name,
                                       BundleError& error);

    // Any thread. Resolves and loads; null on failure with `error` set and
    // `detail` holding the loader's own words where it has some.
    static std::unique_ptr<ModuleBundle> open(const std::string& folder, const std::string& name,
                                              BundleError& error, std::string* detail = nullptr);

    // Loads a library by explicit path, without any folder check (tests, and
    // callers that resolved the path themselves).
    static std::unique_ptr<ModuleBundle> openPath(const std::string& libraryPath,
                                                  std::string* detail = nullptr);

    ModuleBundle(const ModuleBundle&) = delete;
    ModuleBundle& operator=(const ModuleBundle&) = delete;

    // Closes the library unless keepLoaded() was called.
    ~ModuleBundle();

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;

    const std::string& path() const { return path_; }

    // Leave the library mapped when this object dies. Used for bundles that
    // live until process exit: unmapping code during static destruction can
    // pull it from under objects or atexit handlers that it created.
    void keepLoaded() { keepLoaded_ = true; }

private:
    ModuleBundle(void* handle, std::string path);

    void* handle_ = nullptr;
    std::string path_;
    bool keepLoaded_ = false;
};

const char* toString(BundleError error);

} // namespace kx::os
