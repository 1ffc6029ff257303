/*
 * Packs and unpacks 14-bit controller values made of two 7-bit halves, scales them to a 0 to 1
 * float, and builds a table of 128 controller names. The names come from one enum string, parsed
 * on first request and then shared by all callers.
 */
#include "parameters/ControllerType.h"

#include <algorithm>

#include "foundation/it_enum_list.h"

namespace kx::parameters {
using namespace foundation;

const wchar_t* const CONTROLLER_ENUM_LIST =
    L"<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,"
    L"6 - Data Entry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control,"
    L"13 - Effect 2 Control,14,15,16 - General Purpose Slider,17 - General Purpose Slider,"
    L"18 - General Purpose Slider,19 - General Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32,"
    L"33 - Mod Wheel LSB=33,34 - Breath LSB,35 - LSB,36 - Foot LSB,37 - Portamento Time LSB,"
    L"38 - Data Entry Slider LSB,39 - Volume LSB,40 - Balance LSB,41,42 - Pan LSB=42,"
    L"43 - Expression LSB,44 - Effect 1 LSB,45 - Effect 2 LSB,46,47,48 - General Purpose LSB=48,"
    L"49 - General Purpose LSB,50 - General Purpose LSB,51 - General Purpose LSB,52,53,54,55,56,57,58,"
    L"59,60,61,62,63,64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft pedal,68 - Legato,"
    L"69 - Hold 2 Pedal,70 - Sound Variation,71 - Sound Timbre,72 - Release Time,73 - Attack Time,"
    L"74 - Sound Brightness,75 - Sound Control,76 - Sound Control,77 - Sound Control,"
    L"78 - Sound Control,79 - Sound Control,80 - General Purpose button,81 - General Purpose button,"
    L"82 - General Purpose button,83 - General Purpose button,84,85,86,87,88 - Hires Velocity Prefix,"
    L"89,90,91 - Effects Level,92 - Tremelo Level,93 - Chorus Level,94 - Celeste level,"
    L"95 - phaser level,96 - Data button Increment,97 - data button decrement,98 - NRPN LO,"
    L"98/99 - NRPN HI,100 - RPN LO,100/101 - RPN HI,102=102,103,104,105,106,107,108,109,110,111,112,"
    L"113,114,115,116,117,118,119,120 - All sound off,121 - All controllers off,"
    L"122 - local keybord on/off,123 - All notes off,124 - Omni Off,125 - Omni on,126 - Monophonic,"
    L"127 - Polyphonic";

void cntrl_update_lsb(uint16_t& value, int16_t lsb) noexcept
{
    // The mask keeps bits 7 to 13 and clears the rest: 0x1234 with lsb 0x56 becomes 0x1256.
    value = static_cast<uint16_t>((value & 0x3F80) | (lsb & 0x7F));
}

void cntrl_update_lsb(int16_t& value, int16_t lsb) noexcept
{
    // Bits 14 and 15 are dropped, so even a negative input gives a result from 0 to 16383.
    value = static_cast<int16_t>((value & 0x3F80) | (lsb & 0x7F));
}

void cntrl_update_msb(uint16_t& value, int16_t msb) noexcept
{
    // The low seven bits survive: msb 64 over a value of 5 gives 8192 + 5 = 8197.
    value = static_cast<uint16_t>(((msb & 0x7F) << 7) | (value & 0x7F));
}

void cntrl_update_msb(int16_t& value, int16_t msb) noexcept
{
    value = static_cast<int16_t>(((msb & 0x7F) << 7) | (value & 0x7F));
}

float cntrl_to_fsample(int16_t value) noexcept
{
    // 16256 is 127 << 7, so a top half of 127 reaches 1.0 even with a low half of 0. Values above
    // that, up to 16383, are clamped to 1, and negative ones to 0.
    return std::clamp(static_cast<float>(value) / 16256.0f, 0.0f, 1.0f);
}

std::vector<std::wstring> buildControllerDescriptions(const std::wstring& enumList)
{
    std::vector<std::wstring> names(128);
    it_enum_list it(enumList);
    for (it.First(); !it.IsDone(); it.Next()) {
        const int32_t value = it.CurrentItem().value;
        if (value >= 0 && value < 128) names[static_cast<size_t>(value)] = it.CurrentItem().text;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty()) continue;
        std::wstring number = std::to_wstring(i);
        // Padding to three places keeps the labels equally long: 3 becomes "CC  3" and 20 becomes
        // "CC 20". The index stays below 128, so the subtraction cannot wrap.
        names[i] = L"CC" + std::wstring(3 - number.size(), L' ') + number;
    }
    return names;
}

const std::vector<std::wstring>& init_controller_descriptions()
{
    // A function-local static is built once even when several threads arrive together, and the
    // returned reference stays valid until static destruction.
    static const std::vector<std::wstring> names = buildControllerDescriptions(CONTROLLER_ENUM_LIST);
    return names;
}

} // namespace kx::parameters
