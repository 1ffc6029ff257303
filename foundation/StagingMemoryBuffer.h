#pragma once
// User-interface thread only. Collects frames for the other side; the controller's timer
// takes the complete frames (data(), size()), sends them on and empties the buffer.
//
// The buffer follows the frame headers as bytes arrive, so it always knows where the last
// complete frame ends. A piece that does not fit is refused, the unfinished frame it
// belonged to is dropped, and further pieces are refused until Send or Reset: a frame is
// never cut. A frame whose header states a negative length is dropped the same way.
#include <cstdint>
#include <memory>

#include "foundation/lock_free_fifo.h"

namespace kx::foundation {

class StagingMemoryBuffer : public IWriteableQue {
public:
    explicit StagingMemoryBuffer(int32_t capacity);

    int32_t freeSpace() noexcept override;
    bool pushString(int32_t len, const unsigned char* data) noexcept override;
    // Ends a refusal and drops a frame left unfinished (shorter than its header says).
    // Complete frames stay until the timer takes them.
    void Send() noexcept override;

    // The complete frames collected so far.
    const unsigned char* data() const noexcept { return buffer_.get(); }
    int32_t size() const noexcept { return complete_; }
    // Empties the buffer (after the timer has sent its bytes).
    void Reset() noexcept;

    int32_t capacity() const noexcept { return capacity_; }
    uint32_t droppedFrameCount() const noexcept { return droppedFrames_; }

private:
    void dropUnfinishedFrame() noexcept;

    int32_t capacity_;
    // Left unwritten until used: only bytes below used_ are ever read, and untouched pages
    // of a large buffer cost nothing.
    std::unique_ptr<unsigned char[]> buffer_;
    int32_t used_ = 0;     // bytes collected
    int32_t complete_ = 0; // end of the last complete frame
    bool refusing_ = false;
    uint32_t droppedFrames_ = 0;
};

} // namespace kx::foundation
