/*
 * Runs timers and descriptor watches on a host's run loop by wrapping each callback in a
 * reference-counted handler that the host calls back. The host and the owner's map each hold the
 * handler, so either may let go first. Callbacks, registration and removal all run under one
 * shared recursive mutex, which lets a callback add or remove entries itself. Removal marks the
 * handler dead under that mutex before unregistering it, so a call already waiting for the mutex
 * does nothing once it gets in.
 */
#include "plugin/HostRunLoop.h"

#include <atomic>
#include <utility>

namespace kx::plugin {

using os::RunLoopTimerHandle;
using Steinberg::Linux::ITimerHandler;

namespace {

// The reference counting and interface query of an object the host holds through one
// interface; created with one reference.
template <class Interface>
class HostHeld : public Interface {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid)) {
            // The caller receives its own reference and must release it.
            addRef();
            *obj = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount_; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const Steinberg::uint32 count = --refCount_;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    // Protected, so that the object ends through release() and not through a direct delete while
    // the host still holds it.
    virtual ~HostHeld() = default;

private:
    // Starts at 1 for the creator; owned() adopts that reference without adding another.
    std::atomic<Steinberg::uint32> refCount_{1};
};

} // namespace

class HostRunLoop::TimerHandler final : public HostHeld<ITimerHandler> {
public:
    TimerHandler(Callback callback, RunLoopTimerHandle handle, std::recursive_mutex& lock)
        : callback_(std::move(callback)), handle_(handle), lock_(lock)
    {
    }

    void PLUGIN_API onTimer() override
    {
        // Kept alive through the call: the callback may remove its own timer.
        Steinberg::IPtr<TimerHandler> self(this);
        // Declared after self, so the mutex is released before the last reference can delete this
        // handler.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (live_)
            callback_(handle_);
    }

    // Called under the controller's lock: a host that ticks it later finds it dead.
    void kill() { live_ = false; }

private:
    Callback callback_;
    RunLoopTimerHandle handle_;
    std::recursive_mutex& lock_;
    // Read and written under lock_, hence a plain bool.
    bool live_ = true;
};

HostRunLoop::HostRunLoop(Steinberg::Linux::IRunLoop* hostLoop, std::recursive_mutex& lock) : host_(hostLoop), lock_(lock) {}

HostRunLoop::~HostRunLoop()
{
    // Waits for a callback in progress on another thread; later ones find their handler dead.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& [id, handler] : handlers_) {
        handler->kill();
        if (host_)
            host_->unregisterTimer(handler);
    }
    handlers_.clear();
}

RunLoopTimerHandle HostRunLoop::addTimer(int periodMs, Callback callback)
{
    if (periodMs < 1 || !callback || !host_)
        return RunLoopTimerHandle::None;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Numbers are never reused: if the host refuses timer 1, the next attempt gets 2.
    const RunLoopTimerHandle handle{nextHandle_++};
    auto handler = Steinberg::owned(new TimerHandler(std::move(callback), handle, lock_));
    // The mutex is still held, so a first tick on another thread waits until the handler is in the
    // map. On refusal the local reference is dropped and nothing is stored.
    if (host_->registerTimer(handler, static_cast<Steinberg::Linux::TimerInterval>(periodMs)) != Steinberg::kResultOk)
        return RunLoopTimerHandle::None;
    handlers_.emplace(static_cast<std::uint64_t>(handle), handler);
    return handle;
}

bool HostRunLoop::removeTimer(RunLoopTimerHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto it = handlers_.find(static_cast<std::uint64_t>(handle));
    if (it == handlers_.end())
        return false;
    // This copy keeps the handler alive after erase() drops the map's reference, for the two calls
    // that follow.
    Steinberg::IPtr<TimerHandler> handler = it->second;
    handlers_.erase(it);
    handler->kill();
    host_->unregisterTimer(handler);
    return true;
}

class HostFdWatcher::EventHandler final : public HostHeld<Steinberg::Linux::IEventHandler> {
public:
    EventHandler(std::function<void()> callback, std::recursive_mutex& lock) : callback_(std::move(callback)), lock_(lock) {}

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override
    {
        // Held for the same reason as in onTimer: the callback may unwatch its own descriptor.
        Steinberg::IPtr<EventHandler> self(this);
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (live_)
            callback_();
    }

    void kill() { live_ = false; }

private:
    std::function<void()> callback_;
    std::recursive_mutex& lock_;
    bool live_ = true;
};

HostFdWatcher::HostFdWatcher(Steinberg::Linux::IRunLoop* hostLoop, std::recursive_mutex& lock) : host_(hostLoop), lock_(lock) {}

HostFdWatcher::~HostFdWatcher()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // unwatch() erases the entry, so the loop takes the first one afresh each time; it also locks
    // again, which the recursive mutex permits.
    while (!handlers_.empty())
        unwatch(handlers_.begin()->first);
}

bool HostFdWatcher::watch(int fd, std::function<void()> onReadable)
{
    if (fd < 0 || !onReadable || !host_)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // One handler per descriptor: a second watch on the same fd is refused and the first callback
    // stays in place.
    if (handlers_.count(fd) != 0)
        return false;
    auto handler = Steinberg::owned(new EventHandler(std::move(onReadable), lock_));
    if (host_->registerEventHandler(handler, fd) != Steinberg::kResultOk)
        return false;
    handlers_.emplace(fd, handler);
    return true;
}

void HostFdWatcher::unwatch(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto it = handlers_.find(fd);
    if (it == handlers_.end())
        return;
    Steinberg::IPtr<EventHandler> handler = it->second;
    handlers_.erase(it);
    handler->kill();
    host_->unregisterEventHandler(handler);
}

} // namespace kx::plugin
