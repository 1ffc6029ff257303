#pragma once
// Files handed to GUI modules: ProtectedFile2 over a file on disk, and
// ProtectedMemFile2 over the bytes of a bundle resource. Both are created with
// one reference for the caller; the last release frees them (and closes the
// file). Reads never go past the caller's count, a negative count reads
// nothing, and closing twice (close, then the last release) closes once.
// UI thread only.

#include "sdk/MpRefCounted.h"
#include "sdk/mp_ptr.h"

#include <cstdint>
#include <cstdio>
#include <string>

class ProtectedFile2 final : public kxmp::MpRefCounted<kxmp::IProtectedFile2>, public kxmp::IProtectedFile {
public:
    // Opens `path` for reading ("rb"); null when it cannot be opened.
    static ProtectedFile2* open(const std::string& path);

    ProtectedFile2(const ProtectedFile2&) = delete;
    ProtectedFile2& operator=(const ProtectedFile2&) = delete;

    // IMpUnknown: MP_IID_PROTECTED_FILE2 and MP_IID_UNKNOWN.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** returnInterface) override;

    // IProtectedFile2. -1 on a closed file, a negative count or missing buffer.
    int32_t read(void* buffer, int64_t bytes, int64_t* bytesRead) override;
    // origin 0 start, 1 current, 2 end; any other origin is -1.
    int32_t seek(int64_t offset, int32_t origin, int64_t* newPosition) override;
    int32_t getSize(int64_t* size) override;

    // IProtectedFile (older form).
    int32_t close() override;
    // The size, limited to the int32 range.
    int32_t getSize32(int32_t& size) override;
    int32_t read(char* buffer, int32_t bytes) override;

    const std::string& path() const { return path_; }

private:
    ProtectedFile2(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~ProtectedFile2() override;

    std::FILE* file_;
    std::string path_;
};

// The older file interface over a ProtectedFile2. It has no reference count: close() ends
// the object's life, so a module that closes its file leaves nothing behind.
class LegacyProtectedFile final : public kxmp::IProtectedFile {
public:
    explicit LegacyProtectedFile(kxmp::MpPtr<ProtectedFile2> file) : file_(std::move(file)) {}
    int32_t close() override
    {
        delete this;
        return kxmp::MP_OK;
    }
    int32_t getSize32(int32_t& size) override { return legacy().getSize32(size); }
    int32_t read(char* buffer, int32_t bytes) override { return legacy().read(buffer, bytes); }

private:
    ~LegacyProtectedFile() = default;
    kxmp::IProtectedFile& legacy() { return *file_.get(); }
    kxmp::MpPtr<ProtectedFile2> file_;
};

class ProtectedMemFile2 final : public kxmp::MpRefCounted<kxmp::IProtectedFile2> {
public:
    // A copy of `bytes`, read position 0.
    static ProtectedMemFile2* create(std::string bytes) { return new ProtectedMemFile2(std::move(bytes)); }

    ProtectedMemFile2(const ProtectedMemFile2&) = delete;
    ProtectedMemFile2& operator=(const ProtectedMemFile2&) = delete;

    int32_t queryInterface(const kxmp::MpGuid& iid, void** returnInterface) override;

    // Copies min(bytes, size - position) bytes; -1 for a negative count.
    int32_t read(void* buffer, int64_t bytes, int64_t* bytesRead) override;
    // The new position is limited to 0..size.
    int32_t seek(int64_t offset, int32_t origin, int64_t* newPosition) override;
    int32_t getSize(int64_t* size) override;

private:
    explicit ProtectedMemFile2(std::string bytes) : bytes_(std::move(bytes)) {}
    ~ProtectedMemFile2() override = default;

    std::string bytes_;
    int64_t position_ = 0;
};
