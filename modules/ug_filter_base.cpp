/*
 * Gives the settle checks their period of one second in frames and sets a settled filter running
 * when its state no longer rests.
 */
#include "modules/ug_filter_base.h"

#include <algorithm>

namespace kx::modules {

int ug_filter_base::checkPeriod() const noexcept
{
    return static_cast<int>(std::clamp(getSampleRate(), 1.0f, 1.0e7f));
}

void ug_filter_base::pinEventSettleCheck() noexcept
{
    if (!settled_ || OverflowCheck(false))
        return;
    settled_ = false;
    checkCountdown_ = checkPeriod();
}

} // namespace kx::modules
