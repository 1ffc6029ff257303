#pragma once
// Payloads of the messages between a patch parameter of the engine and its counterpart in
// the controller, written once here so that both sides read what the other writes. Only
// foundation is used, so the plug-in shell can include this as well.
//
//   id      towards      handle     payload (native byte order)
//   "ppc"   engine       parameter  uint8 flag; int32 voice (polyphonic parameters only); value
//   "ppc"   controller   parameter  uint8 flag (0: the engine changed it itself, else 1);
//                                   records {int32 voice; value} in voice order; int32 -1
//   "lern"  controller   parameter  int32 automation id found by MIDI learn
//   "CCID"  engine       parameter  int32 automation id (-2 start MIDI learn, -1 none)
//   "CCSX"  engine       parameter  int32 n; n UTF-32 units: the SysEx template
//   "GRAB"  engine       parameter  uint8 (non-zero while the user holds the control)
//   "meta"  engine       parameter  enum list or file extension: int32 n; n UTF-32 units
//                                   float or int range: minimum, maximum (4 bytes each)
//   "setc"  engine       container  int32 MIDI channel, -1 (all) to 15
//   "EIPC"  engine       -4         none
//
// A value of a fixed-size type is its raw bytes (4 for float, int and enum, 1 for bool); a
// variable-size value (text as UTF-32 units, blob) is an int32 byte count and the bytes.
//
// Readers take nothing on trust: counts and sizes are checked against the bytes left in
// the frame before anything is read or allocated, a fixed-size value must have exactly its
// size, and a reader that answers false has stored nothing in its out parameters.
// Senders check the room for the whole frame first and write nothing when it is short.
//
// Any thread; what a function allocates is said with it.
#include <cstdint>
#include <string>

#include "foundation/IdToLong.h"
#include "foundation/RawView.h"
#include "foundation/lock_free_fifo.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::parameters {

namespace ParameterMessages {

inline constexpr int32_t kPpc = kx::foundation::id_to_long("ppc");
inline constexpr int32_t kLearn = kx::foundation::id_to_long("lern");
inline constexpr int32_t kAutomationId = kx::foundation::id_to_long("CCID");
inline constexpr int32_t kSysexTemplate = kx::foundation::id_to_long("CCSX");
inline constexpr int32_t kGrab = kx::foundation::id_to_long("GRAB");
inline constexpr int32_t kMeta = kx::foundation::id_to_long("meta");
inline constexpr int32_t kMidiChannel = kx::foundation::id_to_long("setc");
inline constexpr int32_t kIgnoreProgramChange = kx::foundation::id_to_long("EIPC");

// The audio master's handle; "EIPC" is addressed to it.
inline constexpr int32_t kAudioMasterHandle = -4;
// A polyphonic parameter holds one value per MIDI key.
inline constexpr int32_t kMaxVoices = 128;
// Ends the records of a "ppc" towards the controller.
inline constexpr int32_t kEndOfRecords = -1;
// fixedBytes argument of a variable-size value (text, blob).
inline constexpr int32_t kVariableSize = -1;
// Automation ids with a meaning of their own.
inline constexpr int32_t kNoAutomation = -1;
inline constexpr int32_t kLearnAutomation = -2;

inline constexpr int32_t kHeaderBytes = 12;
// Flag byte and end marker of a "ppc" towards the controller.
inline constexpr int32_t kPpcToControllerBaseBytes = 5;

// Bytes a value takes in a payload: fixedBytes, or the count and the bytes.
constexpr int32_t valueWireBytes(int32_t fixedBytes, int32_t valueBytes) noexcept
{
    return fixedBytes == kVariableSize ? 4 + valueBytes : fixedBytes;
}

// Writes a frame header (handle, id, payload length) into a stream whose room the caller
// has checked for the whole frame. Audio thread safe.
void writeFrameHeader(kx::foundation::my_output_stream& out, int32_t handle, int32_t id, int32_t payloadBytes) noexcept;

// ---- "ppc" towards the engine ---------------------------------------------------------

struct PpcToEngine {
    uint8_t flag = 0;
    int32_t voice = 0;
    int32_t valueBytes = 0; // the value bytes that follow in the stream
};

constexpr int32_t ppcToEngineBytes(bool polyphonic, int32_t fixedBytes, int32_t valueBytes) noexcept
{
    return 1 + (polyphonic ? 4 : 0) + valueWireBytes(fixedBytes, valueBytes);
}

// Controller side. False, with nothing written, when the value does not have the fixed
// size, or the queue has no room for the frame.
bool sendPpcToEngine(kx::foundation::IWriteableQue& queue, int32_t handle, bool polyphonic, int32_t fixedBytes, kx::foundation::RawView value, int32_t voice = 0,
                     uint8_t flag = 0) noexcept;

// Engine side, audio thread, no allocation. Reads the fields before the value and checks
// that exactly valueBytes bytes of value follow: fixedBytes for a fixed-size type, the
// count for a variable-size one (which must cover the rest of the frame). The voice is
// not range-checked here (the parameter knows its voice count). The caller then reads
// valueBytes bytes.
bool readPpcToEngine(kx::foundation::my_input_stream& in, bool polyphonic, int32_t fixedBytes, PpcToEngine& out) noexcept;

// ---- "ppc" towards the controller -----------------------------------------------------

constexpr int32_t ppcRecordBytes(int32_t fixedBytes, int32_t valueBytes) noexcept
{
    return 4 + valueWireBytes(fixedBytes, valueBytes);
}

// Engine side, audio thread. The parameter's pacing turn writes the header and flag, one
// record per changed voice, then the end marker.
void writePpcToControllerStart(kx::foundation::my_output_stream& out, int32_t handle, int32_t payloadBytes, bool changedByEngine) noexcept;
void writePpcRecord(kx::foundation::my_output_stream& out, int32_t voice, int32_t fixedBytes, kx::foundation::RawView value) noexcept;
void writePpcEnd(kx::foundation::my_output_stream& out) noexcept;

// Controller side: walks the records of one "ppc". Records are checked one at a time: a
// voice outside 0 to kMaxVoices - 1, a count beyond the frame, a fixed-size value cut
// short, or a missing end marker stops the walk with failed() true. Records read before
// a failure were whole. Allocates for each value.
class PpcRecordReader {
public:
    // Reads the flag byte at once.
    PpcRecordReader(kx::foundation::my_input_stream& in, int32_t fixedBytes);

