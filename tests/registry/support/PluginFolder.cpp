/*
 * Creates a uniquely named temporary directory, fills it with copies of libraries, and deletes it
 * with everything inside on destruction.
 */
#include "support/PluginFolder.h"

#include <cstdlib>
#include <stdexcept>

namespace kx::test {

namespace fs = std::filesystem;

PluginFolder::PluginFolder() {
    std::string pattern = (fs::temp_directory_path() / "kx-plugins-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

PluginFolder::~PluginFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ignored);
}

void PluginFolder::addBundle(const std::string& name, const std::string& library) const {
    const auto dot = name.rfind('.');
    // Good.kxm gives Good; a name without a dot is used whole.
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const fs::path arch = path_ / name / "Contents" / "x86_64-linux";
    fs::create_directories(arch);
    fs::copy_file(library, arch / (stem + ".so"), fs::copy_options::overwrite_existing);
}

void PluginFolder::addFile(const std::string& name, const std::string& library) const {
    fs::copy_file(library, path_ / name, fs::copy_options::overwrite_existing);
}

} // namespace kx::test
