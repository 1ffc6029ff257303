/*
 * Implements one reading interface over two sources: a stdio stream and a byte string held in
 * memory. Both keep a position that read advances and seek moves, and both can report how many
 * bytes were delivered. The disk version also serves an older interface by forwarding to its
 * 64-bit methods, and it refuses reads, seeks and size queries once closed.
 */
#include "sdk/gui/ProtectedFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

// --- ProtectedFile2 ------------------------------------------------------------

ProtectedFile2* ProtectedFile2::open(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    return file ? new ProtectedFile2(file, path) : nullptr;
}

ProtectedFile2::~ProtectedFile2()
{
    close();
}

int32_t ProtectedFile2::queryInterface(const kxmp::MpGuid& iid, void** returnInterface)
{
    return answerQuery(iid, returnInterface, kxmp::MP_IID_PROTECTED_FILE2, kxmp::MP_IID_UNKNOWN);
}

int32_t ProtectedFile2::read(void* buffer, int64_t bytes, int64_t* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    // The sign is checked before the cast to size_t, where -1 would become a huge count.
    if (file_ == nullptr || bytes < 0 || (bytes > 0 && buffer == nullptr))
        return kxmp::MP_FAIL;
    const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(bytes), file_);
    if (bytesRead)
        *bytesRead = static_cast<int64_t>(count);
    return kxmp::MP_OK;
}

int32_t ProtectedFile2::seek(int64_t offset, int32_t origin, int64_t* newPosition)
{
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The range check must come before the lookup, since origin indexes the three-entry table.
    if (file_ == nullptr || origin < 0 || origin > 2)
        return kxmp::MP_FAIL;
    if (fseeko(file_, static_cast<off_t>(offset), whence[origin]) != 0)
        return kxmp::MP_FAIL;
    if (newPosition)
        *newPosition = static_cast<int64_t>(ftello(file_));
    return kxmp::MP_OK;
}

int32_t ProtectedFile2::getSize(int64_t* size)
{
    if (file_ == nullptr || size == nullptr)
        return kxmp::MP_FAIL;
    // Measuring moves the stream to its end, so the old position is kept and restored; otherwise
    // the next read would find nothing.
    const off_t here = ftello(file_);
    if (here < 0 || fseeko(file_, 0, SEEK_END) != 0)
        return kxmp::MP_FAIL;
    *size = static_cast<int64_t>(ftello(file_));
    fseeko(file_, here, SEEK_SET);
    return kxmp::MP_OK;
}

int32_t ProtectedFile2::close()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        // Clearing the pointer lets the destructor call close again after an explicit close
        // without a second fclose.
        file_ = nullptr;
    }
    return kxmp::MP_OK;
}

int32_t ProtectedFile2::getSize32(int32_t& size)
{
    int64_t size64 = 0;
    const int32_t result = getSize(&size64);
    // A size of 3000000000 is reported as 2147483647; when getSize fails, size becomes 0.
    size = static_cast<int32_t>(std::min<int64_t>(size64, std::numeric_limits<int32_t>::max()));
    return result;
}

int32_t ProtectedFile2::read(char* buffer, int32_t bytes)
{
    return read(buffer, static_cast<int64_t>(bytes), nullptr);
}

// --- ProtectedMemFile2 -----------------------------------------------------------

int32_t ProtectedMemFile2::queryInterface(const kxmp::MpGuid& iid, void** returnInterface)
{
    return answerQuery(iid, returnInterface, kxmp::MP_IID_PROTECTED_FILE2, kxmp::MP_IID_UNKNOWN);
}

int32_t ProtectedMemFile2::read(void* buffer, int64_t bytes, int64_t* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (bytes < 0 || (bytes > 0 && buffer == nullptr))
        return kxmp::MP_FAIL;
    const int64_t size = static_cast<int64_t>(bytes_.size());
    // With 10 bytes and position 8, a request for 5 copies 2 and moves to 10; the next read
    // delivers 0 and still returns MP_OK.
    const int64_t count = std::min(bytes, size - position_);
    if (count > 0) {
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(count));
        position_ += count;
    }
    if (bytesRead)
        *bytesRead = count;
    return kxmp::MP_OK;
}

int32_t ProtectedMemFile2::seek(int64_t offset, int32_t origin, int64_t* newPosition)
{
    const int64_t size = static_cast<int64_t>(bytes_.size());
    int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = size; break;
    default: return kxmp::MP_FAIL;
    }
    // base lies in 0..size, so clamping the offset first keeps the sum in range.
    const int64_t step = std::clamp(offset, -base, size - base);
    // With size 10 and position 4, origin 1 and offset -9 give step -4 and position 0, while
    // offset 20 gives step 6 and position 10. Staying in 0..size keeps the remaining count in read
    // from going negative.
    position_ = base + step;
    if (newPosition)
        *newPosition = position_;
    return kxmp::MP_OK;
}

int32_t ProtectedMemFile2::getSize(int64_t* size)
{
    if (size == nullptr)
        return kxmp::MP_FAIL;
    *size = static_cast<int64_t>(bytes_.size());
    return kxmp::MP_OK;
}
