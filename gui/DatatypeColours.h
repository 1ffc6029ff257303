#pragma once
// The structure view's colour of each pin datatype, sRGB: a block's pin dots
// (ModuleViewStruct.h) and the wires from them (StructureWires.h).
#include <cstdint>

namespace kx::gui {

inline constexpr int32_t kDatatypeColourCount = 15;
inline constexpr uint8_t kDatatypeColours[kDatatypeColourCount][3] = {
    {0, 168, 0},   {188, 0, 0},   {217, 217, 0}, {0, 188, 188}, {0, 0, 0},     {0, 0, 188},   {0, 168, 168},
    {0, 137, 137}, {188, 92, 0},  {180, 94, 0},  {188, 0, 188}, {188, 0, 188}, {188, 0, 0},   {188, 0, 188},
    {188, 188, 188}};

} // namespace kx::gui
