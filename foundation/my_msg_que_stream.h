#pragma once
// Payload streams. Encodings (native byte order, little-endian here):
//   scalars      their own bytes (4 for int32 and float, 8 for double, 1 for bool)
//   wide string  int32 character count n, then n UTF-32 code units, no terminator
//   narrow text  int32 byte count n, then the n bytes
//   blob         int32 size n, then the n bytes
//
// Nothing read from a queue is trusted. An input stream over a frame never reads past
// the frame: a read that does not fit reads nothing, zero-fills its destination and puts
// the stream into a failed state in which every further read fails the same way. A count
// inside the payload larger than the bytes left fails the stream before anything is
// allocated for it.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/RawConversions.h"
#include "foundation/lock_free_fifo.h"

namespace kx::foundation {

class my_output_stream {
public:
    virtual ~my_output_stream() = default;
    virtual void Write(const void* data, unsigned size) = 0;

    template <RawScalar T>
    my_output_stream& operator<<(const T& value)
    {
        Write(&value, sizeof(T));
        return *this;
    }
    my_output_stream& operator<<(const std::wstring& text);
    my_output_stream& operator<<(const std::string& text);
    my_output_stream& operator<<(const char* text) { return *this << std::string(text ? text : ""); }
    my_output_stream& operator<<(const wchar_t* text) { return *this << std::wstring(text ? text : L""); }
    template <BlobLike B>
    my_output_stream& operator<<(const B& blob)
    {
        const int32_t n = RawSize(blob);
        *this << n;
        if (n > 0) Write(blob.getData(), static_cast<unsigned>(n));
        return *this;
    }
};

class my_input_stream {
public:
    virtual ~my_input_stream() = default;
    // Reads size bytes into data and answers true; or reads nothing, zero-fills data and
    // answers false.
    virtual bool Read(void* data, unsigned size) = 0;
    // Bytes that can still be read, or -1 when the stream cannot tell.
    virtual int64_t remaining() const { return -1; }
    virtual bool failed() const { return false; }

    template <RawScalar T>
    my_input_stream& operator>>(T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            // Any non-zero byte is true; copying it straight into a bool could make an
            // invalid bool.
            uint8_t byte = 0;
            Read(&byte, 1);
            value = byte != 0;
        } else {
            Read(&value, sizeof(T));
        }
        return *this;
    }
    // A failed read leaves the text empty.
    my_input_stream& operator>>(std::wstring& text);
    my_input_stream& operator>>(std::string& text);
    template <BlobLike B>
    my_input_stream& operator>>(B& blob)
    {
        std::string bytes;
        readCounted(bytes, 1);
        blob.setValueRaw(static_cast<int32_t>(bytes.size()), bytes.data());
        return *this;
    }

protected:
    // Reads an int32 count and count units of unitBytes each into out (as bytes). Fails
    // the read (out empty) for a negative count or one beyond what is left.
    bool readCounted(std::string& out, int32_t unitBytes);
    virtual void markFailed() {}
};

// Bytes that a value takes in a payload, for sizing a frame before writing it.
template <RawScalar T>
constexpr int32_t wireSize(const T&) noexcept
{
    return static_cast<int32_t>(sizeof(T));
}
inline int32_t wireSize(const std::wstring& text) noexcept
{
    return 4 + static_cast<int32_t>(text.size() * 4);
}
inline int32_t wireSize(const std::string& text) noexcept
{
    return 4 + static_cast<int32_t>(text.size());
}
template <BlobLike B>
int32_t wireSize(const B& blob) noexcept
{
    return 4 + RawSize(blob);
}

// Producer thread. Write() pushes straight into the queue.
class my_msg_que_output_stream : public my_output_stream {
public:
    explicit my_msg_que_output_stream(IWriteableQue* queue) noexcept : queue_(queue) {}
    void Write(const void* data, unsigned size) noexcept override;
    // True once a push was refused.
    bool failed() const noexcept { return failed_; }

private:
    IWriteableQue* queue_;
    bool failed_ = false;
};

// Consumer thread. Reads from a queue; when given a limit, never more than that many
// bytes (the payload of one frame).
class my_msg_que_input_stream : public my_input_stream {
public:
    explicit my_msg_que_input_stream(InterThreadQueBase* queue) noexcept : queue_(queue), limit_(-1) {}
    my_msg_que_input_stream(InterThreadQueBase* queue, int32_t limit) noexcept : queue_(queue), limit_(std::max(limit, 0)) {}

    bool Read(void* data, unsigned size) noexcept override;
    int64_t remaining() const noexcept override;
    bool failed() const noexcept override { return failed_; }
    // Bytes of the limit not yet read, failed or not; what the frame reader skips.
    int32_t unreadBytes() const noexcept { return std::max(limit_, 0); }

private:
    void markFailed() noexcept override { failed_ = true; }

    InterThreadQueBase* queue_;
    int32_t limit_; // bytes left in the frame; -1 for no limit
    bool failed_ = false;
};

// Reads a payload held in memory (a message body, a state blob) and never past its end.
// The bytes must outlive the stream.
class my_memory_input_stream : public my_input_stream {
public:
    explicit my_memory_input_stream(RawView bytes) noexcept : bytes_(bytes) {}

    bool Read(void* data, unsigned size) noexcept override;
    int64_t remaining() const noexcept override { return failed_ ? 0 : bytes_.size - at_; }
    bool failed() const noexcept override { return failed_; }

private:
    void markFailed() noexcept override { failed_ = true; }

    RawView bytes_;
    int32_t at_ = 0;
    bool failed_ = false;
};

// Collects a payload in memory.
class my_memory_output_stream : public my_output_stream {
public:
    void Write(const void* data, unsigned size) override
    {
        if (size > 0) bytes_.append(static_cast<const char*>(data), size);
    }
    const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

// Producer thread. Writes one frame: the room for the whole frame (12 + payloadBytes) is
// checked before the header, so the frame goes in whole or not at all. Payload bytes
// beyond payloadBytes are dropped and a payload that falls short is padded with zero
// bytes, so the frame always has the length its header states; both make finish()
// answer false. finish() (or the destructor) calls Send once.
class KxFrameWriter : public my_output_stream {
public:
    KxFrameWriter(IWriteableQue& queue, int32_t handle, int32_t id, int32_t payloadBytes) noexcept;
    ~KxFrameWriter() override;
    KxFrameWriter(const KxFrameWriter&) = delete;
    KxFrameWriter& operator=(const KxFrameWriter&) = delete;

    // False when there was no room (or the length was negative): nothing was written.
    bool isOpen() const noexcept { return open_; }
    void Write(const void* data, unsigned size) noexcept override;
    // True when the frame was queued exactly as declared.
    bool finish() noexcept;

private:
    IWriteableQue& queue_;
    int32_t left_ = 0;
    bool open_ = false;
    bool finished_ = false;
    bool overrun_ = false;
    bool exact_ = false;
};

} // namespace kx::foundation
