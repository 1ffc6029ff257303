/*
 * Builds the table of preset formats and finds rows by file extension or by role. A row pairs an
 * extension with its read and write functions, so a caller that has the row needs no knowledge of
 * the format. Searches run from the front, so an earlier row wins over a later one that would
 * match too.
 */
#include "plugin/presets/PresetFormats.h"

#include <algorithm>

#include "plugin/presets/AuPresetUtil.h"
#include "plugin/presets/Vst2PresetUtil.h"
#include "plugin/presets/VstPresetUtil.h"
#include "plugin/presets/XmlPresetFile.h"

namespace kx::plugin {

namespace {

// Folds only A to Z, so the result does not depend on the locale. The sizes are compared first
// because std::equal reads b for the whole length of a.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

PresetFormatTable::PresetFormatTable()
    : rows_{
          // extension  name in the dialogs  save   listed role                  read, write
          {"vstpreset", "VST3 Preset",       true,  true,  PresetRole::native,   VstPresetUtil::readPresetFile, VstPresetUtil::writePresetFile},
          {"xmlpreset", "XML Preset",        true,  true,  PresetRole::document, readXmlPresetFile, writeXmlPresetFile},
          // Written in the native format, which its reader takes too.
          {"aupreset",  "Audio Unit Preset", true,  false, PresetRole::other,    AuPresetUtil::readPresetFile, VstPresetUtil::writePresetFile},
          {"fxp",       "",                  false, false, PresetRole::other,    Vst2PresetUtil::readPresetFile, Vst2PresetUtil::writePresetFile},
      }
{
}

// The result points into rows_, which add() may reallocate, so it must not be kept across an
// add().
const PresetFileFormat* PresetFormatTable::find(std::string_view path) const
{
    // The folders are cut off before the dot is sought: "/my.presets/bass" leaves "bass", which
    // has no extension, and gives null.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return nullptr;
    const std::string_view extension = name.substr(dot + 1);
    for (const PresetFileFormat& row : rows_) {
        if (extension == row.extension || (row.role == PresetRole::document && equalIgnoringCase(extension, row.extension)))
            return &row;
    }
    return nullptr;
}

const PresetFileFormat& PresetFormatTable::ofRole(PresetRole role) const
{
    return *std::find_if(rows_.begin(), rows_.end(), [role](const PresetFileFormat& row) { return row.role == role; });
}

} // namespace kx::plugin
