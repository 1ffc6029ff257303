#pragma once
// "sdk" frames: a module's own messages between its GUI part (on the controller's side)
// and its DSP part. Handle = the module's handle; payload int32 message id, int32 size,
// then size bytes. Written once here for both directions.
//
// Any thread; nothing allocates, so both functions are audio-thread safe.
#include <cstdint>

#include "foundation/IdToLong.h"
#include "foundation/lock_free_fifo.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::foundation {

inline constexpr int32_t kSdkMessageId = id_to_long("sdk");

// Writes the whole frame, or nothing (false) for a negative size, missing data, or a frame
// that does not fit the queue's free space. Sizes are computed in 64 bits.
bool writeSdkFrame(IWriteableQue& queue, int32_t handle, int32_t id, int32_t size, const void* data) noexcept;

// Reads the id and size of an "sdk" payload; false when they are missing or the size is
// negative or beyond what the stream still holds. The caller then reads size bytes.
bool readSdkHeader(my_input_stream& in, int32_t& id, int32_t& size) noexcept;

} // namespace kx::foundation
