#pragma once
// Host controls: values that the host or the runtime supplies to modules, which name
// them in their pin descriptions. The ids are stored in patches: append only.
//
// Where a module's host-control plug takes its value from:
//   AttachesToVoiceContainer  - the container that controls the module's voices
//   AttachesToParentContainer - the container that holds the module
//   otherwise                 - the patch-wide value
// HostControlisPolyphonic: one value per voice. AffectsVoiceAllocation: a change goes to
// the voice allocator.
//
// Automation ids: the top 8 bits are the controller kind (foundation/Vocabulary.h, plus
// kinds 8-10 and 26-31 that only host controls use), the low bits the controller number;
// kind 0x1F carries a per-voice controller number in bits 16-23.
//
// Constant data; any thread.
#include <cstdint>
#include <string>

#include "foundation/PlugDataType.h"

namespace kx::foundation {

enum HostControls : int32_t {
    HC_NONE = -1,
    HC_PATCH_COMMANDS = 0,
    HC_MIDI_CHANNEL,
    HC_PROGRAM_NAMES_LIST,
    HC_PROGRAM,
    HC_PROGRAM_NAME,
    HC_VOICE_TRIGGER,
    HC_VOICE_GATE,
    HC_VOICE_PITCH,
    HC_VOICE_VELOCITY_KEY_ON,
    HC_VOICE_VELOCITY_KEY_OFF,
    HC_VOICE_AFTERTOUCH,
    HC_VOICE_VIRTUAL_VOICE_ID,
    HC_VOICE_ACTIVE,
    HC_RETIRED_13, // nothing supplies it
    HC_VOICE_ALLOCATION_MODE,
    HC_BENDER,
    HC_HOLD_PEDAL,
    HC_CHANNEL_PRESSURE,
    HC_TIME_BPM,
    HC_TIME_SONG_POSITION,
    HC_TIME_TRANSPORT_PLAYING,
    HC_POLYPHONY,
    HC_RESERVE_VOICES,
    HC_OVERSAMPLING_RATE,
    HC_OVERSAMPLING_FILTER,
    HC_USER_INT0,
    HC_TIME_BAR_START_POSITION,
    HC_TIME_NUMERATOR,
    HC_TIME_DENOMINATOR,
    HC_VOICE_VOLUME,
    HC_VOICE_PAN,
    HC_VOICE_BENDER,
    HC_VOICE_VIBRATO,
    HC_VOICE_EXPRESSION,
    HC_VOICE_BRIGHTNESS,
    HC_VOICE_USER_CONTROL0,
    HC_VOICE_USER_CONTROL1,
    HC_VOICE_USER_CONTROL2,
    HC_VOICE_PORTAMENTO_ENABLE,
    HC_SNAP_MODULATION,
    HC_PORTAMENTO,
    HC_GLIDE_START_PITCH,
    HC_BENDER_RANGE,
    HC_SUB_PATCH_COMMANDS,
    HC_PROCESSOR_OFFLINE,
    HC_USER_INT1,
    HC_USER_INT2,
    HC_USER_INT3,
    HC_USER_INT4,
    HC_PATCH_CABLES,
    HC_SILENCE_OPTIMISATION,
    HC_PROGRAM_CATEGORY,
    HC_PROGRAM_CATEGORIES_LIST,
    HC_MPE_MODE,
    HC_PROGRAM_MODIFIED,
    HC_CAN_UNDO,
    HC_CAN_REDO,
};

inline constexpr int32_t kHostControlCount = 57;

// The id of the first control whose name equals the text exactly; HC_NONE when none
// does (an empty text included).
HostControls StringToHostControl(const std::wstring& name);

// Empty text for an id outside 0-56.
std::wstring GetHostControlName(int32_t id);
// kNoDataType for an id outside 0-56.
int32_t GetHostControlDatatype(int32_t id);
// -1 (none) for an id outside 0-56.
int32_t GetHostControlAutomation(int32_t id);
// The name of the first control with that automation id; -1 gives row 0's name.
std::wstring GetHostControlNameByAutomation(int32_t automationId);

// False for every id outside 0-56.
bool AttachesToParentContainer(int32_t id);
bool AttachesToVoiceContainer(int32_t id);
bool HostControlisPolyphonic(int32_t id);
bool AffectsVoiceAllocation(int32_t id);
// A change of value builds the engine anew (voice counts, oversampling, cables...).
bool HostControlRebuildsEngine(int32_t id);

} // namespace kx::foundation
