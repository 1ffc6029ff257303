/*
 * Shares run-loop timers among clients that want the same period. A tick arrives with a run-loop
 * handle, the manager finds the Timer holding that handle, and the Timer calls its clients.
 * Clients may register, unregister or destroy themselves during a tick, so the Timer works on a
 * copy of its list and its deletion is put off until the tick ends. A client without a manager of
 * its own takes the one of the current thread's scope when it is constructed, or else falls back
 * to the process-wide instance.
 */
#include "sdk/gui/TimerManager.h"

#include <algorithm>

namespace kx_sdk_timers {

using kx::os::RunLoopTimerHandle;

namespace {
// Constant-initialised, so it is valid after the instance's destruction.
bool gProcessInstanceDestroyed = false;
// Kept per thread, so a scope opened on one thread does not change which manager clients made on
// another thread receive.
thread_local TimerManager* tScopeManager = nullptr;
} // namespace

// --- TimerManagerScope -------------------------------------------------------

TimerManagerScope::TimerManagerScope(TimerManager* manager) : previous_(tScopeManager) { tScopeManager = manager; }

// Restoring the saved value is what makes nesting work, so scopes must end in the reverse order of
// their creation.
TimerManagerScope::~TimerManagerScope() { tScopeManager = previous_; }

TimerManager* TimerManagerScope::current() { return tScopeManager; }

// --- Timer -------------------------------------------------------------------

Timer::Timer(TimerManager& manager, int periodMs) : manager_(manager), periodMs_(periodMs) {}

Timer::~Timer() { Stop(); }

void Timer::Start() {
    // Stopping first keeps a restart from leaving two run-loop timers for one Timer.
    Stop();
    kx::os::RunLoop* loop = manager_.runLoop();
    // Without a run loop the Timer keeps its clients and stays stopped until setRunLoop starts it.
    if (clients_.empty() || loop == nullptr) {
        return;
    }
    // The callback carries the manager and the run-loop handle, never this Timer,
    // so a tick that races with the Timer's deletion finds nothing and does
    // nothing.
    TimerManager* manager = &manager_;
    runLoopTimer_ = loop->addTimer(periodMs_, [manager](RunLoopTimerHandle handle) { manager->OnTimer(handle); });
}

void Timer::Stop() {
    if (!isRunning()) {
        return;
    }
    if (kx::os::RunLoop* loop = manager_.runLoop()) {
        loop->removeTimer(runLoopTimer_);
    }
    runLoopTimer_ = RunLoopTimerHandle::None;
}

bool Timer::removeClient(TimerClient* client) {
    const auto newEnd = std::remove(clients_.begin(), clients_.end(), client);
    const bool found = newEnd != clients_.end();
    clients_.erase(newEnd, clients_.end());
    return found;
}

void Timer::OnTimer() {
    ticking_ = true;
    // Clients can change clients_ while being called, which would invalidate a direct walk. If the
    // list is A, B, C and A removes C and adds D, this tick calls A and B, skips C and leaves D
    // for the next.
    const std::vector<TimerClient*> snapshot = clients_;
    for (TimerClient* client : snapshot) {
        // A client removed (or destroyed) by an earlier client's OnTimer is skipped.
        if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
            continue;
        }
        // A client may have destroyed itself before answering false; removeClient only compares
        // the pointer and does not follow it.
        if (!client->OnTimer()) {
            removeClient(client);
        }
    }
    ticking_ = false;
    // A Timer emptied by false answers is stopped but stays in the manager's list, where
    // RegisterClient can find and restart it.
    if (clients_.empty()) {
        Stop();
    }
}

// --- TimerManager ------------------------------------------------------------

TimerManager::TimerManager(kx::os::RunLoop* runLoop) : runLoop_(runLoop) {}

TimerManager::TimerManager(ProcessInstanceTag) : isProcessInstance_(true) {}

TimerManager::~TimerManager() {
    for (auto& timer : timers_) {
        timer->Stop();
    }
    timers_.clear();
    if (isProcessInstance_) {
        gProcessInstanceDestroyed = true;
    }
}

TimerManager& TimerManager::Instance() {
    static TimerManager instance{ProcessInstanceTag{}};
    return instance;
}

bool TimerManager::processInstanceDestroyed() { return gProcessInstanceDestroyed; }

