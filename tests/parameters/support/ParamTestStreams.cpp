/*
 * Builds framed byte strings and reads bytes back under a hard bound: after one over-long read the
 * stream stays failed and yields only zeros.
 */
#include "support/ParamTestStreams.h"

namespace paramtest {

std::string frame(int32_t handle, int32_t id, const std::string& payload)
{
    return le32(handle) + le32(id) + le32(static_cast<int32_t>(payload.size())) + payload;
}

bool BytesInput::Read(void* data, unsigned size)
{
    if (failed_ || size > bytes_.size() - at_) {
        std::memset(data, 0, size);
        failed_ = true;
        return false;
    }
    std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
    return true;
}

} // namespace paramtest
