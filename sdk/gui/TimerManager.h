#pragma once
// Run-loop timers for the user-interface side: objects that need periodic calls
// derive from TimerClient and register with a TimerManager, which shares one
// run-loop timer among all clients of the same period.
//
//   TimerClient --StartTimer(ms)--> TimerManager --one Timer per period--> RunLoop timer
//   RunLoop tick --(run-loop handle)--> TimerManager::OnTimer --> Timer::OnTimer
//                --> each client's OnTimer(); a client answering false is dropped
//
// No locks: registration, ticks and removal of one manager's timers all happen on
// the thread that runs its run loop (a threaded loop must serialise them itself).
// Managers of different plug-in instances run on different threads at once, so
// an editor's GUI modules use the editor's manager (TimerManagerScope), never the
// process-wide one.

#include "os/RunLoop.h"

#include <memory>
#include <vector>

namespace kx_sdk_timers {

class TimerClient;
class TimerManager;

// The clients of one period and the run-loop timer that drives them.
class Timer {
public:
    Timer(TimerManager& manager, int periodMs);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops a running run-loop timer, then starts a new one when there are
    // clients and the manager has a run loop; first tick one period from now.
    void Start();
    void Stop();
    bool isRunning() const { return runLoopTimer_ != kx::os::RunLoopTimerHandle::None; }

    // One tick: calls each client that is still registered; a client answering
    // false is removed. Clients added during the tick wait for the next one.
    void OnTimer();

    int periodMs() const { return periodMs_; }
    const std::vector<TimerClient*>& clients() const { return clients_; }
    kx::os::RunLoopTimerHandle runLoopTimer() const { return runLoopTimer_; }

private:
    friend class TimerManager;
    bool removeClient(TimerClient* client); // every occurrence; true when any

    TimerManager& manager_;
    kx::os::RunLoopTimerHandle runLoopTimer_ = kx::os::RunLoopTimerHandle::None;
    int periodMs_;
    std::vector<TimerClient*> clients_; // registration order, not owned
    bool ticking_ = false;
    bool deleteAfterTick_ = false;
};

class TimerManager {
public:
    static constexpr int kDefaultPeriodMs = 50;

    // A manager of our own (tests); the process uses Instance().
    explicit TimerManager(kx::os::RunLoop* runLoop = nullptr);
    ~TimerManager(); // stops every run-loop timer
    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    // The process-wide manager, created on first use, for clients made outside any
    // TimerManagerScope. One thread only: an editor's modules never reach it.
    static TimerManager& Instance();

    // Chooses the run loop that drives the timers (null: none). Timers move:
    // stopped on the old loop, restarted on the new one. The owner of a loop
    // sets null before destroying it.
    void setRunLoop(kx::os::RunLoop* runLoop);
    kx::os::RunLoop* runLoop() const { return runLoop_; }

    // Adds the client to the Timer of that period (once), creating and starting
    // the Timer when needed. A period below 1 ms is refused (false).
    bool RegisterClient(TimerClient* client, int periodMs);
    // Removes the client from every Timer that holds it. A Timer left without
    // clients is stopped and deleted; if it is ticking right now, it is deleted
    // when its tick ends.
    void UnRegisterClient(TimerClient* client);

    // The default period for TimerClient::StartTimer(); below 1 ms is ignored.
    void SetInterval(int ms);
    int interval() const { return defaultPeriodMs_; }

    // Runs the Timer driven by this run-loop timer; nothing when none is.
    void OnTimer(kx::os::RunLoopTimerHandle runLoopTimer);

    std::size_t timerCount() const { return timers_.size(); }
    // The Timer of a period, or null.
    Timer* findTimer(int periodMs) const;

private:
    friend class TimerClient;
    struct ProcessInstanceTag {};
    explicit TimerManager(ProcessInstanceTag);
    // For TimerClient destructors that may run after the process instance died.
    static bool processInstanceDestroyed();

    void eraseTimer(Timer* timer);

    kx::os::RunLoop* runLoop_ = nullptr;
    std::vector<std::unique_ptr<Timer>> timers_; // creation order, one per period
    int defaultPeriodMs_ = kDefaultPeriodMs;
    bool isProcessInstance_ = false;
};

// While one lives, TimerClients made on its thread without a manager of their own
// use `manager` (null: the process-wide one). An editor builds its view tree under
// one, so the timers of its GUI modules tick on the editor's run loop, under its
// controller's lock. Scopes nest.
class TimerManagerScope {
public:
    explicit TimerManagerScope(TimerManager* manager);
    ~TimerManagerScope();
    TimerManagerScope(const TimerManagerScope&) = delete;
    TimerManagerScope& operator=(const TimerManagerScope&) = delete;

    // The manager of the innermost scope on this thread, or null.
    static TimerManager* current();

private:
    TimerManager* previous_;
};

// Base of objects that want periodic OnTimer() calls on the UI thread.
class TimerClient {
public:
    // manager: null means the manager of the thread's TimerManagerScope, else
    // TimerManager::Instance(); the manager must outlive the client.
    explicit TimerClient(TimerManager* manager = nullptr);
    virtual ~TimerClient();
    TimerClient(const TimerClient&) = delete;
    TimerClient& operator=(const TimerClient&) = delete;

    // UI thread. true keeps the client registered, false drops it.
    virtual bool OnTimer() = 0;

    bool StartTimer(int periodMs);
    bool StartTimer(); // the manager's default period
    void SetTimerIntervalMs(int ms);
    void StopTimer();

private:
    TimerManager& manager() const;
    TimerManager* manager_;
};

} // namespace kx_sdk_timers
