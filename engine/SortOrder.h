#pragma once
// Sort order: each module gets a number after every module that feeds it, so that one pass
// in ascending order processes a block with no delay between modules. Numbering walks
// upstream from the sinks; a loop is cut at a feedback-delay pair's link, or ends the build
// with a FeedbackTrace. Build thread.
#include <memory>
#include <vector>

#include "engine/FeedbackTrace.h"

namespace kx::engine {

class ug_base;

// Numbers one container's modules (in voice and list order): first the unnumbered modules
// whose outputs have no cable (sinks), then every module still unnumbered. `counter` is
// shared by all containers of a graph and starts at -1. Returns null, or the trace of a loop
// that no feedback delay breaks (the graph cannot run). The first module of a pair whose link
// was cut comes after every other module (so that every reader of the second module, even
// one outside the loop, reads the block before): numbered last here, or, when
// `loopReceivers` is given, appended to it for the caller to number after all containers.
std::unique_ptr<FeedbackTrace> SortOrderSetup3(const std::vector<ug_base*>& modules, int& counter,
                                               std::vector<ug_base*>* loopReceivers = nullptr);

} // namespace kx::engine