void TimerManager::setRunLoop(kx::os::RunLoop* runLoop) {
    if (runLoop == runLoop_) {
        return;
    }
    // Stop reaches the loop through runLoop(), so it must run before runLoop_ is replaced, or the
    // old loop would keep its timers.
    for (auto& timer : timers_) {
        timer->Stop();
    }
    runLoop_ = runLoop;
    for (auto& timer : timers_) {
        timer->Start();
    }
}

Timer* TimerManager::findTimer(int periodMs) const {
    for (const auto& timer : timers_) {
        if (timer->periodMs() == periodMs) {
            return timer.get();
        }
    }
    return nullptr;
}

bool TimerManager::RegisterClient(TimerClient* client, int periodMs) {
    if (client == nullptr || periodMs < 1) {
        return false;
    }
    if (Timer* timer = findTimer(periodMs)) {
        auto& clients = timer->clients_;
        if (std::find(clients.begin(), clients.end(), client) != clients.end()) {
            return true;
        }
        clients.push_back(client);
        timer->deleteAfterTick_ = false;
        // While ticking, Timer::OnTimer decides about stopping at the tick's end;
        // a stopped Timer restarts here.
        if (!timer->isRunning()) {
            timer->Start();
        }
        return true;
    }
    timers_.push_back(std::make_unique<Timer>(*this, periodMs));
    // The client goes in before Start, which does nothing for an empty list.
    timers_.back()->clients_.push_back(client);
    timers_.back()->Start();
    return true;
}

void TimerManager::UnRegisterClient(TimerClient* client) {
    // Collect first: erasing while walking timers_ would skip entries.
    std::vector<Timer*> emptied;
    for (auto& timer : timers_) {
        if (timer->removeClient(client) && timer->clients_.empty()) {
            emptied.push_back(timer.get());
        }
    }
    for (Timer* timer : emptied) {
        timer->Stop();
        // The Timer's own OnTimer is still on the call stack here, so deleting it now would
        // destroy the object in use.
        if (timer->ticking_) {
            timer->deleteAfterTick_ = true;
        } else {
            eraseTimer(timer);
        }
    }
}

void TimerManager::eraseTimer(Timer* timer) {
    const auto it = std::find_if(timers_.begin(), timers_.end(), [timer](const auto& t) { return t.get() == timer; });
    if (it != timers_.end()) {
        timers_.erase(it);
    }
}

void TimerManager::SetInterval(int ms) {
    if (ms >= 1) {
        defaultPeriodMs_ = ms;
    }
}

void TimerManager::OnTimer(RunLoopTimerHandle runLoopTimer) {
    // Stopped Timers hold None too, so without this check the search could pick one of them.
    if (runLoopTimer == RunLoopTimerHandle::None) {
        return;
    }
    Timer* timer = nullptr;
    for (auto& t : timers_) {
        if (t->runLoopTimer() == runLoopTimer) {
            timer = t.get();
            break;
        }
    }
    // The ticking_ test ignores a tick that arrives while the same Timer is still calling its
    // clients.
    if (timer == nullptr || timer->ticking_) {
        return;
    }
    timer->OnTimer();
    // The raw pointer is still valid after the tick: registering a new period may move the
    // unique_ptrs in timers_, but not the Timers they own.
    if (timer->deleteAfterTick_ && timer->clients_.empty()) {
        eraseTimer(timer);
    } else {
        timer->deleteAfterTick_ = false;
    }
}

// --- TimerClient -------------------------------------------------------------

TimerClient::TimerClient(TimerManager* manager) : manager_(manager != nullptr ? manager : TimerManagerScope::current()) {}

TimerClient::~TimerClient() {
    // After the process instance is gone there is nothing left to unregister from, and manager()
    // would return a destroyed object.
    if (manager_ == nullptr && TimerManager::processInstanceDestroyed()) {
        return;
    }
    manager().UnRegisterClient(this);
}

TimerManager& TimerClient::manager() const { return manager_ ? *manager_ : TimerManager::Instance(); }

// Periods add up: StartTimer(20) followed by StartTimer(50) leaves the client in two Timers, and
// StopTimer removes it from both.
bool TimerClient::StartTimer(int periodMs) { return manager().RegisterClient(this, periodMs); }

bool TimerClient::StartTimer() { return StartTimer(manager().interval()); }

// This changes the default for every client of the manager, but only for later StartTimer() calls;
// running Timers keep their period.
void TimerClient::SetTimerIntervalMs(int ms) { manager().SetInterval(ms); }

void TimerClient::StopTimer() { manager().UnRegisterClient(this); }

} // namespace kx_sdk_timers
