#pragma once
// The controller's timers on the host's own run loop (Steinberg::Linux::IRunLoop, from the
// host context or the editor's plug frame): each timer is a handler registered with the
// host, which calls it on its UI thread. Callbacks run with the controller's lock held, as
// on our own timer thread, so a host that calls the controller from another thread is
// still serialised with them.
//
// Threads: add and remove on the controller's side (under its lock); ticks on the host's
// run-loop thread.
#include <cstdint>
#include <map>
#include <mutex>

#include "os/FdWatcher.h"
#include "os/RunLoop.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace kx::plugin {

class HostRunLoop final : public os::RunLoop {
public:
    // Holds a reference to the host's loop until destroyed.
    HostRunLoop(Steinberg::Linux::IRunLoop* hostLoop, std::recursive_mutex& lock);
    // Unregisters every timer still registered.
    ~HostRunLoop() override;
    HostRunLoop(const HostRunLoop&) = delete;
    HostRunLoop& operator=(const HostRunLoop&) = delete;

    os::RunLoopTimerHandle addTimer(int periodMs, Callback callback) override;
    bool removeTimer(os::RunLoopTimerHandle handle) override;

    Steinberg::Linux::IRunLoop* hostLoop() const { return host_.get(); }

private:
    class TimerHandler;

    Steinberg::IPtr<Steinberg::Linux::IRunLoop> host_;
    std::recursive_mutex& lock_;
    std::map<std::uint64_t, Steinberg::IPtr<TimerHandler>> handlers_;
    std::uint64_t nextHandle_ = 1;
};

// The editor's descriptor on the host's run loop: an event handler registered with the host,
// called on its UI thread with the controller's lock held. Unregistered by unwatch() or at
// destruction.
class HostFdWatcher final : public os::FdWatcher {
public:
    HostFdWatcher(Steinberg::Linux::IRunLoop* hostLoop, std::recursive_mutex& lock);
    ~HostFdWatcher() override;
    HostFdWatcher(const HostFdWatcher&) = delete;
    HostFdWatcher& operator=(const HostFdWatcher&) = delete;

    bool watch(int fd, std::function<void()> onReadable) override;
    void unwatch(int fd) override;

private:
    class EventHandler;

    Steinberg::IPtr<Steinberg::Linux::IRunLoop> host_;
    std::recursive_mutex& lock_;
    std::map<int, Steinberg::IPtr<EventHandler>> handlers_;
};

} // namespace kx::plugin
