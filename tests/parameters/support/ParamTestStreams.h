#pragma once
// Byte builders and memory streams for the parameter tests; the input stream is bounded
// like a queue stream limited to one frame.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/StagingMemoryBuffer.h"
#include "foundation/my_msg_que_stream.h"

namespace paramtest {

template <class T>
std::string bytesOf(const T& value)
{
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}
inline std::string le32(int32_t v) { return bytesOf(v); }
inline std::string f32(float v) { return bytesOf(v); }
inline std::string u8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
// UTF-32 code units of a wide text, no count.
inline std::string units(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}
// A frame as it travels: handle, id, length, payload.
std::string frame(int32_t handle, int32_t id, const std::string& payload);

// Reads from a byte string and never past its end, like a queue stream limited to one frame.
class BytesInput : public kx::foundation::my_input_stream {
public:
    explicit BytesInput(std::string bytes) : bytes_(std::move(bytes)) {}
    bool Read(void* data, unsigned size) override;
    int64_t remaining() const override { return failed_ ? 0 : static_cast<int64_t>(bytes_.size() - at_); }
    bool failed() const override { return failed_; }
    size_t consumed() const { return at_; }

private:
    void markFailed() override { failed_ = true; }
    std::string bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

class BytesOutput : public kx::foundation::my_output_stream {
public:
    void Write(const void* data, unsigned size) override { bytes.append(static_cast<const char*>(data), size); }
    std::string bytes;
};

// The complete frames a staging buffer collected, as one byte string.
inline std::string collected(const kx::foundation::StagingMemoryBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(buffer.size()));
}

} // namespace paramtest
