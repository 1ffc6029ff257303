#pragma once
// MpBlob: a variable-size byte value (blob pins, blob GUI pins, blob patch parameters).
// Owns its bytes; new storage is zero-filled; a negative size counts as empty.
// Any thread; allocates when the size grows.

#include <cstdint>
#include <memory>

class MpBlob {
public:
    MpBlob() = default;
    MpBlob(int32_t size, const void* data) { setValueRaw(size, data); }
    MpBlob(const MpBlob& other) { setValueRaw(other.size_, other.data_.get()); }
    MpBlob(MpBlob&& other) noexcept;
    MpBlob& operator=(const MpBlob& other);
    MpBlob& operator=(MpBlob&& other) noexcept;
    ~MpBlob() = default;

    // Replaces the content with size bytes of data (zeros when data is null). New storage is
    // allocated only when the size changes.
    void setValueRaw(int32_t size, const void* data);
    // Growing drops the content for new zero-filled storage; shrinking keeps the storage.
    void resize(int32_t size);

    int32_t getSize() const noexcept { return size_; }
    // Null when no storage was ever allocated.
    const char* getData() const noexcept { return data_.get(); }
    char* getData() noexcept { return data_.get(); }

    // True when the given bytes equal the blob's.
    bool compare(const void* data, int32_t size) const noexcept;
    bool operator==(const MpBlob& other) const noexcept { return compare(other.data_.get(), other.size_); }
    bool operator!=(const MpBlob& other) const noexcept { return !(*this == other); }

private:
    int32_t size_ = 0;
    std::unique_ptr<char[]> data_;
};
