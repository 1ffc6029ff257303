#pragma once
// What the processor (KxProcessor) and the edit controller (VST3Controller) agree on: the
// message that carries queue frames between them, the sizes of the queues on each side,
// the host-state blob, and the parameter ids of the emulated MIDI controllers.
//
// Link: a VST3 message "BinaryMessage" whose binary attribute "MyData" holds whole queue
// frames (int32 handle, int32 id, int32 payload length, payload), back to back, in native
// (little-endian) byte order. Senders never cut a frame across messages; a receiver whose
// queue cannot take a whole message drops all of it and counts the drop, so the frames
// behind it are still read from their first byte.
//
// Host state: int32 N (little-endian), then N bytes of preset XML (no terminator), with
// 0 <= N <= kMaxStateBytes. Written by the processor's getState and read by its setState
// and by the controller's setComponentState, both through readStateBlob below.
#include <cstdint>
#include <string>

#include "foundation/lock_free_fifo.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace kx::plugin::link {

inline constexpr const char* kMessageId = "BinaryMessage";
inline constexpr const char* kDataAttribute = "MyData";

// Processor: the ring towards the controller and the queue from it. Controller: its queue
// from the processor.
inline constexpr int32_t kQueueBytes = 5242880;
// Controller: the frames its senders stage for the next timer tick.
inline constexpr int32_t kStagingBytes = 1000000;
// The most bytes one link message carries from the processor's communication thread; a
// single frame larger than this travels alone.
inline constexpr int32_t kLargestBatchBytes = 1 << 20;
inline constexpr int32_t kFrameHeaderBytes = 12;

// The largest preset text a state blob may hold.
inline constexpr int32_t kMaxStateBytes = 64 * 1024 * 1024;

// Parameter ids: below kMidiControllerBase a patch parameter's "Index"; from it on the
// emulated MIDI controllers, kControllersPerChannel per channel: 0-127 control change,
// 128 channel pressure, 129 pitch bend.
inline constexpr Steinberg::Vst::ParamID kMidiControllerBase = 10000;
inline constexpr int32_t kControllersPerChannel = 130;
inline constexpr int32_t kChannelPressureController = 128;
inline constexpr int32_t kPitchBendController = 129;

constexpr Steinberg::Vst::ParamID midiControllerId(int channel, int controller) noexcept
{
    return kMidiControllerBase + static_cast<Steinberg::Vst::ParamID>(channel * kControllersPerChannel + controller);
}

enum class StateReadResult { ok, noCount, badCount, shortText };

// Reads a state blob. On anything but ok, `text` is left as it was. Checks the count
// against the cap and, where the stream can tell, against the bytes left before
// allocating for it.
StateReadResult readStateBlob(Steinberg::IBStream* stream, std::string& text);

// Writes a state blob; false when the stream took fewer bytes than asked or refused them,
// or the text is longer than the cap.
bool writeStateBlob(Steinberg::IBStream* stream, const std::string& text);

// The bytes of a "BinaryMessage" ("MyData"), or false for any other message.
bool binaryPayload(Steinberg::Vst::IMessage* message, const void*& data, Steinberg::uint32& size);

// Sends the bytes as one "BinaryMessage" to the peer, in a message object asked of the
// host context (IHostApplication). `delivered` and `refused` say what the peer's notify
// answered (a refusal is the receiver's drop, counted there); with no message object or no
// peer nothing was sent.
enum class SendResult { delivered, refused, noPeer, noMessage };
SendResult sendBinaryMessage(Steinberg::FUnknown* hostContext, Steinberg::Vst::IConnectionPoint* peer, const void* data,
                             Steinberg::uint32 size);

// Appends a received message's bytes to `queue` and publishes them, all or nothing: false
// (and nothing appended) when they are not whole frames or do not fit. The caller
// serialises concurrent deliveries.
bool appendWholeMessage(kx::foundation::IWriteableQue& queue, const void* data, Steinberg::uint32 size) noexcept;

// Frames that lie whole at the start of `bytes`: the length of the longest prefix made of
// complete frames. `corrupt` is set when a header states a negative length or one above
// `largestFrame`; the prefix then ends before that header.
int32_t wholeFramesPrefix(const unsigned char* bytes, int32_t size, int32_t largestFrame, bool& corrupt) noexcept;

} // namespace kx::plugin::link
