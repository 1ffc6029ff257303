/*
 * Turns a resource name, type and skin into the path of a regular file inside the bundle's
 * resource folder, and opens URIs as file objects. FindResourceU goes through RegisterResourceUri
 * to findResource, which builds candidate names and takes the first one that fileInside accepts.
 * OpenUri does not use that lookup: the scheme alone decides between bytes held in memory and a
 * file opened by path. The lookup reads only bundle_ and its arguments and therefore takes no
 * lock.
 */
#include "sdk/gui/KxmpResourceManager.h"

#include "foundation/BundleInfo.h"
#include "foundation/UnicodeConversions.h"
#include "os/FileSystem.h"
#include "sdk/gui/ProtectedFile.h"
#include "sdk/mp_ptr.h"

#include <string_view>

namespace {

constexpr std::string_view kPresetsFolderName = "__nativePresetsFolder";

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The name without its extension, when the last '.' lies in the last path component.
std::string withoutExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t separator = name.find_last_of("/\\");
    // "skins/knob.png" gives "skins/knob", while "v1.2/knob" stays whole because its last dot
    // belongs to the folder.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return name;
    return name.substr(0, dot);
}

} // namespace

KxmpResourceManager& KxmpResourceManager::Instance()
{
    // Built on first use; the language runs this initialisation once even when several threads
    // arrive together.
    static KxmpResourceManager instance(*kx::foundation::BundleInfo::instance());
    return instance;
}

KxmpResourceManager::TypeInfo KxmpResourceManager::typeInfo(const std::string& type)
{
    if (type == "ImageMeta")
        return {{".txt"}, true};
    // The order decides between files that share a base name: knob.png is found before knob.svg.
    if (type == "Image" || type == "png" || type == "svg")
        return {{".png", ".bmp", ".jpg", ".svg"}, true};
    if (type == "Audio" || type == "wav")
        return {{".wav"}, false};
    if (type == "Instrument" || type == "sfz" || type == "sf2")
        return {{".sf2", ".sfz"}, false};
    if (type == "MIDI" || type == "mid")
        return {{".mid"}, false};
    return {{}, false};
}

std::string KxmpResourceManager::fileInside(const std::string& folder, const std::string& relative) const
{
    const std::string path = kx::os::resolveInsideFolder(folder, relative);
    // An empty path from the resolver counts as not found, and so does a folder of that name.
    return !path.empty() && kx::os::isRegularFile(path) ? path : std::string();
}

