/*
 * Keeps a table of repeating timers against a simulated clock that moves only in advance(), which
 * steps it from one due time to the next and calls each callback on the caller's stack.
 */
#include "os/ManualRunLoop.h"

#include <utility>

namespace kx::os {

RunLoopTimerHandle ManualRunLoop::addTimer(int periodMs, Callback callback) {
    // A period of 0 would stay due at the same moment, and advance() would never finish.
    if (periodMs < 1 || !callback) {
        return RunLoopTimerHandle::None;
    }
    const std::uint64_t id = nextHandle_++;
    timers_.emplace(id, std::make_shared<Entry>(Entry{periodMs, nowMs_ + periodMs, std::move(callback)}));
    return RunLoopTimerHandle{id};
}

bool ManualRunLoop::removeTimer(RunLoopTimerHandle handle) {
    return timers_.erase(static_cast<std::uint64_t>(handle)) != 0;
}

void ManualRunLoop::advance(std::int64_t ms) {
    const std::int64_t endMs = nowMs_ + (ms > 0 ? ms : 0);
    // The table is scanned afresh each round because a callback may add or remove timers. With one
    // timer of period 10 added at 0, advance(25) fires at 10 and 20, then leaves the clock at 25.
    for (;;) {
        // Earliest due timer; on a tie the earliest added (lowest handle) wins.
        std::uint64_t dueId = 0;
        std::shared_ptr<Entry> due;
        for (const auto& [id, entry] : timers_) {
            if (entry->dueMs <= endMs && (!due || entry->dueMs < due->dueMs)) {
                dueId = id;
                due = entry;
            }
        }
        if (!due) {
            break;
        }
        nowMs_ = due->dueMs;
        due->dueMs += due->periodMs;
        // `due` keeps the callback alive even when it removes its own timer.
        due->callback(RunLoopTimerHandle{dueId});
    }
    nowMs_ = endMs;
}

std::vector<int> ManualRunLoop::periods() const {
    std::vector<int> out;
    out.reserve(timers_.size());
    for (const auto& [id, entry] : timers_) {
        out.push_back(entry->periodMs);
    }
    return out;
}

bool ManualRunLoop::contains(RunLoopTimerHandle handle) const {
    return timers_.count(static_cast<std::uint64_t>(handle)) != 0;
}

} // namespace kx::os
