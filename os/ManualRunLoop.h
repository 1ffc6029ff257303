#pragma once
// A run loop for tests: time stands still until advance() moves it, and every
// timer that falls due meanwhile fires in time order (ties in the order the
// timers were added). UI thread only; not thread-safe.

#include "os/RunLoop.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kx::os {

class ManualRunLoop final : public RunLoop {
public:
    ManualRunLoop() = default;
    ManualRunLoop(const ManualRunLoop&) = delete;
    ManualRunLoop& operator=(const ManualRunLoop&) = delete;

    RunLoopTimerHandle addTimer(int periodMs, Callback callback) override;
    bool removeTimer(RunLoopTimerHandle handle) override;

    // Moves the clock forward by ms (negative counts as 0), firing due timers.
    // A timer added by a callback first fires one period after the moment of
    // that callback.
    void advance(std::int64_t ms);

    std::int64_t nowMs() const { return nowMs_; }
    std::size_t timerCount() const { return timers_.size(); }
    // Periods of the live timers, in the order they were added.
    std::vector<int> periods() const;
    bool contains(RunLoopTimerHandle handle) const;

private:
    struct Entry {
        int periodMs;
        std::int64_t dueMs;
        Callback callback;
    };
    // Keyed by handle value, which grows with every addition: map order is
    // addition order.
    std::map<std::uint64_t, std::shared_ptr<Entry>> timers_;
    std::uint64_t nextHandle_ = 1;
    std::int64_t nowMs_ = 0;
};

} // namespace kx::os
