#pragma once
// The value store of one voice of a patch parameter: one raw value (foundation/RawView.h)
// per patch, and one changed mark per patch that says the controller has not heard of
// that value yet. The engine always uses one patch per store.
//
//   PatchStorageFixedSize     numbers and bool: patchCount x size bytes, zero-filled
//   PatchStorageVariableSize  text and blobs: one byte string per patch, empty at first
//
// Patch indices outside 0 to count - 1 are ignored by every operation. A fixed-size
// store takes only values of its own size: bytes of another size are refused, never
// read past or cut.
//
// Audio thread for SetValue and GetValueRaw (a variable-size value allocates when it
// grows; its storage is kept when it shrinks); the build thread for the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RawView.h"

namespace kx::foundation {
class my_input_stream;
}

namespace kx::parameters {

class PatchStorageBase {
public:
    explicit PatchStorageBase(int32_t patchCount);
    virtual ~PatchStorageBase() = default;
    PatchStorageBase(const PatchStorageBase&) = delete;
    PatchStorageBase& operator=(const PatchStorageBase&) = delete;

    // Stores the bytes; answers whether the stored value changed.
    virtual bool SetValue(const void* data, size_t size, int32_t patch) = 0;
    // Reads a value from a stream: a fixed-size store its size in bytes, a variable-size
    // store an int32 count and that many bytes. A count that is negative or beyond what
    // the stream holds stores nothing. Answers whether a value was stored.
    virtual bool SetValue(kx::foundation::my_input_stream& in, int32_t patch) = 0;
    // Reads exactly `size` value bytes (the count already read by the caller). Refused
    // (nothing read) for a fixed-size store of another size. Answers whether stored.
    virtual bool SetValueFromStream(kx::foundation::my_input_stream& in, int32_t size, int32_t patch) = 0;
    virtual kx::foundation::RawView GetValueRaw(int32_t patch) const = 0;
    virtual void setPatchCount(int32_t count) = 0;

    int32_t patchCount() const noexcept { return patchCount_; }
    bool isChanged(int32_t patch) const noexcept { return inRange(patch) && changed_[static_cast<size_t>(patch)]; }
    void setChanged(int32_t patch, bool changed) noexcept
    {
        if (inRange(patch)) changed_[static_cast<size_t>(patch)] = changed;
    }

protected:
    bool inRange(int32_t patch) const noexcept { return patch >= 0 && patch < patchCount_; }
    void resizeMarks(int32_t count);

    int32_t patchCount_ = 0;

private:
    std::vector<bool> changed_;
};

class PatchStorageFixedSize final : public PatchStorageBase {
public:
    PatchStorageFixedSize(int32_t patchCount, int32_t size);

    bool SetValue(const void* data, size_t size, int32_t patch) override;
    bool SetValue(kx::foundation::my_input_stream& in, int32_t patch) override;
    bool SetValueFromStream(kx::foundation::my_input_stream& in, int32_t size, int32_t patch) override;
    kx::foundation::RawView GetValueRaw(int32_t patch) const override;
    // Fewer patches keep the first ones; more give every patch the old patch 0's value.
    void setPatchCount(int32_t count) override;

    int32_t valueSize() const noexcept { return size_; }

private:
    int32_t size_;
    std::vector<unsigned char> bytes_;
};

class PatchStorageVariableSize final : public PatchStorageBase {
public:
    explicit PatchStorageVariableSize(int32_t patchCount);

    bool SetValue(const void* data, size_t size, int32_t patch) override;
    bool SetValue(kx::foundation::my_input_stream& in, int32_t patch) override;
    bool SetValueFromStream(kx::foundation::my_input_stream& in, int32_t size, int32_t patch) override;
    kx::foundation::RawView GetValueRaw(int32_t patch) const override;
    // Every patch of the new count gets a copy of the old patch 0's value.
    void setPatchCount(int32_t count) override;

private:
    std::vector<std::string> values_;
};

} // namespace kx::parameters
