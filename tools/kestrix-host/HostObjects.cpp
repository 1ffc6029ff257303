/*
 * Implements the host's side of a plug-in session: block events and parameter points are stored in
 * plain vectors, controller calls are recorded, messages are forwarded, and timers and descriptors
 * are served by hand. A ParameterChanges holds one queue per parameter. The run loop keeps a
 * reference to each registered handler from registration until it is unregistered, and takes
 * another around each callback. Messages and recorded calls are guarded by mutexes; the run loop's
 * maps are not, so they belong to one thread.
 */
#include "HostObjects.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kx::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e)
{
    // An index out of range leaves the caller's event untouched.
    if (index < 0 || index >= static_cast<int32>(events.size()))
        return kInvalidArgument;
    e = events[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e)
{
    events.push_back(e);
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& offset, ParamValue& value)
{
    if (index < 0 || index >= static_cast<int32>(points_.size()))
        return kInvalidArgument;
    offset = points_[static_cast<size_t>(index)].first;
    value = points_[static_cast<size_t>(index)].second;
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 offset, ParamValue value, int32& index)
{
    // Points are kept in the order they are added, without sorting by offset, so the returned
    // index is that of the last one.
    points_.emplace_back(offset, value);
    index = static_cast<int32>(points_.size()) - 1;
    return kResultOk;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= static_cast<int32>(queues_.size()))
        return nullptr;
    return queues_[static_cast<size_t>(index)].get();
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    // An id that already has a queue gets the same one back, so adding points for parameter 5
    // twice yields one queue with two points.
    for (size_t i = 0; i < queues_.size(); ++i)
        if (queues_[i]->getParameterId() == id) {
            index = static_cast<int32>(i);
            return queues_[i].get();
        }
    // Queues are held by pointer, so one handed out earlier stays valid when the vector grows,
    // until clear().
    queues_.push_back(std::make_unique<ParamValueQueue>(id));
    index = static_cast<int32>(queues_.size()) - 1;
    return queues_.back().get();
}

void ParameterChanges::add(ParamID id, int32 offset, double value)
{
    int32 index = 0;
    int32 point = 0;
    addParameterData(id, index)->addPoint(offset, value, point);
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message)
{
    // The lock is held through the tap and the delivery. So cut() waits for a message in flight,
    // and none reaches the destination after it returns. A tap must not call setTap() or cut() on
    // its own proxy.
    std::lock_guard<std::mutex> lock(mutex_);
    if (tap_)
        tap_(message);
    return destination_ ? destination_->notify(message) : kResultFalse;
}

void ConnectionProxy::setTap(Tap tap)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tap_ = std::move(tap);
}

void ConnectionProxy::cut()
{
    std::lock_guard<std::mutex> lock(mutex_);
    destination_ = nullptr;
}

std::vector<ComponentHandler::Call> ComponentHandler::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the record out and leaves an empty one under a single lock, so a call made meanwhile
    // lands in either this batch or the next.
    return std::exchange(calls_, {});
}

tresult ComponentHandler::record(const Call& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    return kResultOk;
}

std::string ComponentHandler::describe(const Call& call)
{
    char text[96];
    switch (call.kind) {
    case Call::beginEdit:
        std::snprintf(text, sizeof text, "beginEdit %u", call.id);
        break;
    case Call::performEdit:
        // Six significant digits are printed: 0.12345678 becomes 0.123457.
        std::snprintf(text, sizeof text, "performEdit %u %.6g", call.id, call.value);
        break;
    case Call::endEdit:
        std::snprintf(text, sizeof text, "endEdit %u", call.id);
        break;
    case Call::restartComponent:
        std::snprintf(text, sizeof text, "restartComponent %d", call.flags);
        break;
    }
    return text;
}

tresult PLUGIN_API ManualHostRunLoop::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ManualHostRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    // The upper bound keeps the cast to int below from overflowing. The handler is the map key, so
    // it can have just one timer at a time.
    if (handler == nullptr || milliseconds < 1 || milliseconds > 0x7FFFFFFF || timers_.count(handler) != 0)
        return kInvalidArgument;
    const auto timer = loop_.addTimer(static_cast<int>(milliseconds), [handler](os::RunLoopTimerHandle) {
        // Kept alive through the call: the handler may unregister itself.
        handler->addRef();
        handler->onTimer();
        handler->release();
    });
    // The reference is taken only after the loop has accepted the timer, so a failure leaves
    // nothing to undo.
    if (timer == os::RunLoopTimerHandle::None)
        return kResultFalse;
    handler->addRef();
    timers_.emplace(handler, timer);
    return kResultOk;
}

tresult PLUGIN_API ManualHostRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    const auto it = timers_.find(handler);
    if (it == timers_.end())
        return kInvalidArgument;
    // The loop's callback holds a bare pointer to the handler, so the timer has to go before the
    // reference that keeps the handler alive.
    loop_.removeTimer(it->second);
    timers_.erase(it);
    handler->release();
    return kResultOk;
}

tresult PLUGIN_API ManualHostRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr || fd < 0 || handlers_.count(handler) != 0)
        return kInvalidArgument;
    handler->addRef();
    handlers_.emplace(handler, fd);
    return kResultOk;
}

tresult PLUGIN_API ManualHostRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    const auto it = handlers_.find(handler);
    if (it == handlers_.end())
        return kInvalidArgument;
    // The entry is erased before the release, which may destroy the handler, so the map never
    // holds a dead one.
    handlers_.erase(it);
    handler->release();
    return kResultOk;
}

int ManualHostRunLoop::dispatchEvents(int timeoutMs)
{
    // Works on a copy of the registrations, because a handler may register or unregister while it
    // is being called.
    std::vector<pollfd> fds;
    std::vector<Linux::IEventHandler*> handlers;
    for (const auto& [handler, fd] : handlers_) {
        fds.push_back({fd, POLLIN, 0});
        handlers.push_back(handler);
    }
    // With no descriptors it returns at once without waiting. A timeout and a failed poll also
    // count as no handlers called.
    if (fds.empty() || ::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return 0;
    int called = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        // A handler may have unregistered another (or itself) meanwhile.
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0 || handlers_.count(handlers[i]) == 0)
            continue;
        // Keeps the handler alive until its call returns, even if it unregisters itself there.
        handlers[i]->addRef();
        handlers[i]->onFDIsSet(fds[i].fd);
        handlers[i]->release();
        ++called;
    }
    return called;
}

tresult PLUGIN_API HostContext::queryInterface(const TUID iid, void** obj)
{
    if (runLoop_ != nullptr && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid)) {
        // The caller receives a counted reference, as queryInterface requires. Without a run loop
        // the request goes on to the base class.
        runLoop_->addRef();
        *obj = runLoop_;
        return kResultOk;
    }
    return HostApplication::queryInterface(iid, obj);
}

} // namespace kx::host
