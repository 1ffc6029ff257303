#pragma once
// VoiceMute ("KX Voice Mute"): fades a voice's signal out when the voice stops being active,
// so that a voice that ends or is stolen leaves no click. Its "VoiceActive" pin carries the
// host control Voice/Active: 0 (or NaN) starts a 20 ms fade, a negative value (the voice is
// stolen) a 5 ms fade, a positive value plays the input unchanged. In legacy mode the output
// is silent for the first three samples after the voice becomes active.
//
// The fades use raised-cosine tables shared by every voice mute of the engine at one rate:
// entry i of a table of length n is 0.5 sin((i/n - 0.5) pi) + 0.5, from 0 at i = 0 to 1 at
// i = n, read backwards during a fade so the gain ends on exactly 0.
//
// Threads: open on the building thread (it fills the tables); everything else on the audio
// thread.
#include <cstdint>
#include <vector>

#include "sdk/MpPins.h"

namespace kx::parameters {

class VoiceMute : public MpBase {
public:
    VoiceMute();

    int32_t open() override;
    void onSetPins() noexcept override;

    void subProcessCopy(int32_t bufferOffset, int32_t sampleFrames) noexcept;
    void subProcessMuting(int32_t bufferOffset, int32_t sampleFrames) noexcept;
    void subProcess3SamplePreGate(int32_t bufferOffset, int32_t sampleFrames) noexcept;
    void subProcessSilence(int32_t bufferOffset, int32_t sampleFrames) noexcept;

    int32_t fastLength() const noexcept { return fastLength_; }
    int32_t slowLength() const noexcept { return slowLength_; }
    const float* fastCurve() const noexcept { return fastCurve_; }
    const float* slowCurve() const noexcept { return slowCurve_; }

    // Fills a table of length + 1 entries.
    static void fillFadeCurve(float* table, int32_t length) noexcept;

private:
    // The shared table under `name`, filled when new; a table of the module's own when the
    // host cannot share one.
    const float* fadeCurve(const wchar_t* name, int32_t length, float sampleRate, std::vector<float>& fallback);

    AudioInPin input_;
    FloatInPin voiceActive_;
    AudioOutPin output_;
    BoolInPin legacyMode_;

    int32_t fastLength_ = 1;
    int32_t slowLength_ = 1;
    const float* fastCurve_ = nullptr;
    const float* slowCurve_ = nullptr;
    std::vector<float> ownFastCurve_;
    std::vector<float> ownSlowCurve_;
    int32_t remaining_ = 0;
    const float* curve_ = nullptr;
    int32_t preGateCounter_ = 0;
    bool active_ = false;
    bool passing_ = true;  // copy or pre-gate, not a fade or silence
};

} // namespace kx::parameters
