/*
 * Passes preset text between callers and the thread that runs serviceRequests. While that thread
 * runs, callers store text under the mutex and raise atomic requests; otherwise get and set work
 * on the manager directly.
 */
#include "engine/PresetStateExchange.h"

#include <chrono>
#include <thread>

#include "engine/IDspPatchManager.h"

namespace kx::engine {

void PresetStateExchange::raise(std::atomic<bool>& request) noexcept
{
    // The request goes up before the interrupt, so whoever sees the interrupt also finds the
    // request.
    request.exchange(true);
    interruptPending_.store(true);
}

void PresetStateExchange::publish(std::string state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastPublished_ = std::move(state);
}

// The caller must hold mutex_. With no pending set and no manager, out is left as it was.
void PresetStateExchange::currentLocked(std::string& out, bool rebuilding)
{
    // A set that has not been applied yet is what the state is about to become.
    if (setRequest_.load()) {
        out = pendingSet_;
    } else if (manager_) {
        out.clear();
        manager_->getPresetState(out, rebuilding);
    }
}

void PresetStateExchange::get(std::string& out, bool running, bool rebuilding, const std::function<void()>& onStall)
{
    if (!running) {
        std::lock_guard<std::mutex> lock(mutex_);
        currentLocked(out, rebuilding);
        return;
    }
    // Clears an answer left over from an earlier call that gave up waiting.
    getDone_.exchange(false);
    raise(getRequest_);
    // Waits at least 51 * 10 ms = 510 ms if no answer comes. The mutex stays free meanwhile,
    // because the servicing side needs it to write the result.
    for (int i = 0; i <= 50 && !getDone_.load(); ++i)
        if (i > 0 || !getDone_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock, since the answer may have arrived just after the wait ended.
    if (getDone_.exchange(false)) {
        out = std::move(getResult_);
        getResult_.clear();
        return;
    }
    getRequest_.exchange(false);
    // Called with mutex_ held, so the callback must not call get, set or any other method here
    // that locks it.
    if (onStall)
        onStall();
    out = setRequest_.load() ? pendingSet_ : lastPublished_;
}

void PresetStateExchange::set(const std::string& text, bool running)
{
    if (!running) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Withdraws an older waiting set, which would otherwise replace this text later.
        setRequest_.exchange(false);
        pendingSet_.clear();
        if (manager_)
            manager_->setPresetState(text, false);
        lastPublished_ = text;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingSet_ = text;
    }
    raise(setRequest_);
}

std::string PresetStateExchange::lastPublished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPublished_;
}

void PresetStateExchange::serviceRequests() noexcept
{
    // Served before the set, whose flag is still up, so the answer already shows the text about to
    // be applied.
    if (getRequest_.exchange(false)) {
        std::lock_guard<std::mutex> lock(mutex_);
        currentLocked(getResult_, false);
        lastPublished_ = getResult_;
        getDone_.exchange(true);
    }
    if (setRequest_.exchange(false)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (manager_)
            manager_->setPresetState(pendingSet_, false);
        lastPublished_ = std::move(pendingSet_);
        pendingSet_.clear();
    }
}

std::unique_lock<std::mutex> PresetStateExchange::applyPendingForRebuild()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (setRequest_.exchange(false) && manager_) {
        manager_->setPresetState(pendingSet_, false);
        pendingSet_.clear();
    }
    // The lock is returned still held, keeping other threads' get, set and publish out of the
    // strings until the caller lets go.
    return lock;
}

} // namespace kx::engine
