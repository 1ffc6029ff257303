#pragma once
// The automation ids the patch manager maps MIDI onto, and the sizes of its MIDI state. An
// id keeps the controller kind in its top 8 bits (foundation/HostControls.h) and the
// controller number below; kind 0x1F carries a per-voice controller number in bits 16-23.
#include <cstddef>
#include <cstdint>

namespace kx::parameters {

namespace midi_automation {

inline constexpr int32_t kCc = 0x02000000;
inline constexpr int32_t kRpn = 0x03000000;
inline constexpr int32_t kNrpn = 0x04000000;
inline constexpr int32_t kSysexMaker41 = 0x05000000;
inline constexpr int32_t kBender = 0x06000000;
inline constexpr int32_t kChannelPressure = 0x07000000;
inline constexpr int32_t kVoicePitch = 0x13000000;
inline constexpr int32_t kGate = 0x14000000;
inline constexpr int32_t kVelocityOn = 0x15000000;
inline constexpr int32_t kVelocityOff = 0x16000000;
inline constexpr int32_t kAftertouch = 0x17000000;
inline constexpr int32_t kTrigger = 0x18000000;
inline constexpr int32_t kPortamentoEnable = 0x1A140000;
inline constexpr int32_t kVoiceVolume = 0x1F000000;
inline constexpr int32_t kVoicePan = 0x1F010000;
inline constexpr int32_t kVoiceBender = 0x1F020000;
inline constexpr int32_t kVoiceVibrato = 0x1F030000;
inline constexpr int32_t kVoiceExpression = 0x1F040000;
inline constexpr int32_t kVoiceBrightness = 0x1F050000;
inline constexpr int32_t kVoiceUserControl2 = 0x1FCA0000;
inline constexpr int32_t kHoldPedalCc = kCc | 64;
inline constexpr int32_t kHold2PedalCc = kCc | 69;

inline constexpr uint16_t kNoneSelected = 0xFFFF;
// Data-entry slots: 0x0000-0x3FFF NRPN, 0x4000-0x7FFF RPN, then "none selected".
inline constexpr size_t kDataEntrySlots = 0x8001;

inline constexpr int32_t kKeys = 128;

} // namespace midi_automation

} // namespace kx::parameters
