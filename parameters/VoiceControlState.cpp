#include "parameters/VoiceControlState.h"

#include "engine/IDspPatchManager.h"

namespace kx::parameters {
using namespace engine;

namespace {
constexpr int32_t kVoicePitch = 0x13000000;
} // namespace

float VoiceControlState::normalisedPitch(int32_t tuning) noexcept
{
    // One twelfth as a float (0.083333336), as the voice pitch has always been scaled.
    constexpr float kOneTwelfth = 1.0f / 12.0f;
    return (static_cast<float>(tuning) / static_cast<float>(kUnitsPerSemitone) * kOneTwelfth - 0.75f) * 0.1f;
}

void VoiceControlState::OnKeyTuningChangedA(int64_t time, int32_t key, int32_t) noexcept
{
    if (manager_ == nullptr || key < 0 || key >= kKeys) return;
    manager_->vst_Automation(container_, time, kVoicePitch | key, normalisedPitch(keyTuning(key)), true, true);
}

} // namespace kx::parameters
