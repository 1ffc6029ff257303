#pragma once
// The host-side objects a VST3 plug-in is given while it runs: the event list and the
// parameter changes of a block, the component handler of the controller, and the
// connection proxies between processor and controller. They belong to the host (held by
// value), so they count no references.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/ManualRunLoop.h"
#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace kx::host {

// queryInterface for one interface besides FUnknown; addRef and release count nothing.
#define KX_HOST_OWNED_FUNKNOWN(Interface)                                                            \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override     \
    {                                                                                                \
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||                   \
            Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid)) {                             \
            *obj = static_cast<Interface*>(this);                                                    \
            return Steinberg::kResultOk;                                                             \
        }                                                                                            \
        *obj = nullptr;                                                                              \
        return Steinberg::kNoInterface;                                                              \
    }                                                                                                \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                                     \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

class EventList final : public Steinberg::Vst::IEventList {
public:
    KX_HOST_OWNED_FUNKNOWN(Steinberg::Vst::IEventList)
    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
    void clear() { events.clear(); }

    std::vector<Steinberg::Vst::Event> events;
};

class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    KX_HOST_OWNED_FUNKNOWN(Steinberg::Vst::IParamValueQueue)
    explicit ParamValueQueue(Steinberg::Vst::ParamID id) : id_(id) {}
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points_.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

private:
    Steinberg::Vst::ParamID id_;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points_;
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    KX_HOST_OWNED_FUNKNOWN(Steinberg::Vst::IParameterChanges)
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues_.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    // Adds a point to the parameter's queue (made when missing).
    void add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
    void clear() { queues_.clear(); }

private:
    std::vector<std::unique_ptr<ParamValueQueue>> queues_;
};

// Records what the controller asks of the host: every edit and restart, in order. The
// plug-in may call it from a thread of its own (its timer thread), so the record is locked.
class ComponentHandler final : public Steinberg::Vst::IComponentHandler {
public:
    KX_HOST_OWNED_FUNKNOWN(Steinberg::Vst::IComponentHandler)

    struct Call {
        enum Kind { beginEdit, performEdit, endEdit, restartComponent };
        Kind kind;
        Steinberg::Vst::ParamID id = 0;     // edits
        double value = 0.0;                 // performEdit
        Steinberg::int32 flags = 0;         // restartComponent
        bool operator==(const Call&) const = default;
    };

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return record({Call::beginEdit, id}); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        return record({Call::performEdit, id, value});
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return record({Call::endEdit, id}); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        restartFlags.fetch_or(flags);
        return record({Call::restartComponent, 0, 0.0, flags});
    }

    // The calls since the last take.
    std::vector<Call> take();
    // "beginEdit 3", "performEdit 3 0.5", "endEdit 3", "restartComponent 8".
    static std::string describe(const Call& call);

    std::atomic<Steinberg::int32> restartFlags{0};

private:
    Steinberg::tresult record(const Call& call);
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// The host's run loop (Linux IRunLoop) for a plug-in's timers, advanced by hand: time
// stands still between calls of advance(), so timer work happens exactly when a test or a
// script says. File-descriptor handlers (an editor window's connection) run when
// dispatchEvents() finds their descriptor readable. UI thread.
class ManualHostRunLoop final : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    // Holds a reference to the handler until it is unregistered.
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    // Holds a reference to the handler until it is unregistered.
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Fires every timer that falls due within the next `ms` milliseconds, in time order.
    void advance(int64_t ms) { loop_.advance(ms); }
    int64_t nowMs() const { return loop_.nowMs(); }
    size_t timerCount() const { return timers_.size(); }
    size_t eventHandlerCount() const { return handlers_.size(); }
    // Waits up to timeoutMs for a registered descriptor to become readable and calls the
    // handlers of those that are; how many were called.
    int dispatchEvents(int timeoutMs);

private:
    os::ManualRunLoop loop_;
    std::map<Steinberg::Linux::ITimerHandler*, os::RunLoopTimerHandle> timers_;
    std::map<Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor> handlers_;
};

// The host application object the plug-in is initialised with; answers the Linux run loop
// too when it is given one.
class HostContext final : public Steinberg::Vst::HostApplication {
public:
    explicit HostContext(Steinberg::Linux::IRunLoop* runLoop = nullptr) : runLoop_(runLoop) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

private:
    Steinberg::Linux::IRunLoop* runLoop_;
};

// One side of the link as the host wires it: the plug-in object connected to a proxy sends
// its messages into the proxy, which hands them to the other side. A tap sees every
// message first, on the thread that sent it.
class ConnectionProxy final : public Steinberg::Vst::IConnectionPoint {
public:
    using Tap = std::function<void(Steinberg::Vst::IMessage*)>;
    KX_HOST_OWNED_FUNKNOWN(Steinberg::Vst::IConnectionPoint)
    explicit ConnectionProxy(Steinberg::Vst::IConnectionPoint* destination) : destination_(destination) {}

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    void setTap(Tap tap);
    // After this, messages go nowhere (the destination is about to be terminated).
    void cut();

private:
    std::mutex mutex_;
    Steinberg::Vst::IConnectionPoint* destination_;
    Tap tap_;
};

} // namespace kx::host
