// ug_base sleep and wake (audio thread): resuming a suspended voice's module, going to
// sleep when idle, and the static-output countdown that ends in process_sleep.
#include "engine/ug_base.h"

namespace kx::engine {

void ug_base::Resume() noexcept
{
    if ((flags & ugflag::kVoiceSuspended) == 0)
        return;
    flags &= ~ugflag::kVoiceSuspended;
    if (sleeping) {
        if (isEventListEmpty())
            return;
        Wake();
    } else if (audioMaster) {
        audioMaster->InsertBlockDev(this);
    }
    if (staticOutputCountdown > 0 && audioMaster)
        staticOutputCountdown = audioMaster->BlockSize();
}

void ug_base::SleepMode() noexcept
{
    if (isEventListEmpty() && !sleeping) {
        if (audioMaster)
            audioMaster->SuspendModule(this);
        sleeping = true;
    }
}

void ug_base::process_sleep(int /*bufferOffset*/, int /*sampleFrames*/) noexcept
{
    SleepMode();
}

void ug_base::ResetStaticOutput() noexcept
{
    staticOutputCountdown = audioMaster ? audioMaster->BlockSize() : 0;
}

bool ug_base::countDownStaticOutput(int frames) noexcept
{
    staticOutputCountdown -= frames;
    if (staticOutputCountdown > 0)
        return false;
    staticOutputCountdown = 0;
    processFunction_ = &ug_base::process_sleep;
    return true;
}

} // namespace kx::engine
