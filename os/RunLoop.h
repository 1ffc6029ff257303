#pragma once
// The run loop that drives periodic user-interface work (GUI module timers, the
// controller's message timer). Implementations:
//   - an adapter over the host's run loop (timers run on the host's UI thread);
//   - a timer thread of our own for hosts that give none (callbacks serialised
//     under the owner's lock);
//   - ManualRunLoop, advanced by hand, for deterministic tests.
// A timer repeats with a fixed period; its first firing is one period after it
// was added. Callers add and remove timers on the thread that runs the
// callbacks (or under the lock that thread holds while dispatching).

#include <cstdint>
#include <functional>

namespace kx::os {

// 0 is never a valid handle.
enum class RunLoopTimerHandle : std::uint64_t { None = 0 };

class RunLoop {
public:
    using Callback = std::function<void(RunLoopTimerHandle)>;

    virtual ~RunLoop() = default;

    // Adds a repeating timer. periodMs must be at least 1; a refused timer gives
    // RunLoopTimerHandle::None. The callback receives the timer's own handle.
    virtual RunLoopTimerHandle addTimer(int periodMs, Callback callback) = 0;

    // Removes a timer; safe from inside any callback, including the timer's own
    // (the running callback finishes, later firings are dropped). Returns false
    // for an unknown handle.
    virtual bool removeTimer(RunLoopTimerHandle handle) = 0;
};

} // namespace kx::os
