#pragma once
// Where several audio signals meet one input, a summing module stands between them.
//
//   ug_adder2          "Float Adder2": sums any number of audio inputs; every cable into it
//                      gets an input plug of its own (NewConnection). Inserted by the engine
//                      for a second cable into an audio input and where voices are summed.
//   ug_voice_combiner  "Voice Combiner": the same adder, from patches, marked as the place
//                      where per-voice signals are summed.
//   (ug_poly_to_monoB, "KX Poly to Mono", is an adder too: ug_poly_to_mono.h.)
//
// The adder looks at its inputs only when a pin changes and then picks one loop: the plain
// sum of the streaming inputs, the same plus the sum of the static ones, or a static fill
// that counts down to sleep when nothing streams. The changes of one time are looked at
// together, once, before the span that follows them: the few inputs that changed one by one,
// or every input when many did (a chord of voices starting costs at most one look at all of
// them); the output's state goes out at that time all the same.
//
// Threads: construction, connection and Open on the building thread; pin handling and the
// process functions on the audio thread (noexcept, no allocation).
#include <array>
#include <cstdint>
#include <vector>

#include "engine/ug_base.h"

namespace kx::parameters {

class ug_adder2 : public kx::engine::ug_base, public kx::engine::IUgAdder {
public:
    ug_adder2();
    ~ug_adder2() override = default;

    static kx::engine::ug_base* CreateObject() { return new ug_adder2; }
    kx::engine::ug_base* Create() override { return new ug_adder2; }

    void onSetPin(int64_t time, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;
    bool BypassPin(kx::engine::UPlug* in, kx::engine::UPlug* out) override;
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;
    // Build thread. The first cable uses the last input plug; later ones get a copy of it.
    void NewConnection(kx::engine::UPlug* from) override;

    // Audio thread.
    void processPlainSum(int bufferOffset, int sampleFrames) noexcept;
    void processMixedSum(int bufferOffset, int sampleFrames) noexcept;
    // Adds the running inputs after the first to out.
    void addRunning(float* out, int bufferOffset, int sampleFrames) const noexcept;
    void processStaticFill(int bufferOffset, int sampleFrames) noexcept;
    // The inputs changed at this time: looks at them once, then runs the chosen function.
    void processPending(int bufferOffset, int sampleFrames) noexcept;

    float staticSum() const noexcept { return staticSum_; }
    int runningInputCount() const noexcept { return lastRunning_ + 1; }

    // Chosen so that the first look at the inputs always counts as a change.
    static constexpr float kStaticSumUnset = 123456.7890625f;

protected:
    // Collects the streaming inputs and the sum of the static ones at the block position,
    // and picks the process function. Returns true when the output changes state (streams
    // now, or its static value changed or stopped streaming). Looks at every input.
    bool collectInputs() noexcept;
    // The same after a change of one input: only that input is looked at, so a burst of
    // voices starting or stopping costs in proportion to the voices that changed.
    bool updateInput(const kx::engine::UPlug& plug) noexcept;
    // The same after the changes pending at this time: a few inputs are looked at one by
    // one, more than kPendingPlugs (or one not known yet) all at once.
    bool updatePending() noexcept;
    void sizeRunningInputs();

    float* output_ = nullptr;  // "Out"
    float staticSum_ = kStaticSumUnset;
    std::vector<const float*> running_;  // sized at Open, one entry per input plug
    int32_t lastRunning_ = -1;
    int32_t inputCount_ = 0;

private:
    // Picks the process function from running_ and staticSum_; see collectInputs.
    bool chooseSum(int32_t oldLast, float oldStatic) noexcept;
    float staticSumOfInputs() const noexcept;
    int32_t inputIndexOf(const engine::UPlug& plug) const noexcept;
    // Brings one known input's entries up to date, without choosing the process function.
    void refreshInput(const engine::UPlug& plug, size_t i) noexcept;
    bool streamsAt(size_t i) const noexcept { return (streamBits_[i / 64] >> (i % 64)) & 1u; }
    void setStreamsAt(size_t i, bool streams) noexcept;
    // The place of input i in the running list: the count of streaming inputs before it, a
    // word of inputs at a time, so that a change costs the same wherever its input is.
    size_t rankOf(size_t i) const noexcept;

    // Per input, in plug order: its plug, whether it streams (a bit each), its static value.
    std::vector<kx::engine::UPlug*> inputs_;
    std::vector<uint64_t> streamBits_;
    std::vector<float> inputValue_;
    std::vector<int32_t> inputOfPlug_;  // plug index -> input index, -1 for other plugs
    bool inputsKnown_ = false;          // collectInputs has run since the inputs were sized
    // Pin changes not looked at yet: how many, their plugs (each once; a count above
    // kPendingPlugs means too many to list), the latest time, and the process function to
    // go back to.
    static constexpr int32_t kPendingPlugs = 8;
    int32_t pendingChanges_ = 0;
    int32_t pendingPlugCount_ = 0;
    std::array<const kx::engine::UPlug*, kPendingPlugs> pendingPlugs_{};
    int64_t pendingTime_ = 0;
    kx::engine::ug_process_function resume_ = nullptr;
};

class ug_voice_combiner : public ug_adder2 {
public:
    ug_voice_combiner();
    static kx::engine::ug_base* CreateObject() { return new ug_voice_combiner; }
    kx::engine::ug_base* Create() override { return new ug_voice_combiner; }
};

} // namespace kx::parameters
