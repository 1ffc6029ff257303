#pragma once
#include <cstdint>

namespace kx_test {
// IMpHost::sendMessageToGui id of a test module's log lines (UTF-8 text).
inline constexpr int32_t kTraceMessageId = 0x7472;
} // namespace kx_test
