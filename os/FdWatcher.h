#pragma once
// Watches a file descriptor (the editor's X connection) and calls back on the UI thread
// whenever it is readable. Implementations: the host's run loop (Linux IRunLoop event
// handlers, in plugin/), and FdWatchThread below for hosts that give none.
//
// One callback per descriptor; unwatch() drops it, and no callback runs after unwatch()
// returns. Callers watch and unwatch on the UI thread (or under the lock the callbacks run
// under).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kx::os {

class FdWatcher {
public:
    virtual ~FdWatcher() = default;
    // false when the descriptor cannot be watched (already watched, refused by the host).
    virtual bool watch(int fd, std::function<void()> onReadable) = 0;
    virtual void unwatch(int fd) = 0;
};

// A thread of our own that polls one descriptor and runs the callback under the owner's
// lock, so the callbacks are serialised with everything else the owner does.
class FdWatchThread final : public FdWatcher {
public:
    explicit FdWatchThread(std::recursive_mutex& ownerLock);
    // Unwatches.
    ~FdWatchThread() override;
    FdWatchThread(const FdWatchThread&) = delete;
    FdWatchThread& operator=(const FdWatchThread&) = delete;

    bool watch(int fd, std::function<void()> onReadable) override;
    // Safe with the owner's lock held: the thread never waits for the lock while told to stop.
    void unwatch(int fd) override;

private:
    void run(int fd);

    std::recursive_mutex& ownerLock_;
    std::function<void()> callback_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int fd_ = -1;
};

} // namespace kx::os
