/*
 * Reads preset files into entries, merges the user's and the factory's into one sorted list, and
 * finds or adds the entry for a restored state. scanFolder gives each file's text to parse, and
 * its results are meant for assign, which replaces the whole list. Entries are addressed by
 * position, so a position taken before assign or addRestored may name another entry afterwards.
 */
#include "plugin/presets/PresetList.h"

#include <algorithm>

#include "foundation/FileFinder.h"
#include "foundation/FilePaths.h"
#include "foundation/UnicodeConversions.h"
#include "parameters/PresetDocument.h"
#include "plugin/MessageLog.h"
#include "plugin/presets/ParsedPresetXml.h"
#include "plugin/presets/PresetNames.h"

namespace kx::plugin {
using namespace foundation;
using namespace parameters;

namespace {

// Four digits and '_', with at least two bytes after them, so erasing the five-byte prefix leaves
// a name: "0007_Bass" becomes "Bass".
bool startsWithDigits(const std::string& name)
{
    return name.size() >= 7 && std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
           name[4] == '_';
}

} // namespace

std::vector<PresetInfo> PresetList::scanFolder(const std::wstring& folder, const PresetFileFormat& format,
                                               const PresetFileIdentity& identity, MessageLog& log)
{
    std::vector<PresetInfo> found;
    if (folder.empty())
        return found;
    const std::string search = PathToBytes(combinePathAndFile(folder, L"")) + "*." + std::string(format.extension);
    for (FileFinder it(search); !it.done(); it.next()) {
        if (it->isFolder)
            continue;
        // A file that cannot be read gives empty text, which does not parse, so it ends in the
        // same report as a file with bad XML.
        PresetInfo entry = parse(PathToWide(it->fullPath), format.read(it->fullPath, identity));
        if (entry.path.empty()) {
            log.report("not a preset: " + it->fullPath);
            continue;
        }
        found.push_back(std::move(entry));
    }
    return found;
}

PresetInfo PresetList::parse(const std::wstring& path, const std::string& xml)
{
    ParsedPresetXml parsed(xml);
    if (!parsed.ok)
        return {};
    PresetInfo entry;
    std::wstring name, folder, extension;
    decompose_filename(path, name, folder, extension);
    entry.name = WStringToUtf8(name);
    // The digits only order the files.
    if (startsWithDigits(entry.name))
        entry.name.erase(0, 5);
    const tinyxml2::XMLElement* holder = parsed.document.FirstChildElement("Preset");
    if (holder == nullptr)
        holder = parsed.document.FirstChildElement("Parameters");
    if (holder != nullptr && holder->Attribute("category") != nullptr)
        entry.category = PresetDocument::cappedName(holder->Attribute("category"));
    // The path is set only once the XML has parsed, since scanFolder takes an empty path as
    // failure. The hash covers the whole text as read, so findRestored matches by hash only a
    // state hashed from the same bytes.
    entry.index = -1;
    entry.path = path;
    entry.hash = std::hash<std::string>{}(xml);
    return entry;
}

void PresetList::assign(std::vector<PresetInfo> user, std::vector<PresetInfo> factory)
{
    entries_ = std::move(user);
    const auto userEnd = static_cast<std::ptrdiff_t>(entries_.size());
    for (PresetInfo& preset : factory) {
        const auto stand = std::find_if(entries_.begin(), entries_.begin() + userEnd,
                                        [&](const PresetInfo& p) { return p.name == preset.name; });
        if (stand != entries_.begin() + userEnd) {
            stand->isFactory = true;
            continue;
        }
        preset.isFactory = true;
        entries_.push_back(std::move(preset));
    }
    // Categories "", "Lead" and "Bass" come out as "Bass", "Lead", "". Entries equal in every key
    // keep their order, the user's before the factory's.
    std::stable_sort(entries_.begin(), entries_.end(), [](const PresetInfo& a, const PresetInfo& b) {
        if (a.category.empty() != b.category.empty())
            return !a.category.empty();
        if (a.category != b.category)
            return a.category < b.category;
        if (a.index != b.index)
            return a.index < b.index;
        return a.name < b.name;
    });
}

int32_t PresetList::find(const std::function<bool(const PresetInfo&)>& matches) const
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), matches);
    return it == entries_.end() ? -1 : static_cast<int32_t>(it - entries_.begin());
}

PresetList::Match PresetList::findRestored(std::size_t hash, const std::string& name) const
{
    // Both tests run on each entry in turn, so a name match at position 2 is returned even if
    // position 5 has the hash.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].hash == hash)
            return {static_cast<int32_t>(i), true};
        if (entries_[i].name == name && !entries_[i].isSession)
            return {static_cast<int32_t>(i), false};
    }
    return {};
}

int32_t PresetList::addRestored(PresetInfo entry)
{
    // The old restored entry goes before the new one is added, so the position returned is final:
    // with 10 other entries it is 10. The list is not sorted again, which leaves those 10 in their
    // order.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const PresetInfo& p) { return p.isSession; }),
                   entries_.end());
    entry.isSession = true;
    entries_.push_back(std::move(entry));
    return static_cast<int32_t>(entries_.size() - 1);
}

// An empty field still takes its place between commas, so item i belongs to entry i in both the
// names and the categories.
std::string PresetList::joined(std::string PresetInfo::*field) const
{
    std::string list;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i > 0)
            list += ',';
        list += presets::presetListItem(entries_[i].*field, i == 0);
    }
    return list;
}

} // namespace kx::plugin
