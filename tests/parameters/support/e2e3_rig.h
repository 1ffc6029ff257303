#pragma once
// End-to-end helpers for feedback loops and oversampled containers on the real runtime: a
// processor whose runtime compensates latency (so the engine computes and reports it), and
// a stereo renderer over host blocks of any size.
#include <array>
#include <string>
#include <vector>

#include "engine/KestrixRuntime.h"
#include "foundation/interThreadQue.h"

namespace e2e3 {

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// The plug-in processor's side of the runtime with a latency setting of its own
// (kLatencyNone, kLatencyShort or kLatencyLong).
class LatencyProcessor : public IShellServices, public IProcessorMessageQues {
public:
    LatencyProcessor(std::string patchText, int32_t latencyConstraint);

    void initialize(int sampleRate, int maxBlock) { runtime.prepareToPlay(this, sampleRate, maxBlock, true); }
    // Runs `in` (host input 0; input 1 silent) through host blocks of `block` frames and
    // returns host outputs 0 and 1. Silence out when no master can be had.
    std::array<std::vector<float>, 2> run(const std::vector<float>& in, int block);

    void onQueDataAvailable() noexcept override {}
    void flushPendingParameterUpdates() override {}
    IWriteableQue* MessageQueToGui() noexcept override { return &toController; }
    void Service() noexcept override {}
    interThreadQue* ControllerToProcessorQue() noexcept override { return &fromController; }

    std::string patch;
    interThreadQue toController{kQueueBytes};
    interThreadQue fromController{kQueueBytes};
    KestrixRuntime runtime;
};

// Index of the largest absolute sample (the first on a tie); -1 when empty.
int peakIndex(const std::vector<float>& samples);

} // namespace e2e3
