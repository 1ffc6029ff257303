#pragma once
// Byte holders for raw values (a value's bytes without a type tag; the datatype
// code travels beside them).
//   RawView: borrows bytes, valid as long as their owner leaves them alone.
//   RawData: shares one immutable byte string between its copies.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace kx::foundation {

class RawData;

struct RawView {
    const void* data = nullptr;
    int32_t size = 0;

    constexpr RawView() noexcept = default;
    // A size that is negative, beyond int32, or given with a null pointer is taken as empty.
    template <std::integral N>
    constexpr RawView(const void* bytes, N bytesSize) noexcept
        : data(bytes), size(bytes != nullptr && fitsSize(bytesSize) ? static_cast<int32_t>(bytesSize) : 0)
    {
    }
    // Views the string's bytes (no terminator).
    RawView(const std::string& bytes) noexcept : RawView(bytes.data(), bytes.size()) {}
    RawView(const RawData& bytes) noexcept;

    template <std::integral N>
    static constexpr bool fitsSize(N n) noexcept
    {
        if constexpr (std::is_signed_v<N>)
            return n > 0 && static_cast<int64_t>(n) <= INT32_MAX;
        else
            return n > 0 && static_cast<uint64_t>(n) <= INT32_MAX;
    }

    const unsigned char* bytes() const noexcept { return static_cast<const unsigned char*>(data); }
    bool empty() const noexcept { return size == 0; }
    std::string toString() const { return size > 0 ? std::string(static_cast<const char*>(data), size) : std::string(); }
    bool operator==(const RawView& other) const noexcept
    {
        return size == other.size && (size == 0 || std::char_traits<char>::compare(static_cast<const char*>(data), static_cast<const char*>(other.data), size) == 0);
    }
};

class RawData {
public:
    RawData() : bytes_(std::make_shared<const std::string>()) {}
    explicit RawData(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    explicit RawData(RawView view) : bytes_(std::make_shared<const std::string>(view.toString())) {}

    const void* data() const noexcept { return bytes_->data(); }
    int32_t size() const noexcept { return static_cast<int32_t>(bytes_->size()); }
    const std::string& str() const noexcept { return *bytes_; }
    RawView view() const noexcept { return RawView(bytes_->data(), bytes_->size()); }
    bool operator==(const RawData& other) const noexcept { return view() == other.view(); }

private:
    std::shared_ptr<const std::string> bytes_; // never null
};

inline RawView::RawView(const RawData& bytes) noexcept : RawView(bytes.view()) {}

} // namespace kx::foundation
