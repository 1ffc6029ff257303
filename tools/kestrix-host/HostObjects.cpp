#include "HostObjects.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kx::host {

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e)
{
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
    for (size_t i = 0; i < queues_.size(); ++i)
        if (queues_[i]->getParameterId() == id) {
            index = static_cast<int32>(i);
            return queues_[i].get();
        }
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

} // namespace kx::host
