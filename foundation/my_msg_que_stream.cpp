/*
 * Encodes counted text into payloads and reads it back from a queue or from memory. The reading
 * streams share one contract: a read that does not fit zero-fills its destination and sets a
 * failed state that later reads keep, so callers may check once at the end. KxFrameWriter reserves
 * nothing but checks the room first, then counts down the bytes it still owes, and finish pads and
 * sends.
 */
#include "foundation/my_msg_que_stream.h"

#include <cstring>

namespace kx::foundation {

my_output_stream& my_output_stream::operator<<(const std::wstring& text)
{
    *this << static_cast<int32_t>(text.size());
    if (!text.empty()) Write(text.data(), static_cast<unsigned>(text.size() * sizeof(wchar_t)));
    return *this;
}

my_output_stream& my_output_stream::operator<<(const std::string& text)
{
    *this << static_cast<int32_t>(text.size());
    if (!text.empty()) Write(text.data(), static_cast<unsigned>(text.size()));
    return *this;
}

bool my_input_stream::readCounted(std::string& out, int32_t unitBytes)
{
    out.clear();
    int32_t count = 0;
    if (!Read(&count, sizeof(count))) return false;
    // Widened first: a count of 0x40000000 with 4-byte units would wrap to 0 in 32 bits and pass
    // the check.
    const int64_t bytes = static_cast<int64_t>(count) * unitBytes;
    const int64_t left = remaining();
    if (count < 0 || (left >= 0 && bytes > left)) {
        markFailed();
        return false;
    }
    // A stream that cannot tell what is left is read in pieces, so a wild count costs no
    // more memory than the bytes that really arrive.
    constexpr int64_t kPiece = 4096;
    for (int64_t done = 0; done < bytes;) {
        // 10000 bytes are read as 4096, 4096 and 1808. A failure midway discards the pieces
        // already read.
        const int64_t n = std::min(kPiece, bytes - done);
        out.resize(static_cast<size_t>(done + n));
        if (!Read(out.data() + done, static_cast<unsigned>(n))) {
            out.clear();
            return false;
        }
        done += n;
    }
    return true;
}

my_input_stream& my_input_stream::operator>>(std::wstring& text)
{
    std::string bytes;
    // The answer can be ignored: a failed read leaves bytes empty, which makes the text empty too.
    readCounted(bytes, sizeof(wchar_t));
    text.assign(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return *this;
}

my_input_stream& my_input_stream::operator>>(std::string& text)
{
    readCounted(text, 1);
    return *this;
}

void my_msg_que_output_stream::Write(const void* data, unsigned size) noexcept
{
    // The size is checked first because a larger one would turn negative in the cast.
    if (size > static_cast<unsigned>(INT32_MAX) || !queue_->pushString(static_cast<int32_t>(size), static_cast<const unsigned char*>(data)))
        failed_ = true;
}

bool my_msg_que_input_stream::Read(void* data, unsigned size) noexcept
{
    if (size == 0) return !failed_;
    const bool fits = !failed_ && static_cast<int64_t>(size) <= remaining();
    if (!fits || !queue_->popString(static_cast<int32_t>(size), data)) {
        std::memset(data, 0, size);
        failed_ = true;
        return false;
    }
    // Without a limit the -1 must stay as it is, since it marks the stream as unlimited.
    if (limit_ >= 0) limit_ -= static_cast<int32_t>(size);
    return true;
}

int64_t my_msg_que_input_stream::remaining() const noexcept
{
    if (failed_) return 0;
    // Within a frame the reader delivers only once the whole payload is ready; popString
    // still refuses anything that is not.
    return limit_ >= 0 ? limit_ : queue_->readyBytes();
}

bool my_memory_input_stream::Read(void* data, unsigned size) noexcept
{
    if (size == 0) return !failed_;
    if (failed_ || static_cast<int64_t>(size) > remaining()) {
        std::memset(data, 0, size);
        failed_ = true;
        return false;
    }
    std::memcpy(data, bytes_.bytes() + at_, size);
    at_ += static_cast<int32_t>(size);
    return true;
}

KxFrameWriter::KxFrameWriter(IWriteableQue& queue, int32_t handle, int32_t id, int32_t payloadBytes) noexcept
    : queue_(queue)
{
    constexpr int32_t kHeaderBytes = 12;
    // The overflow test comes before the sum, so 12 + payloadBytes stays within int32.
    if (payloadBytes < 0 || payloadBytes > INT32_MAX - kHeaderBytes || queue.freeSpace() < kHeaderBytes + payloadBytes) return;
    const int32_t header[3] = {handle, id, payloadBytes};
    open_ = queue.pushString(kHeaderBytes, reinterpret_cast<const unsigned char*>(header));
    left_ = payloadBytes;
}

KxFrameWriter::~KxFrameWriter()
{
    finish();
}

void KxFrameWriter::Write(const void* data, unsigned size) noexcept
{
    if (!open_ || finished_) return;
    // With 4 bytes left, a write of 10 is cut to 4 and remembered as an overrun.
    if (static_cast<int64_t>(size) > left_) {
        overrun_ = true;
        size = static_cast<unsigned>(left_);
    }
    if (size == 0) return;
    // The answer is not checked: the constructor saw room for the whole frame, and left_ keeps the
    // total within it.
    queue_.pushString(static_cast<int32_t>(size), static_cast<const unsigned char*>(data));
    left_ -= static_cast<int32_t>(size);
}

bool KxFrameWriter::finish() noexcept
{
    if (!open_) return false;
    // The destructor calls finish again, so a second call repeats the first answer without another
    // Send.
    if (finished_) return exact_;
    finished_ = true;
    exact_ = !overrun_ && left_ == 0;
    static constexpr unsigned char kZeros[64] = {};
    while (left_ > 0) {
        // 150 missing bytes are padded as 64, 64 and 22.
        const int32_t n = std::min<int32_t>(left_, sizeof(kZeros));
        queue_.pushString(n, kZeros);
        left_ -= n;
    }
    queue_.Send();
    return exact_;
}

} // namespace kx::foundation
