#include "os/ThreadRunLoop.h"

#include <vector>

namespace kx::os {

namespace {
// How long the thread sleeps between attempts at a contended owner lock; it rechecks the
// stop flag each time.
constexpr auto kLockRetry = std::chrono::milliseconds(1);
} // namespace

ThreadRunLoop::ThreadRunLoop(std::recursive_mutex& ownerLock) : state_(std::make_shared<State>(ownerLock))
{
    thread_ = std::thread(&ThreadRunLoop::run, state_);
    threadId_ = thread_.get_id();
}

ThreadRunLoop::~ThreadRunLoop()
{
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->stop = true;
        state_->timers.clear();
    }
    state_->wake.notify_all();
    if (!thread_.joinable())
        return;
    if (isOnLoopThread())
        thread_.detach(); // ends after the callback that destroyed the loop returns
    else
        thread_.join();
}

RunLoopTimerHandle ThreadRunLoop::addTimer(int periodMs, Callback callback)
{
    if (periodMs < 1 || !callback)
        return RunLoopTimerHandle::None;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (state_->stop)
            return RunLoopTimerHandle::None;
        id = state_->nextHandle++;
        const auto period = std::chrono::milliseconds(periodMs);
        state_->timers.emplace(id, std::make_shared<Entry>(Entry{period, Clock::now() + period, std::move(callback)}));
    }
    state_->wake.notify_all();
    return RunLoopTimerHandle{id};
}

bool ThreadRunLoop::removeTimer(RunLoopTimerHandle handle)
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->timers.erase(static_cast<std::uint64_t>(handle)) != 0;
}

std::size_t ThreadRunLoop::timerCount() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->timers.size();
}

void ThreadRunLoop::run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (state->stop)
            return;
        Clock::time_point next = Clock::time_point::max();
        for (const auto& [id, entry] : state->timers)
            next = std::min(next, entry->due);
        if (next == Clock::time_point::max()) {
            state->wake.wait(lock);
            continue;
        }
        if (Clock::now() < next) {
            // Woken early by a change of the table or a stop: look again.
            state->wake.wait_until(lock, next);
            continue;
        }
        lock.unlock();
        // The owner's lock, without ever blocking a stop: a thread that holds it may be the
        // one destroying this loop.
        while (!state->ownerLock.try_lock()) {
            std::unique_lock<std::mutex> retry(state->mutex);
            if (state->stop)
                return;
            state->wake.wait_for(retry, kLockRetry);
        }
        fireDue(*state, Clock::now());
        state->ownerLock.unlock();
        lock.lock();
    }
}

void ThreadRunLoop::fireDue(State& state, Clock::time_point now)
{
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Entry>>> due;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        for (const auto& [id, entry] : state.timers) {
            if (entry->due <= now) {
                due.emplace_back(id, entry);
                // A slow tick skips the firings it missed instead of running them in a burst.
                entry->due += entry->period;
                if (entry->due <= now)
                    entry->due = now + entry->period;
            }
        }
    }
    for (auto& [id, entry] : due) {
        {
            std::lock_guard<std::mutex> guard(state.mutex);
            if (state.stop || state.timers.count(id) == 0)
                continue; // removed by an earlier callback of this round
        }
        entry->callback(RunLoopTimerHandle{id});
    }
}

} // namespace kx::os
