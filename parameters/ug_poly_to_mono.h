#pragma once
// ug_poly_to_monoB, "KX Poly to Mono": passes the input of one voice only, the one that
// started most recently and is still active. It is an adder (ug_adder2) whose inputs are the
// voices' signals; its helper "KX Poly to MonoA" (PolyToMonoA, an SDK module) sits inside
// each voice and reports the voice's Voice/Active changes as three MIDI bytes: F0, clone
// index, active.
//
// Threads: construction, connection and Open on the building thread; pin handling, voice
// updates and the process functions on the audio thread (noexcept, no allocation).
#include <cstdint>
#include <memory>
#include <vector>

#include "parameters/ug_adder2.h"
#include "sdk/MpPins.h"

namespace kx::parameters {

class ug_poly_to_monoB : public ug_adder2 {
public:
    ug_poly_to_monoB();

    static kx::engine::ug_base* CreateObject() { return new ug_poly_to_monoB; }
    kx::engine::ug_base* Create() override { return new ug_poly_to_monoB; }

    // Build thread.
    void assignPlugVariable(int pinId, kx::engine::UPlug* plug) override;
    // Its pins come from module XML; listing the adder's would shadow them in GetPlug.
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& /*list*/) override {}
    void BuildHelperModule() override;
    std::unique_ptr<kx::engine::FeedbackTrace> PPSetDownstream() override;
    int Open() override;

    // Audio thread.
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    void onSetPin(int64_t time, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;
    void OnVoiceUpdate(int voiceIndex, bool active, int64_t time) noexcept;

    void processStreamingCopy(int bufferOffset, int sampleFrames) noexcept;
    void processStaticCopy(int bufferOffset, int sampleFrames) noexcept;
    void processStaticSilence(int bufferOffset, int sampleFrames) noexcept;

    int selectedVoice() const noexcept { return selected_; }
    kx::engine::ug_base* helper() const noexcept { return helper_; }

    // Plug positions from the module XML.
    static constexpr int kOutputPlug = 0;
    static constexpr int kLastVoicePlug = 1;
    static constexpr int kFirstInputPlug = 2;

private:
    void onFirstSample(kx::engine::KestrixEvent* event) noexcept;
    void applySelection(int64_t time) noexcept;
    void copySelected(int bufferOffset, int sampleFrames) noexcept;

    int32_t selected_ = -1;
    std::vector<int64_t> startTimes_;  // per voice clone: when it last became active, 0 inactive
    const float* selectedInput_ = nullptr;
    kx::engine::ug_base* helper_ = nullptr;
    bool helperRewired_ = false;
};

// The per-voice helper of "KX Poly to Mono".
class PolyToMonoA : public MpBase2 {
public:
    PolyToMonoA();

    int32_t setHost(kxmp::IMpUnknown* host) override;
    int32_t open() override;
    void onSetPins() noexcept override;

    int32_t cloneIndex() const noexcept { return cloneIndex_; }

private:
    AudioInPin input_;
    MidiOutPin lastVoice_;
    FloatInPin voiceActive_;
    int32_t cloneIndex_ = 0;
    bool reportedActive_ = false;
};

} // namespace kx::parameters
