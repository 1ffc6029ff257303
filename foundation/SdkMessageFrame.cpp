/*
 * Writes and reads the "sdk" frame, whose payload is an id, a data size and the data. Both
 * functions check sizes before they commit: the writer before it opens a frame, the reader before
 * it sets its outputs.
 */
#include "foundation/SdkMessageFrame.h"

#include <climits>

namespace kx::foundation {

bool writeSdkFrame(IWriteableQue& queue, int32_t handle, int32_t id, int32_t size, const void* data) noexcept
{
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    // The 8 bytes are id and size, the further 12 the frame header, so 100 data bytes need 120
    // free.
    const int64_t payload = int64_t{size} + 8;
    if (payload + 12 > INT32_MAX || payload + 12 > queue.freeSpace())
        return false;
    KxFrameWriter frame(queue, handle, kSdkMessageId, static_cast<int32_t>(payload));
    if (!frame.isOpen())
        return false;
    frame << id << size;
    if (size > 0)
        frame.Write(data, static_cast<unsigned>(size));
    return frame.finish();
}

bool readSdkHeader(my_input_stream& in, int32_t& id, int32_t& size) noexcept
{
    int32_t readId = 0;
    int32_t readSize = 0;
    in >> readId >> readSize;
    // A negative count skips the upper bound.
    const int64_t left = in.remaining();
    if (in.failed() || readSize < 0 || (left >= 0 && readSize > left))
        return false;
    id = readId;
    size = readSize;
    return true;
}

} // namespace kx::foundation
