#pragma once
// A run loop on a thread of its own, for hosts that give the plug-in none: the controller's
// timers still tick with no editor open.
//
// Every callback runs with the owner's lock held, the same recursive lock that the owner's
// other entry points (host calls) take, so timers and host calls never overlap. The thread
// waits for that lock only while no stop is asked for: destroying the loop while holding
// the lock cannot deadlock.
//
// addTimer and removeTimer may be called from any thread; callers normally hold the owner's
// lock, so a removed timer is never called again once removeTimer returns (a callback in
// flight holds that lock).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "os/RunLoop.h"

namespace kx::os {

class ThreadRunLoop final : public RunLoop {
public:
    // The thread starts at once; `ownerLock` must outlive the loop.
    explicit ThreadRunLoop(std::recursive_mutex& ownerLock);
    // Stops the thread and waits for it. Not from inside one of its callbacks: the thread
    // is then only detached, and still touches the owner's lock as it ends.
    ~ThreadRunLoop() override;
    ThreadRunLoop(const ThreadRunLoop&) = delete;
    ThreadRunLoop& operator=(const ThreadRunLoop&) = delete;

    RunLoopTimerHandle addTimer(int periodMs, Callback callback) override;
    bool removeTimer(RunLoopTimerHandle handle) override;

    std::size_t timerCount() const;
    bool isOnLoopThread() const { return std::this_thread::get_id() == threadId_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::chrono::milliseconds period;
        Clock::time_point due;
        Callback callback;
    };
    // Shared with the thread, so a loop destroyed from inside its own callback at least
    // leaves the thread its own state to finish with.
    struct State {
        explicit State(std::recursive_mutex& lock) : ownerLock(lock) {}
        std::recursive_mutex& ownerLock;
        mutable std::mutex mutex; // guards the fields below; never held while taking ownerLock
        std::condition_variable wake;
        std::map<std::uint64_t, std::shared_ptr<Entry>> timers; // addition order
        std::uint64_t nextHandle = 1;
        bool stop = false;
    };

    static void run(std::shared_ptr<State> state);
    // Fires every timer due at `now`, holding the owner's lock.
    static void fireDue(State& state, Clock::time_point now);

    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

} // namespace kx::os
