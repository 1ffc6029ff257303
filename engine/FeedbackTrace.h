#pragma once
// The graph-build error: a loop found by the sort (reason 1) or a per-voice signal that
// reaches a polyphonic source (reason 3), with the pins along the way. It is returned as a
// value up to the engine's build boundary, which reports it and builds no graph; it never
// travels as an exception.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx::engine {

class UPlug;
class ug_base;

struct feedbackPin {
    explicit feedbackPin(const UPlug* plug);

    int32_t moduleHandle = 0;
    int32_t plugIndex = -1;       // the plug's position in its module
    std::wstring moduleName;      // DebugModuleName(false)
    const ug_base* module = nullptr;  // identity while the graph exists; not for display
};

class FeedbackTrace {
public:
    static constexpr int32_t kLoop = 1;
    static constexpr int32_t kVoiceSignalReachesPolySource = 3;

    explicit FeedbackTrace(int32_t reason) : reason(reason) {}

    // Sort traces: first is the downstream module's input, second the output feeding it.
    // Polyphony traces: first is the output, second the input it feeds.
    void AddLine(const UPlug* first, const UPlug* second);
    void DebugDump() const {}
    // One line per cable, "name[handle]:plug <- name[handle]:plug".
    std::wstring describe() const;

    std::vector<std::pair<feedbackPin, feedbackPin>> lines;
    int32_t reason;
    bool complete = false;  // the loop is closed: no more lines are added on the way out
};

} // namespace kx::engine
