/*
 * Stores the raw bytes of one value per patch, either packed in a single array with a stride of
 * size_ or as a separate byte string for each patch. Writes from memory answer whether the bytes
 * differ, while writes from a stream answer whether a value was stored, even an equal one. Neither
 * kind touches the changed marks; the caller moves those through setChanged.
 */
#include "parameters/PatchStorage.h"

#include <algorithm>
#include <cstring>

#include "foundation/my_msg_que_stream.h"

namespace kx::parameters {
using namespace foundation;

namespace {

int32_t nonNegative(int32_t count) noexcept
{
    return std::max(count, 0);
}

// The largest fixed value is a double or int64; a bigger size would need a heap buffer
// on the audio thread.
constexpr int32_t kMaxFixedSize = 16;

} // namespace

PatchStorageBase::PatchStorageBase(int32_t patchCount)
{
    resizeMarks(patchCount);
}

void PatchStorageBase::resizeMarks(int32_t count)
{
    patchCount_ = nonNegative(count);
    changed_.resize(static_cast<size_t>(patchCount_), false);
}

// The base is built first, so bytes_ is sized from a patch count that is already at least 0. For
// the same reason size_ must stay declared before bytes_.
PatchStorageFixedSize::PatchStorageFixedSize(int32_t patchCount, int32_t size)
    : PatchStorageBase(patchCount), size_(std::clamp(size, 0, kMaxFixedSize)),
      bytes_(static_cast<size_t>(patchCount_) * static_cast<size_t>(size_), 0)
{
}

bool PatchStorageFixedSize::SetValue(const void* data, size_t size, int32_t patch)
{
    if (!inRange(patch) || size != static_cast<size_t>(size_) || (data == nullptr && size_ > 0)) return false;
    unsigned char* at = bytes_.data() + static_cast<size_t>(patch) * static_cast<size_t>(size_);
    // Bytes are compared, not numbers, so for a float a step from 0.0 to -0.0 counts as a change.
    if (size_ == 0 || std::memcmp(at, data, static_cast<size_t>(size_)) == 0) return false;
    std::memcpy(at, data, static_cast<size_t>(size_));
    return true;
}

bool PatchStorageFixedSize::SetValue(my_input_stream& in, int32_t patch)
{
    return SetValueFromStream(in, size_, patch);
}

bool PatchStorageFixedSize::SetValueFromStream(my_input_stream& in, int32_t size, int32_t patch)
{
    if (!inRange(patch) || size != size_) return false;
    // The bytes land in a local buffer first, so a failed read leaves the stored value as it was.
    // The clamp in the constructor guarantees that size_ fits.
    unsigned char local[kMaxFixedSize];
    if (size_ > 0 && !in.Read(local, static_cast<unsigned>(size_))) return false;
    if (size_ > 0) std::memcpy(bytes_.data() + static_cast<size_t>(patch) * static_cast<size_t>(size_), local, static_cast<size_t>(size_));
    return true;
}

RawView PatchStorageFixedSize::GetValueRaw(int32_t patch) const
{
    if (!inRange(patch)) return {};
    return RawView(bytes_.data() + static_cast<size_t>(patch) * static_cast<size_t>(size_), size_);
}

void PatchStorageFixedSize::setPatchCount(int32_t count)
{
    const int32_t old = patchCount_;
    resizeMarks(count);
    if (patchCount_ == old) return;
    std::vector<unsigned char> next(static_cast<size_t>(patchCount_) * static_cast<size_t>(size_), 0);
    // Growing from 2 to 3 patches of 4 bytes copies bytes 0 to 3 to offsets 0, 4 and 8, so the old
    // patch 1 is lost. Growing from 0 leaves zeros, since there is no patch 0 to copy.
    if (patchCount_ < old) {
        std::copy_n(bytes_.begin(), next.size(), next.begin());
    } else if (old > 0) {
        for (int32_t p = 0; p < patchCount_; ++p)
            std::copy_n(bytes_.begin(), size_, next.begin() + static_cast<ptrdiff_t>(p) * size_);
    }
    bytes_ = std::move(next);
}

PatchStorageVariableSize::PatchStorageVariableSize(int32_t patchCount)
    : PatchStorageBase(patchCount), values_(static_cast<size_t>(patchCount_))
{
}

bool PatchStorageVariableSize::SetValue(const void* data, size_t size, int32_t patch)
{
    if (!inRange(patch) || size > static_cast<size_t>(INT32_MAX) || (data == nullptr && size > 0)) return false;
    std::string& value = values_[static_cast<size_t>(patch)];
    if (value.size() == size && (size == 0 || std::memcmp(value.data(), data, size) == 0)) return false;
    value.assign(static_cast<const char*>(data), size);
    return true;
}

bool PatchStorageVariableSize::SetValue(my_input_stream& in, int32_t patch)
{
    int32_t size = 0;
    if (!in.Read(&size, sizeof(size))) return false;
    return SetValueFromStream(in, size, patch);
}

bool PatchStorageVariableSize::SetValueFromStream(my_input_stream& in, int32_t size, int32_t patch)
{
    // The count is checked before the string is allocated. A negative remaining() sets no limit
    // here, and the result of Read then decides.
    const int64_t left = in.remaining();
    if (!inRange(patch) || size < 0 || (left >= 0 && size > left)) return false;
    // Read aside first, so that a stream that ends early leaves the stored value whole.
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.Read(bytes.data(), static_cast<unsigned>(size))) return false;
    std::string& value = values_[static_cast<size_t>(patch)];
    if (value.capacity() >= bytes.size())
        value.assign(bytes);
    else
        value = std::move(bytes);
    return true;
}

RawView PatchStorageVariableSize::GetValueRaw(int32_t patch) const
{
    if (!inRange(patch)) return {};
    const std::string& value = values_[static_cast<size_t>(patch)];
    return RawView(value.data(), value.size());
}

void PatchStorageVariableSize::setPatchCount(int32_t count)
{
    // The copy is needed because assign replaces the element a reference would point to. Even an
    // unchanged count resets every patch to patch 0's value, unlike in the fixed-size store.
    const std::string first = values_.empty() ? std::string() : values_.front();
    resizeMarks(count);
    values_.assign(static_cast<size_t>(patchCount_), first);
}

} // namespace kx::parameters
