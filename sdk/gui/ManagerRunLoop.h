#pragma once
// Lets the process-wide timer manager (the GUI modules' timers) run on another manager's run
// loop while an editor is open.
//
//   GUI module ──StartTimer──> TimerManager::Instance() ──ManagerRunLoop──> timer clients of
//       the editor's manager ──> the editor's run loop (the host's, or the controller's thread)
//
// ProcessTimersLease hands TimerManager::Instance() such a loop for as long as it lives; the
// latest lease wins, and when it ends the newest lease still alive takes over (or none, and
// the process-wide timers stop ticking until the next editor opens).
//
// UI thread only (or under the lock the run loop's thread holds while it ticks).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "os/RunLoop.h"
#include "sdk/gui/TimerManager.h"

namespace kx_sdk_timers {

class ManagerRunLoop final : public kx::os::RunLoop {
public:
    // target must outlive this loop.
    explicit ManagerRunLoop(TimerManager& target) : target_(target) {}
    ~ManagerRunLoop() override;
    ManagerRunLoop(const ManagerRunLoop&) = delete;
    ManagerRunLoop& operator=(const ManagerRunLoop&) = delete;

    kx::os::RunLoopTimerHandle addTimer(int periodMs, Callback callback) override;
    bool removeTimer(kx::os::RunLoopTimerHandle handle) override;
    std::size_t timerCount() const { return timers_.size(); }

private:
    // One timer of this loop: a client of the target manager.
    class Client final : public TimerClient {
    public:
        Client(ManagerRunLoop& loop, kx::os::RunLoopTimerHandle handle, Callback callback);
        bool OnTimer() override;
        // Unregisters; later ticks do nothing.
        void end();

    private:
        ManagerRunLoop& loop_;
        kx::os::RunLoopTimerHandle handle_;
        Callback callback_;
        bool live_ = true;
    };

    void collect();

    TimerManager& target_;
    std::map<std::uint64_t, std::unique_ptr<Client>> timers_;
    std::vector<std::unique_ptr<Client>> removed_; // deleted outside their own tick
    std::uint64_t nextHandle_ = 1;
    int ticking_ = 0;
};

class ProcessTimersLease {
public:
    // loop: null leases nothing. The loop must outlive the lease.
    explicit ProcessTimersLease(kx::os::RunLoop* loop);
    ~ProcessTimersLease();
    ProcessTimersLease(const ProcessTimersLease&) = delete;
    ProcessTimersLease& operator=(const ProcessTimersLease&) = delete;

private:
    kx::os::RunLoop* loop_;
};

} // namespace kx_sdk_timers
