#pragma once
// The plug-in's bundle and identity.
//
// The library file is generic; what makes it a particular instrument lives in
// its bundle: Name.vst3/Contents/x86_64-linux/Name.so, with the identity file
// "factory.kx.xml" and the patch resources in Contents/Resources and external
// module bundles in Contents/PlugIns. BundleInfo finds the bundle from the
// library's own path, reads the identity record once, reads resources whole and
// names the folders. Nothing resolves against the working directory: with no
// bundle every lookup fails.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::foundation {

class BundleInfo {
public:
    struct pluginInformation {
        int32_t pluginId = -1;
        std::string manufacturerId;
        int32_t inputCount = 0;
        int32_t outputCount = 0;
        int32_t numMidiIn = 0;
        int32_t latencyCompensation = 0; // 0, 1 or 2
        std::string name;
        std::string vendorName;
        std::string subCategories;
        bool outputsAsStereoPairs = false;
        bool emulateIgnorePC = false;
        bool monoUseOk = false;
        bool vst316ChanCc = false;
        std::vector<std::string> outputNames; // UTF-8 labels of the "outputNames" enum list
    };

    static constexpr const char* resourceTypeScheme = "res://";
    // More output names than this are not kept, whatever "outputCount" says.
    static constexpr int32_t kMaxOutputNames = 4096;

    // Any thread. The process-wide instance, built on first use from this
    // library's own path. Never null.
    static BundleInfo* instance();

    // A bundle info for the library at libraryPath (tests, tools). Reads the
    // identity file at once. Prints "Could not determine bundle location." on
    // standard output when the path does not lie in a bundle.
    explicit BundleInfo(const std::string& libraryPath);

    BundleInfo(const BundleInfo&) = delete;
    BundleInfo& operator=(const BundleInfo&) = delete;

    const pluginInformation& getPluginInfo() const { return info_; }
    int32_t getPluginId() const { return info_.pluginId; }
    // Written once by the plug-in factory during its initialisation, before any
    // processor or controller exists; read from any thread afterwards.
    void setPluginId(int32_t id) { info_.pluginId = id; }

    // The whole file `name` of the Resources folder, as bytes. Empty when the name
    // is null or would leave that folder (absolute, "..", a link pointing out),
    // the bundle is not found, or the file is missing or not a regular file.
    // A failing read prints "Error reading file" on standard error.
    std::string getResource(const char* name) const;
    // Bundle resources are plain files here, found by file lookups.
    bool ResourceExists(const char*) const { return false; }

    bool hasBundle() const { return !bundleFolder_.empty(); }
    const std::string& bundleFolder() const { return bundleFolder_; }
    // The folders are wide paths (PathToWide): PathToBytes gives the file system's bytes.
    // Contents/PlugIns, without a trailing '/'; empty without a bundle.
    std::wstring getKxmFolder() const;
    // Contents/Resources, without a trailing '/'; empty without a bundle.
    std::wstring getResourceFolder() const;
    // Contents/Resources/ with its trailing '/'; empty without a bundle.
    std::wstring getImbeddedFileFolder() const;

    // "HOME", or the home folder of the user's account entry when HOME is not set
    // (or not absolute); no trailing '/'; empty when neither exists.
    static std::wstring getUserDocumentFolder();
    // <home>/.vst3/presets/<vendor>/<plug-in>/, or empty when a name is empty or
    // could leave that folder ('/', '\', ".", "..", control characters).
    static std::wstring makeUserPresetFolder(const std::string& vendorName, const std::string& pluginName);

    const std::wstring& getUserPresetFolder() const { return userPresetFolder_; }
    // Written once by the plug-in factory (see setPluginId).
    void setUserPresetFolder(std::wstring folder) { userPresetFolder_ = std::move(folder); }

    // True only inside the editor's own engine, never in a plug-in bundle.
    bool isEditor() const { return isEditor_; }

    // Boolean attribute text: "true", "yes", "1" (any case, as a prefix) give
    // true, "false", "no", "0" false; anything else leaves `fallback`.
    static bool parseBool(const char* text, bool fallback);

private:
    BundleInfo();
    void initPluginInfo(const std::string& libraryPath);
    std::wstring contentsFolder(const char* sub) const;

    pluginInformation info_;
    std::string bundleFolder_; // bytes, empty when not found
    std::wstring userPresetFolder_;
    bool isEditor_ = false;
};

} // namespace kx::foundation
