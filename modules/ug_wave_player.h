#pragma once
// "Wave Player": plays a WAVE file from disk. A rising gate starts playback at the first frame;
// the file streams through a WavFileCursor and is resampled with the engine's 8-tap
// interpolation table at an 8.24 fixed-point position, its pitch 1 V per octave (5 V plays the
// file at its own rate). A sustain loop from the file's "smpl" chunk repeats while the gate is
// high; once the gate falls, playback runs on to the end of the file. After the end the outputs
// are silent (and the module sleeps) until the next rise. A full-scale sample plays as 5 V.
//
// The gate is scanned per sample only while it changes (streams, or in the block of a step);
// a static gate costs one test per block.
//
// File work on the audio thread, where the patch format puts it: the file is opened when its
// name arrives, and each window refill reads at most 16 KiB (about every 4,088 mono or 2,040
// stereo frames at the file's own pitch); bench/modules measures a refill.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ug_base.h"
#include "modules/WavFile.h"

namespace kx::modules {

class ug_wave_player : public engine::ug_base {
public:
    static engine::ug_base* CreateObject() { return new ug_wave_player; }
    engine::ug_base* Create() override { return new ug_wave_player; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // The 8.24 step (file frames per output sample) for a Pitch Shift value in signal units:
    // fileRate x 2^((pitch - 0.5) x 10) / engineRate x 2^24 in single precision, then capped
    // to 0..2^31 - 2^24 before it becomes an integer (NaN gives 0), so position + step never
    // overflows.
    static int32_t calcIncrement(float fileRate, float engineRate, float pitch) noexcept;
    static constexpr int32_t kMaxStep = 0x7F000000;

private:
    using InnerProcess = void (ug_wave_player::*)(int start, int count) noexcept;

    // Audio thread. 0 on success (also for an empty name), 1 on failure (with a message).
    int open_file() noexcept;
    void retrigger_sample(int64_t time) noexcept;
    void enterSilence(int64_t time) noexcept;

    // The process functions: the gate scanner runs the inner one (silence, mono or stereo).
    void sub_process_file(int start, int count) noexcept;
    void sub_process_file_silence(int start, int count) noexcept;
    void sub_process_file_mono(int start, int count) noexcept;
    void sub_process_file_stereo(int start, int count) noexcept;
    template <int Channels>
    void playFile(int start, int count) noexcept;

    float* gate_ = nullptr;
    float* pitch_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    std::wstring fileName_;

    WavFileStreaming file_;
    std::unique_ptr<WavFileCursor> cursor_;
    std::wstring lastOpened_;  // the name last opened successfully; empty after a failure
    const float* table_ = nullptr;
    float fileRate_ = 0.0f;

    // The current span of the cursor's window; readIndex_ in samples, up to 127 frames past
    // the span's end before the next refill.
    const float* span_ = nullptr;
    int spanCount_ = 0;
    int readIndex_ = 0;
    uint32_t fraction_ = 0;  // below 2^24 after each advance
    int32_t step_ = 1 << 24;

    InnerProcess inner_ = &ug_wave_player::sub_process_file_silence;
    engine::state_type gateState_ = engine::STATE_STATIC;
    engine::state_type pitchState_ = engine::STATE_STATIC;
    bool gateHigh_ = false;
};

} // namespace kx::modules
