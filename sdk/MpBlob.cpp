/*
 * Keeps a byte block and its size in step through copies, moves and resizes. Copying goes through
 * setValueRaw, which reuses the storage when the sizes match; moving hands the storage over and
 * leaves the source with size 0.
 */
#include "sdk/MpBlob.h"

#include <cstring>
#include <utility>

MpBlob::MpBlob(MpBlob&& other) noexcept
    : size_(std::exchange(other.size_, 0)), data_(std::move(other.data_)) {}

MpBlob& MpBlob::operator=(const MpBlob& other) {
    if (this != &other)
        setValueRaw(other.size_, other.data_.get());
    return *this;
}

MpBlob& MpBlob::operator=(MpBlob&& other) noexcept {
    if (this != &other) {
        size_ = std::exchange(other.size_, 0);
        data_ = std::move(other.data_);
    }
    return *this;
}

void MpBlob::setValueRaw(int32_t size, const void* data) {
    if (size < 0)
        size = 0;
    if (size != size_) {
        // Filled before the old storage goes, so a blob may be set from its own bytes.
        std::unique_ptr<char[]> fresh;
        if (size > 0)
            fresh = std::make_unique<char[]>(static_cast<std::size_t>(size));  // zero-filled
        if (size > 0 && data)
            std::memcpy(fresh.get(), data, static_cast<std::size_t>(size));
        data_ = std::move(fresh);
        size_ = size;
        return;
    }
    // Same size: the bytes are overwritten in place. memmove, because `data` may point into this
    // blob's own storage.
    if (size > 0) {
        if (data)
            std::memmove(data_.get(), data, static_cast<std::size_t>(size));
        else
            std::memset(data_.get(), 0, static_cast<std::size_t>(size));
    }
}

void MpBlob::resize(int32_t size) {
    if (size < 0)
        size = 0;
    // Compared with the current size, not with the storage kept by a shrink: going 8, 4, 6
    // allocates again and gives six zeros.
    if (size > size_)
        data_ = std::make_unique<char[]>(static_cast<std::size_t>(size));  // zero-filled
    size_ = size;
}

bool MpBlob::compare(const void* data, int32_t size) const noexcept {
    if (size < 0)
        size = 0;
    if (size != size_)
        return false;
    // Two empty values are equal whatever their pointers; null against a non-empty blob is
    // unequal.
    return size == 0 || (data && std::memcmp(data_.get(), data, static_cast<std::size_t>(size)) == 0);
}
