#pragma once
// End-to-end helpers for feedback loops and oversampled containers on the real runtime: a
// processor whose runtime compensates latency (so the engine computes and reports it), and
// a stereo renderer over host blocks of any size.
#include <array>
#include <string>
#include <vector>

#include "support/e2e_engine.h"

namespace e2e3 {

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// The real processor with a latency setting of its own (kLatencyNone, kLatencyShort or
// kLatencyLong), so the engine computes and reports the latency.
class LatencyProcessor : public e2e::Processor {
public:
    LatencyProcessor(std::string patchText, int32_t latencyConstraint) : e2e::Processor(std::move(patchText), latencyConstraint) {}
    // Runs `in` (host input 0; input 1 silent) through host blocks of `block` frames and
    // returns host outputs 0 and 1.
    std::array<std::vector<float>, 2> run(const std::vector<float>& in, int block);
};

// Index of the largest absolute sample (the first on a tie); -1 when empty.
int peakIndex(const std::vector<float>& samples);

} // namespace e2e3