    // 0 when the engine changed the value itself, else 1.
    uint8_t flag() const noexcept { return flag_; }
    // The next record; false at the end marker or on a fault (see failed()).
    bool next(int32_t& voice, std::string& value);
    bool failed() const noexcept { return failed_; }

private:
    kx::foundation::my_input_stream& in_;
    int32_t fixedBytes_;
    uint8_t flag_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

// ---- small messages ---------------------------------------------------------------------

// "lern": 16 bytes; nothing is written when the queue has less room. Audio thread safe.
bool sendLearn(kx::foundation::IWriteableQue& queue, int32_t handle, int32_t automationId) noexcept;
bool readLearn(kx::foundation::my_input_stream& in, int32_t& automationId) noexcept;

bool sendAutomationId(kx::foundation::IWriteableQue& queue, int32_t handle, int32_t automationId) noexcept;
bool readAutomationId(kx::foundation::my_input_stream& in, int32_t& automationId) noexcept;

bool sendSysexTemplate(kx::foundation::IWriteableQue& queue, int32_t handle, const std::wstring& sysexTemplate) noexcept;
// Allocates for the text.
bool readSysexTemplate(kx::foundation::my_input_stream& in, std::wstring& sysexTemplate);

bool sendGrab(kx::foundation::IWriteableQue& queue, int32_t handle, bool grabbed) noexcept;
bool readGrab(kx::foundation::my_input_stream& in, bool& grabbed) noexcept;

// "meta" in its three forms; the parameter's value type says which one it reads.
bool sendMetaText(kx::foundation::IWriteableQue& queue, int32_t handle, const std::wstring& text) noexcept;
bool readMetaText(kx::foundation::my_input_stream& in, std::wstring& text);
bool sendMetaRange(kx::foundation::IWriteableQue& queue, int32_t handle, float minimum, float maximum) noexcept;
bool sendMetaRange(kx::foundation::IWriteableQue& queue, int32_t handle, int32_t minimum, int32_t maximum) noexcept;
bool readMetaRange(kx::foundation::my_input_stream& in, float& minimum, float& maximum) noexcept;
bool readMetaRange(kx::foundation::my_input_stream& in, int32_t& minimum, int32_t& maximum) noexcept;

// "setc": channels -1 (all) to 15 only; anything else is refused on both sides.
bool sendMidiChannel(kx::foundation::IWriteableQue& queue, int32_t handle, int32_t channel) noexcept;
bool readMidiChannel(kx::foundation::my_input_stream& in, int32_t& channel) noexcept;

bool sendIgnoreProgramChange(kx::foundation::IWriteableQue& queue) noexcept;

} // namespace ParameterMessages

} // namespace kx::parameters
