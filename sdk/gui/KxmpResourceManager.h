#pragma once
// Resources for GUI modules: finds a resource (image, image metadata, audio,
// instrument, MIDI file) among the bundle's resources by short name and type,
// taking the editor skin into account, and opens resources as files.
//
// Lookup (names are UTF-8):
//   "__nativePresetsFolder"   the user preset folder
//   short name "knob.png"     skinned types: <skin>__knob, then default__knob;
//                             each tried bare, then with each extension of the type
//   authoring-tool path       a name with ':' is mangled ("/" and "\" to "__",
//                             ":" to "_"); skinned types also try the part after
//                             "\skins\"
// Every candidate resolves inside the resource folder: a name, skin or path
// that would lead out of it (absolute, "..", a link pointing out) finds nothing.
//
// URIs: "res://" + name reads a bundle resource whole; anything else is a path.
// Any thread: the editors of several instances, on threads of their own, share the
// process-wide manager (the lookups only read the bundle).

#include "sdk/mp_api.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kx::foundation {
class BundleInfo;
}

class KxmpResourceManager {
public:
    // The process-wide manager over BundleInfo::instance().
    static KxmpResourceManager& Instance();

    // A manager over the given bundle, which must outlive it (tests).
    explicit KxmpResourceManager(const kx::foundation::BundleInfo& bundle) : bundle_(bundle) {}
    KxmpResourceManager(const KxmpResourceManager&) = delete;
    KxmpResourceManager& operator=(const KxmpResourceManager&) = delete;

    // Writes the found path (UTF-8) to returnString and returns 0, or writes an
    // empty text and returns -1; -2 when returnString is not an IString.
    // `flag` is not used by the lookup.
    int32_t RegisterResourceUri(int32_t moduleHandle, const std::string& skinName, const char* resourceName,
                                const char* resourceType, kxmp::IMpUnknown* returnString, bool flag = false);
    int32_t FindResourceU(int32_t moduleHandle, const std::string& skinName, const char* resourceName,
                          const char* resourceType, kxmp::IMpUnknown* returnString);

    // A "res://" URI gives the resource's bytes in memory, any other URI the file
    // opened for reading. 0 with one reference for the caller, or -1 and null.
    int32_t OpenUri(const char* uri, kxmp::IProtectedFile2** returnFile);

    // The registered-URI map (never filled by this system).
    void ClearResourceUris(int32_t moduleHandle)
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        registeredUris_.erase(moduleHandle);
    }
    void ClearAllResourceUris()
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        registeredUris_.clear();
    }

    // The lookup itself: the path found, or empty.
    std::string findResource(const std::string& skinName, const std::string& name, const std::string& type) const;

    struct TypeInfo {
        std::vector<const char*> extensions; // tried in order, with the dot
        bool skinned;
    };
    // The extensions and skinning of a resource type ("Image", "png", ...);
    // unknown types have no extensions and no skin.
    static TypeInfo typeInfo(const std::string& type);

private:
    // folder + "/" + relative when it names a regular file inside the folder.
    std::string fileInside(const std::string& folder, const std::string& relative) const;

    const kx::foundation::BundleInfo& bundle_;
    std::mutex mutex_; // guards registeredUris_
    std::multimap<int32_t, std::string> registeredUris_;
};
