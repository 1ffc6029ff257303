/*
 * Stages frames in a fixed buffer with two marks: used_ ends the collected bytes, complete_ the
 * last whole frame. Pushed pieces advance used_, and complete_ follows as soon as a header and its
 * payload are in. A failed push moves used_ back to complete_ and refuses more until Send or
 * Reset.
 */
#include "foundation/StagingMemoryBuffer.h"

#include <cstring>
#include <stdexcept>

namespace kx::foundation {

namespace {
constexpr int32_t kHeaderBytes = 12;
}

StagingMemoryBuffer::StagingMemoryBuffer(int32_t capacity)
    : capacity_(capacity >= 0 ? capacity : throw std::invalid_argument("StagingMemoryBuffer capacity is negative")),
      buffer_(new unsigned char[static_cast<size_t>(capacity)])
{
}

int32_t StagingMemoryBuffer::freeSpace() noexcept
{
    return refusing_ ? 0 : capacity() - used_;
}

void StagingMemoryBuffer::dropUnfinishedFrame() noexcept
{
    ++droppedFrames_;
    used_ = complete_;
    refusing_ = true;
}

bool StagingMemoryBuffer::pushString(int32_t len, const unsigned char* data) noexcept
{
    if (len == 0) return !refusing_;
    if (refusing_) return false;
    // Compared by subtraction, so a huge len cannot overflow the sum.
    if (len < 0 || data == nullptr || len > capacity() - used_) {
        dropUnfinishedFrame();
        return false;
    }
    std::memcpy(buffer_.get() + used_, data, static_cast<size_t>(len));
    used_ += len;

    // One piece may finish several frames, or part of one. The payload length sits at header
    // offset 8: with length 20, complete_ moves on by 32 once 32 bytes are in.
    while (used_ - complete_ >= kHeaderBytes) {
        int32_t length = 0;
        std::memcpy(&length, buffer_.get() + complete_ + 8, sizeof(length));
        if (length < 0) {
            dropUnfinishedFrame();
            return false;
        }
        if (used_ - complete_ - kHeaderBytes < length) break;
        complete_ += kHeaderBytes + length;
    }
    return true;
}

void StagingMemoryBuffer::Send() noexcept
{
    // A frame still unfinished here is shorter than its header says: drop it rather
    // than let the next frame's bytes complete it.
    if (used_ > complete_) ++droppedFrames_;
    // After a refusal the marks are already equal, so that drop is not counted twice.
    used_ = complete_;
    refusing_ = false;
}

void StagingMemoryBuffer::Reset() noexcept
{
    used_ = 0;
    complete_ = 0;
    refusing_ = false;
}

} // namespace kx::foundation
