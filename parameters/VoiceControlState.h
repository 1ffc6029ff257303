#pragma once
// The per-source MIDI state a module keeps while it feeds MIDI to a patch manager (the
// patch automator, the MIDI-CV redirect): its key tunings and the container it serves.
// A tuning change becomes that key's "Voice/Pitch" automation through the manager.
//
// Audio thread.
#include <cstdint>

#include "parameters/hasMidiTuning.h"

namespace kx::engine {
class IDspPatchManager;
class ug_container;
}

namespace kx::parameters {

class VoiceControlState : public hasMidiTuning {
public:
    VoiceControlState() = default;
    VoiceControlState(kx::engine::ug_container* container, kx::engine::IDspPatchManager* manager) noexcept : container_(container), manager_(manager) {}

    void setContainer(kx::engine::ug_container* container, kx::engine::IDspPatchManager* manager) noexcept
    {
        container_ = container;
        manager_ = manager;
    }
    kx::engine::ug_container* container() const noexcept { return container_; }

    // "Voice/Pitch" of the key as a normalised pitch: 0.1 x (semitones / 12 - 0.75), so
    // key 69 untuned gives 0.5 (5 V / 10).
    void OnKeyTuningChangedA(int64_t time, int32_t key, int32_t tuning) noexcept override;

    static float normalisedPitch(int32_t tuning) noexcept;

private:
    kx::engine::ug_container* container_ = nullptr;
    kx::engine::IDspPatchManager* manager_ = nullptr;
};

} // namespace kx::parameters
