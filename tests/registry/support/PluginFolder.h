#pragma once
// A temporary plug-in folder for tests: made fresh per test, removed with its content.
#include <filesystem>
#include <string>

namespace kx::test {

class PluginFolder {
public:
    PluginFolder();
    ~PluginFolder();
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Copies a library in as a bundle folder "<name>/Contents/x86_64-linux/<stem>.so".
    void addBundle(const std::string& name, const std::string& library) const;
    // Copies a library in as a plain file.
    void addFile(const std::string& name, const std::string& library) const;

private:
    std::filesystem::path path_;
};

} // namespace kx::test
