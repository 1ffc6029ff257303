/*
 * Works out the bundle folder from the library's path, loads the plug-in's identity from an XML
 * resource in it and derives the folders the plug-in uses. Construction does all the loading: the
 * bundle folder is found first, because the resource lookup that fetches the identity file depends
 * on it, and the preset folder comes last, because it is built from the vendor and plug-in names
 * just read. Each step that fails ends the loading early and leaves the remaining members at their
 * defaults. Later calls only combine the stored bundle folder with fixed subfolders or read
 * further resources.
 */
#include "foundation/BundleInfo.h"

#include "foundation/UnicodeConversions.h"
#include "foundation/XmlLimits.h"
#include "foundation/it_enum_list.h"
#include "foundation/kxmp_dynamic_linking.h"
#include "os/FileSystem.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

namespace kx::foundation {

namespace {

constexpr const char* kIdentityFile = "factory.kx.xml";

// <bundle>/Contents/<arch>/<file> -> <bundle>; empty when the path does not have
// that shape (so a stray library never reads files from some unrelated folder).
std::string bundleFolderOf(const std::string& libraryPath)
{
    if (libraryPath.empty() || libraryPath.front() != '/')
        return {};
    // Peels the path from the right. For "/p/Name.vst3/Contents/x86_64-linux/Name.so" the three
    // separators found are those before "Name.so", "x86_64-linux" and "Contents", and the result
    // is "/p/Name.vst3". The checks against 0 also keep the "- 1" in the next search from wrapping
    // around.
    const size_t fileSep = libraryPath.rfind('/');
    if (fileSep == 0 || fileSep + 1 == libraryPath.size())
        return {};
    const size_t archSep = libraryPath.rfind('/', fileSep - 1);
    if (archSep == std::string::npos || archSep == 0 || archSep + 1 == fileSep)
        return {};
    const size_t contentsSep = libraryPath.rfind('/', archSep - 1);
    if (contentsSep == std::string::npos || contentsSep == 0)
        return {};
    if (libraryPath.compare(contentsSep + 1, archSep - contentsSep - 1, "Contents") != 0)
        return {};
    return libraryPath.substr(0, contentsSep);
}

std::string textAttribute(const TiXmlElement* e, const char* name)
{
    // A missing element and a missing attribute both read as empty text, so callers can pass the
    // result of FirstChildElement unchecked.
    const char* value = e ? e->Attribute(name) : nullptr;
    return value ? value : "";
}

// Signed decimal; false (and `out` untouched) when the text holds no number.
// Values beyond int32 saturate, except that allowUnsigned32 takes 2^31..2^32-1
// as their 32-bit pattern (the plug-in id is an unsigned number stored in an int32).
bool intAttribute(const TiXmlElement* e, const char* name, int32_t& out, bool allowUnsigned32 = false)
{
    const char* text = e ? e->Attribute(name) : nullptr;
    if (!text)
        return false;
    // std::from_chars accepts neither leading white space nor '+', so both are skipped by hand.
    // Text after the digits is ignored: "12 ms" reads as 12.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    if (*text == '+')
        ++text;
    const char* end = text + std::char_traits<char>::length(text);
    int64_t value = 0;
    const auto result = std::from_chars(text, end, value);
    if (result.ptr == text)
        return false;
    // On overflow from_chars leaves value untouched but still moves ptr past the digits, so the
    // sign has to be taken from the text.
    if (result.ec == std::errc::result_out_of_range)
        value = *text == '-' ? INT64_MIN : INT64_MAX;
    // With allowUnsigned32, 4294967295 is stored as -1 and 2147483648 as INT32_MIN; without it
    // both saturate to INT32_MAX.
    if (allowUnsigned32 && value > INT32_MAX && value <= int64_t{UINT32_MAX})
        out = static_cast<int32_t>(static_cast<uint32_t>(value));
    else
        out = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return true;
}

void boolAttribute(const TiXmlElement* e, const char* name, bool& out)
{
    // The current value of out is the fallback, so a missing or unknown text keeps the default
    // already in the record.
    out = BundleInfo::parseBool(e ? e->Attribute(name) : nullptr, out);
}

std::string trimmedTrailingSlashes(std::string path)
{
    // Stops at one character so that the root folder "/" survives.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

BundleInfo* BundleInfo::instance()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the identity file has been read. Callers must not delete the pointer.
    static BundleInfo info;
    return &info;
}

BundleInfo::BundleInfo()
    : BundleInfo(PathToBytes(MP_GetDllFilename()))
{
}

BundleInfo::BundleInfo(const std::string& libraryPath)
{
    initPluginInfo(libraryPath);
}

bool BundleInfo::parseBool(const char* text, bool fallback)
{
    if (!text)
        return fallback;
    // Only as many characters as the word has are compared, so "yes please" and "10" are true.
    // Leading white space is not skipped: " true" gives the fallback.
    for (const char* word : {"true", "yes", "1"})
        if (::strncasecmp(text, word, std::char_traits<char>::length(word)) == 0)
            return true;
    for (const char* word : {"false", "no", "0"})
        if (::strncasecmp(text, word, std::char_traits<char>::length(word)) == 0)
            return false;
    return fallback;
}

void BundleInfo::initPluginInfo(const std::string& libraryPath)
{
    // The editor's own engine reads no identity file (never the case in a bundle).
    isEditor_ = libraryPath.find("Engine.dll") != std::string::npos;
    // Leaves the bundle folder empty and the identity at its defaults, so resource lookups return
    // nothing here.
    if (isEditor_)
        return;

    // Must be set before getResource is called below, which looks inside this folder.
    bundleFolder_ = bundleFolderOf(libraryPath);
    if (bundleFolder_.empty()) {
        std::fputs("Could not determine bundle location.\n", stdout);
        std::fflush(stdout);
        return;
    }

    const std::string xml = getResource(kIdentityFile);
    TiXmlDocument doc;
    // The bundle folder stays set here, so hasBundle() is true and other resources remain readable
    // although the identity keeps its defaults (plug-in id -1).
    if (xml.empty() || !parseBoundedXml(doc, xml, nullptr, TIXML_ENCODING_UTF8))
        return;

    // Filled locally and moved into info_ at the end; attributes that are absent keep the defaults
    // of the struct.
    pluginInformation info;
    if (const TiXmlElement* root = doc.RootElement()) {
        info.vendorName = textAttribute(root->FirstChildElement("Vendor"), "Name");

        const TiXmlElement* plugins = root->FirstChildElement("Plugins");
        // Only the first "Plugin" element is read; further ones are ignored.
        if (const TiXmlElement* plugin = plugins ? plugins->FirstChildElement("Plugin") : nullptr) {
            info.name = textAttribute(plugin, "Name");
            info.subCategories = textAttribute(plugin, "subCategories");
            info.manufacturerId = textAttribute(plugin, "ManufacturerId");
            // The only attribute read with allowUnsigned32, since ids from 2^31 upward must keep
            // their bit pattern instead of saturating.
            intAttribute(plugin, "PluginID", info.pluginId, true);
            boolAttribute(plugin, "outputsAsStereoPairs", info.outputsAsStereoPairs);
            boolAttribute(plugin, "monoUseOk", info.monoUseOk);
            boolAttribute(plugin, "emulateIgnorePC", info.emulateIgnorePC);
            intAttribute(plugin, "numMidiIn", info.numMidiIn);
            // Depends on numMidiIn having been read just above; without MIDI inputs the flag stays
            // false whatever the file says.
            if (info.numMidiIn != 0)
                boolAttribute(plugin, "vst316ChanCc", info.vst316ChanCc);
            intAttribute(plugin, "latencyCompensation", info.latencyCompensation);
            if (info.latencyCompensation != 1 && info.latencyCompensation != 2)
                info.latencyCompensation = 0;
            intAttribute(plugin, "inputCount", info.inputCount);
            intAttribute(plugin, "outputCount", info.outputCount);

            // A name for each output at most: a range list can name billions.
            const size_t outputs = static_cast<size_t>(std::clamp(info.outputCount, 0, kMaxOutputNames));
            it_enum_list names(Utf8ToWstring(textAttribute(plugin, "outputNames")));
            // Stops at whichever ends first, the list or the output count, so outputNames can be
            // shorter than outputCount and must not be indexed by output number unchecked.
            for (names.First(); !names.IsDone() && info.outputNames.size() < outputs; names.Next())
                info.outputNames.push_back(WStringToUtf8(names.CurrentItem().text));
        }
    }
    // info is moved from here, so the preset folder below has to take its names from info_.
    info_ = std::move(info);
    // The plug-in factory sets this again from its own reading.
    userPresetFolder_ = makeUserPresetFolder(info_.vendorName, info_.name);
}

std::string BundleInfo::getResource(const char* name) const
{
    if (!name || bundleFolder_.empty())
        return {};
    // An empty result means the name was refused; the file is opened only through the resolved
    // path.
    const std::string path = os::resolveInsideFolder(bundleFolder_ + "/Contents/Resources", name);
    if (path.empty())
        return {};
    std::string bytes;
    switch (os::readWholeFile(path, bytes)) {
    case os::ReadResult::ok:
        return bytes;
    case os::ReadResult::readError:
        std::fputs("Error reading file\n", stderr);
        return {};
    case os::ReadResult::notFound:
    case os::ReadResult::notRegularFile:
    case os::ReadResult::tooLarge:
        return {};
    }
    return {};
}

std::wstring BundleInfo::contentsFolder(const char* sub) const
{
    // sub is appended as written, so the caller decides whether the folder ends in '/'.
    return bundleFolder_.empty() ? std::wstring() : PathToWide(bundleFolder_ + "/Contents/" + sub);
}

std::wstring BundleInfo::getKxmFolder() const
{
    return contentsFolder("PlugIns");
}

std::wstring BundleInfo::getResourceFolder() const
{
    return contentsFolder("Resources");
}

std::wstring BundleInfo::getImbeddedFileFolder() const
{
    return contentsFolder("Resources/");
}

std::wstring BundleInfo::getUserDocumentFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return PathToWide(trimmedTrailingSlashes(home));

    // The strings of the account entry live in buffer, so pw_dir has to be converted before this
    // function returns.
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir
        || found->pw_dir[0] != '/')
        return {};
    return PathToWide(trimmedTrailingSlashes(found->pw_dir));
}

std::wstring BundleInfo::makeUserPresetFolder(const std::string& vendorName, const std::string& pluginName)
{
    // Both names become single path components below, so they are checked before anything is
    // joined.
    if (!os::isPlainFileName(vendorName) || !os::isPlainFileName(pluginName))
        return {};
    const std::wstring home = getUserDocumentFolder();
    if (home.empty())
        return {};
    // With "/" as home the base becomes empty, which gives "/.vst3/presets/" and not
    // "//.vst3/presets/".
    const std::wstring base = home == L"/" ? std::wstring() : home;
    return base + L"/.vst3/presets/" + PathToWide(vendorName) + L"/" + PathToWide(pluginName) + L"/";
}

} // namespace kx::foundation
