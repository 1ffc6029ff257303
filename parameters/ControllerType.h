#pragma once
// MIDI controller names and the arithmetic of 14-bit controller values.
//
// CONTROLLER_ENUM_LIST names the 128 controllers in the enum-list grammar of
// foundation/it_enum_list.h: "<none>" is -1, then one item per controller number 0-127.
// 14-bit values are built from two 7-bit data bytes: the MSB in bits 7-13, the LSB in 0-6.
//
// Any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::parameters {

extern const wchar_t* const CONTROLLER_ENUM_LIST;

// Replaces the low 7 bits with lsb (a 7-bit data byte), keeping bits 7-13.
void cntrl_update_lsb(uint16_t& value, int16_t lsb) noexcept;
void cntrl_update_lsb(int16_t& value, int16_t lsb) noexcept;
// Replaces bits 7-13 with msb (a 7-bit data byte), keeping the low 7 bits.
void cntrl_update_msb(uint16_t& value, int16_t msb) noexcept;
void cntrl_update_msb(int16_t& value, int16_t msb) noexcept;

// value / 16256 limited to 0-1: 16256 = 127 x 128, so a 7-bit value shifted up by 7 bits
// reaches 1.0 at 127.
float cntrl_to_fsample(int16_t value) noexcept;

struct ControllerType {
    // The per-voice automation kinds (18 "Voice/GlideStartPitch" and above).
    static constexpr bool isPolyphonic(int32_t kind) noexcept { return kind > 17; }
};

// The 128 controller names by number, built once (thread-safe) from CONTROLLER_ENUM_LIST.
const std::vector<std::wstring>& init_controller_descriptions();

// The 128 names that an enum list gives: each item's label at its value (values 0-127;
// others are ignored), "CC" and the number right-aligned in three characters where no
// item names a number.
std::vector<std::wstring> buildControllerDescriptions(const std::wstring& enumList);

} // namespace kx::parameters