std::string KxmpResourceManager::findResource(const std::string& skinName, const std::string& name,
                                              const std::string& type) const
{
    // Answered before the resource folder is looked at, so it works without one and ignores type
    // and skin.
    if (name == kPresetsFolderName)
        return kx::foundation::PathToBytes(bundle_.getUserPresetFolder());

    const std::string folder = kx::foundation::PathToBytes(bundle_.getResourceFolder());
    if (folder.empty() || name.empty())
        return {};
    const TypeInfo info = typeInfo(type);

    // A candidate as it is (when `bare`), then with each extension. (Resources are plain files
    // here: the bundle never reports a resource a file lookup would miss.)
    const auto tryCandidate = [&](const std::string& relative, bool bare) -> std::string {
        if (bare) {
            if (std::string hit = fileInside(folder, relative); !hit.empty())
                return hit;
        }
        for (const char* extension : info.extensions) {
            if (std::string hit = fileInside(folder, relative + extension); !hit.empty())
                return hit;
        }
        return {};
    };

    const std::string base = withoutExtension(name);
    if (name.find(':') == std::string::npos) {
        // "knob.png" of type "Image" with skin "blue" tries blue__knob, blue__knob.png,
        // blue__knob.bmp and so on, then the same for default__knob. The extension in the name is
        // dropped and does not steer the order.
        const std::string candidate = info.skinned ? "$SKIN__" + base : base;
        // An unskinned type still needs one pass through the loop, hence its list of one entry.
        const std::vector<std::string> skins =
            info.skinned ? std::vector<std::string>{skinName, "default"} : std::vector<std::string>{""};
        for (const std::string& skin : skins) {
            std::string relative = candidate;
            if (const std::size_t at = relative.find("$SKIN"); at != std::string::npos)
                relative.replace(at, 5, skin);
            if (std::string hit = tryCandidate(relative, true); !hit.empty())
                return hit;
        }
        return {};
    }

    // A full path as the authoring tool writes it. The path itself lies outside
    // the bundle and is not tried: only its mangled forms inside the folder are.
    std::vector<std::string> candidates;
    // "C:\skins\blue\knob.png" becomes "C___skins__blue__knob.png": one underscore for the colon,
    // two for each separator.
    candidates.push_back(replaceAll(replaceAll(replaceAll(name, "/", "__"), "\\", "__"), ":", "_"));
    if (info.skinned) {
        constexpr std::string_view skinsFolder = "\\skins\\";
        // The skin comes from the path here and skinName is not used: the same example gives
        // "blue__knob.png". Only backslashes and this exact case match.
        if (const std::size_t at = name.find(skinsFolder); at != std::string::npos)
            candidates.push_back(replaceAll(name.substr(at + skinsFolder.size()), "\\", "__"));
    }
    const bool hasExtension = base != name;
    for (const std::string& candidate : candidates) {
        // The exact file name goes first, so a knob.jpg asked for by name wins over a knob.png
        // beside it. Only then is the extension swapped for those of the type.
        if (hasExtension) {
            if (std::string hit = fileInside(folder, candidate); !hit.empty())
                return hit;
        }
        if (std::string hit = tryCandidate(withoutExtension(candidate), false); !hit.empty())
            return hit;
    }
    return {};
}

int32_t KxmpResourceManager::RegisterResourceUri(int32_t, const std::string& skinName, const char* resourceName,
                                                 const char* resourceType, kxmp::IMpUnknown* returnString, bool)
{
    auto text = kxmp::MpPtr<kxmp::IString>::query(returnString, kxmp::MP_IID_RETURNSTRING);
    if (!text)
        return kxmp::MP_NOSUPPORT;
    // std::string cannot be built from a null pointer, so a null name or type is passed on as
    // empty text.
    const std::string found =
        findResource(skinName, resourceName ? resourceName : "", resourceType ? resourceType : "");
    text->setData(found.data(), static_cast<int32_t>(found.size()));
    return found.empty() ? kxmp::MP_FAIL : kxmp::MP_OK;
}

int32_t KxmpResourceManager::FindResourceU(int32_t moduleHandle, const std::string& skinName,
                                           const char* resourceName, const char* resourceType,
                                           kxmp::IMpUnknown* returnString)
{
    return RegisterResourceUri(moduleHandle, skinName, resourceName, resourceType, returnString, false);
}

int32_t KxmpResourceManager::OpenUri(const char* uri, kxmp::IProtectedFile2** returnFile)
{
    if (returnFile == nullptr)
        return kxmp::MP_FAIL;
    *returnFile = nullptr;
    // The output was cleared just above, so each failure from here on leaves the caller with null.
    if (uri == nullptr)
        return kxmp::MP_FAIL;
    const std::string_view text(uri);
    const std::string_view scheme(kx::foundation::BundleInfo::resourceTypeScheme);
    // substr stops at the end of the text, so a URI shorter than the scheme simply compares
    // unequal.
    if (text.substr(0, scheme.size()) == scheme) {
        // getResource keeps the name inside the resource folder; a missing or
        // empty resource opens nothing.
        std::string bytes = bundle_.getResource(std::string(text.substr(scheme.size())).c_str());
        if (bytes.empty())
            return kxmp::MP_FAIL;
        *returnFile = ProtectedMemFile2::create(std::move(bytes));
        return kxmp::MP_OK;
    }
    ProtectedFile2* file = ProtectedFile2::open(std::string(text));
    if (file == nullptr)
        return kxmp::MP_FAIL;
    *returnFile = file;
    return kxmp::MP_OK;
}
