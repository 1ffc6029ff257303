/*
 * Forwards pin changes to the container's voice list: assignPlugVariable ties each int pin to its
 * slot in values_, Open looks up the list, and onSetPin reads the slot already updated for that
 * pin.
 */
#include "engine/VoiceParameterWatcher.h"

#include "engine/VoiceList.h"

namespace kx::engine {
using namespace foundation;

VoiceParameterWatcher::VoiceParameterWatcher() { SetSubProcess(&ug_base::process_sleep); }

void VoiceParameterWatcher::assignPlugVariable(int pinId, UPlug* plug)
{
    // The range check keeps the address inside values_; its int32_t slots suit only DT_INT plugs.
    if (pinId >= 0 && pinId < kPinCount && plug->datatype == DT_INT)
        plug->ioVariable = &values_[pinId];
}

int VoiceParameterWatcher::Open()
{
    IUgContainer* container = ParentContainer();
    // Stays null without a parent container, and onSetPin then ignores every change.
    voices_ = container ? container->voiceList() : nullptr;
    return ug_base::Open();
}

void VoiceParameterWatcher::onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept
{
    if (!voices_ || !plug)
        return;
    switch (plug->pinId) {
    case kPolyphony:
        voices_->setVoiceCount(values_[kPolyphony]);
        break;
    case kReserveVoices:
        voices_->setVoiceReserveCount(values_[kReserveVoices]);
        break;
    case kVoiceAllocationMode:
        // The mode itself arrives through the patch manager; a switch to mono releases all.
        if (VoiceAllocationMode(values_[kVoiceAllocationMode]).mono && audioMaster)
            voices_->NoteOff(audioMaster->NextGlobalStartClock(), -1);
        break;
    default:
        break;
    }
}

} // namespace kx::engine
