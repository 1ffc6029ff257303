#pragma once
// Preset names as the controller meets them: as file names in the user preset folder, as
// items of the program list the editor shows.
//
// Names that come from outside (a bank's "Preset" elements, Save As) become file names in
// the preset folder, so they must not be able to name anything else: no separator, no "..",
// no leading dot (hidden files, and the temporary files of writes), no control character.
//
// Any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace kx::plugin::presets {

// The longest name, in bytes, that becomes a file name (with room for an extension).
inline constexpr size_t kMaxNameBytes = 200;

// Why `name` cannot be a preset's file name in the preset folder; empty when it can.
std::string presetNameProblem(std::string_view name);

// A name as one item of a comma-separated list (the program names and categories that
// the editor reads as an enum list): ',' and '=' would split the item or give it a value,
// so they become look-alikes (U+201A, U+FF1D); the first item gets a leading space when it
// starts with "range", which would make the whole list a numeric range (labels are
// trimmed, so the space is not shown).
std::string presetListItem(std::string_view name, bool isFirst);

} // namespace kx::plugin::presets
