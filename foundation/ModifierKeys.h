#pragma once
// Held modifier keys. Pointer events here carry no key state, so no key is
// ever reported as held.
#include <cstdint>

namespace kx::foundation::modifier_keys {

// Any thread. Bit set of held modifier keys: always 0 here.
constexpr int32_t getHeldKeys() noexcept { return 0; }
constexpr bool isHeldShift() noexcept { return false; }
constexpr bool isHeldCtrl() noexcept { return false; }
constexpr bool isHeldAlt() noexcept { return false; }

} // namespace kx::foundation::modifier_keys
