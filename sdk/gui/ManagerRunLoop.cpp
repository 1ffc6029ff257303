/*
 * Runs timers as clients of another timer manager, and keeps the list of leases that decides which
 * loop the process-wide manager uses. A tick enters Client::OnTimer, which counts itself in
 * ticking_ around the callback. Removed clients wait in removed_ until collect finds no callback
 * running.
 */
#include "sdk/gui/ManagerRunLoop.h"

#include <algorithm>

namespace kx_sdk_timers {

using kx::os::RunLoopTimerHandle;

ManagerRunLoop::Client::Client(ManagerRunLoop& loop, RunLoopTimerHandle handle, Callback callback)
    : TimerClient(&loop.target_), loop_(loop), handle_(handle), callback_(std::move(callback))
{
}

bool ManagerRunLoop::Client::OnTimer()
{
    if (!live_)
        return false;
    // While this count is above zero, collect deletes nothing, so this client outlives its own
    // callback.
    ++loop_.ticking_;
    callback_(handle_);
    --loop_.ticking_;
    // Read again because the callback may have removed this very timer.
    return live_;
}

void ManagerRunLoop::Client::end()
{
    live_ = false;
    StopTimer();
}

ManagerRunLoop::~ManagerRunLoop()
{
    for (auto& [key, client] : timers_)
        client->end();
    timers_.clear();
    removed_.clear();
}

RunLoopTimerHandle ManagerRunLoop::addTimer(int periodMs, Callback callback)
{
    // Clients removed inside a callback are deleted by the next add or remove made outside one.
    collect();
    if (periodMs < 1 || !callback)
        return RunLoopTimerHandle::None;
    // Handles count up from 1 and are not reused; a failed start uses one up.
    const RunLoopTimerHandle handle{nextHandle_++};
    auto client = std::make_unique<Client>(*this, handle, std::move(callback));
    if (!client->StartTimer(periodMs))
        return RunLoopTimerHandle::None;
    timers_.emplace(static_cast<std::uint64_t>(handle), std::move(client));
    return handle;
}

bool ManagerRunLoop::removeTimer(RunLoopTimerHandle handle)
{
    const auto found = timers_.find(static_cast<std::uint64_t>(handle));
    if (found == timers_.end())
        return false;
    found->second->end();
    // A timer may be removed from inside its own callback: its client goes later.
    removed_.push_back(std::move(found->second));
    timers_.erase(found);
    collect();
    return true;
}

void ManagerRunLoop::collect()
{
    if (ticking_ == 0)
        removed_.clear();
}

namespace {
// Leases in the order they began; UI thread only.
std::vector<kx::os::RunLoop*>& leases()
{
    static std::vector<kx::os::RunLoop*> list;
    return list;
}
} // namespace

ProcessTimersLease::ProcessTimersLease(kx::os::RunLoop* loop) : loop_(loop)
{
    if (loop_ == nullptr)
        return;
    leases().push_back(loop_);
    TimerManager::Instance().setRunLoop(loop_);
}

ProcessTimersLease::~ProcessTimersLease()
{
    if (loop_ == nullptr)
        return;
    auto& list = leases();
    // Leases may end in any order, and one loop may be leased twice: the search from the back
    // drops its newest entry.
    const auto found = std::find(list.rbegin(), list.rend(), loop_);
    if (found != list.rend())
        list.erase(std::next(found).base());
    TimerManager::Instance().setRunLoop(list.empty() ? nullptr : list.back());
}

} // namespace kx_sdk_timers
