#pragma once
// The preset file formats, one row each: the one place that names them. The controller's
// loads and saves, its preset list and banks, and the preset dialogs take their formats
// from this table, so a new format is a file of its own (reader and writer) and one row.
//
//   row: extension, name in the dialogs, offered for saving, listed, role, read, write
//
//   the controller ──find(path)──> the row of a file ──read / write──> the format's file
//   the preset dialogs ──rows()──> their list of file types, the native one first
//   the user folder's scan ──rows marked listed──> the preset list
//
// Roles:
//   native    the user folder's own format: banks are exported from and imported into
//             its files, and a save to a file whose type no row names writes it
//   document  the preset XML as it is (factory presets come in it): its extension matches
//             in any letter case; a load applies the file as it is, a save only writes it
//   other     loaded and saved as the native format is: a load looks the preset up in
//             the list, a save names the program after the file
// Every other extension matches exactly (case-sensitive). Paths are bytes.
//
// Any thread: a table is a value, and the rows' functions share nothing.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::plugin {

// What preset files carry of the plug-in ("factory.kx.xml").
struct PresetFileIdentity {
    std::string vendor;
    std::string pluginName;
    std::array<char, 16> classId{}; // the processor's class id
    int32_t programId = 0;          // program files: the id written (and accepted)
    int32_t otherProgramId = 0;     // program files: also accepted
};

enum class PresetRole { native, document, other };

struct PresetFileFormat {
    // The preset XML a file holds; empty when it holds none or cannot be read.
    using Reader = std::string (*)(const std::string& path, const PresetFileIdentity& identity);
    // Writes a preset (its name and XML) through a temporary file renamed into place;
    // false, with the reason in `error`, when nothing was written.
    using Writer = bool (*)(const std::string& path, const std::string& name, const std::string& xml,
                            const PresetFileIdentity& identity, std::string& error);

    std::string_view extension;  // without the dot
    std::string_view dialogName; // in the preset dialogs' list of types; empty: not listed
    bool offeredForSaving;       // listed in the save dialogs as well as the open dialogs
    bool listed;                 // the user folder's files of this type are in the preset list
    PresetRole role;
    Reader read;
    Writer write;
};

class PresetFormatTable {
public:
    // The plug-in's formats.
    PresetFormatTable();

    // The row of a file's extension; null when no row names it.
    const PresetFileFormat* find(std::string_view path) const;
    // The first row of the role; the table always has a native and a document row.
    const PresetFileFormat& ofRole(PresetRole role) const;
    const std::vector<PresetFileFormat>& rows() const { return rows_; }
    // One more format, after the others.
    void add(const PresetFileFormat& row) { rows_.push_back(row); }

private:
    std::vector<PresetFileFormat> rows_;
};

} // namespace kx::plugin
