#pragma once
// The preset list: the user's presets, the bundle's factory presets, and at most one entry
// for a state the host restored that matches no file. Its names and categories become the
// host controls "ProgramNamesList" (2) and "ProgramCategoriesList" (52); "Program" (3) is a
// position in it.
//
//   user folder ──scanFolder, each listed format──┐
//   factory folder ──scanFolder, preset XML───────┴─assign──> entries (a user preset of a
//       factory preset's name stands in for it), sorted: by category (uncategorised last),
//       then index, then name
//   a restored state ──findRestored──> the entry of its text, else of its name
//                    ──addRestored──> else the one restored entry, at the end
//
// UI thread, like the controller.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/presets/PresetFormats.h"

namespace kx::plugin {

class MessageLog;

struct PresetInfo {
    std::string name;
    std::string category;
    int32_t index = -1;
    std::wstring path; // PathToWide of the file's path
    std::size_t hash = 0;
    bool isFactory = false;
    bool isSession = false; // made from the host's restored state
};

class PresetList {
public:
    // Every regular file of the folder with exactly the format's extension, in the folder's
    // order, read by the format; a file that holds no preset is left out (choosing it would
    // load nothing) and reported.
    static std::vector<PresetInfo> scanFolder(const std::wstring& folder, const PresetFileFormat& format,
                                              const PresetFileIdentity& identity, MessageLog& log);
    // The entry of a preset file: named after the file ("0007_Bass Lead" lists as "Bass
    // Lead"), with its "category"; an entry without name and path when the XML does not parse.
    static PresetInfo parse(const std::wstring& path, const std::string& xml);

    // The user's presets, then the factory's, which a user preset of the same name stands in
    // for (flagged factory); sorted.
    void assign(std::vector<PresetInfo> user, std::vector<PresetInfo> factory);

    const std::vector<PresetInfo>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool has(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < entries_.size(); }
    // A copy of entry `index`; an empty entry when there is none.
    PresetInfo at(int32_t index) const { return has(index) ? entries_[static_cast<size_t>(index)] : PresetInfo{}; }
    // The position of the first entry that matches; -1 when none does.
    int32_t find(const std::function<bool(const PresetInfo&)>& matches) const;

    // The names (or categories) joined with ',', each made a safe list item.
    std::string namesList() const { return joined(&PresetInfo::name); }
    std::string categoriesList() const { return joined(&PresetInfo::category); }

    // A restored state's entry: the first whose text has the state's hash, unless an entry of
    // the state's name (not the restored one) comes first; -1 when there is neither.
    struct Match {
        int32_t position = -1;
        bool byHash = false;
    };
    Match findRestored(std::size_t hash, const std::string& name) const;
    // Replaces the restored entry: appended; its position.
    int32_t addRestored(PresetInfo entry);

private:
    std::string joined(std::string PresetInfo::*field) const;

    std::vector<PresetInfo> entries_;
};

} // namespace kx::plugin
