#pragma once
// What the list converters ("Voltage To List", "Voltage To List2", "KX Int To List") make of
// the enum list the patch file gives them.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::modules {

// Lists from a patch are cut to this many items.
inline constexpr int kMaxListItems = 4096;

// The values of the list's selectable items (separators skipped) in list order, each
// clamped to int16, at most kMaxListItems of them; [0] for a list without items. Build
// thread (it allocates).
std::vector<int16_t> enumItemValues(const std::wstring& list);

} // namespace kx::modules
