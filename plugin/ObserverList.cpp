/*
 * Holds raw observer pointers that it never deletes, and passes each parameter change to them in
 * registration order. notify works on copies of the value and of the list, so callbacks may
 * register, unregister or change parameters while it runs.
 */
#include "plugin/ObserverList.h"

#include <algorithm>
#include <string>

namespace kx::plugin {
using namespace foundation;

void ObserverList::add(kxmp::IMpParameterObserver* observer)
{
    if (observer != nullptr)
        observers_.push_back(observer);
}

void ObserverList::remove(kxmp::IMpParameterObserver* observer)
{
    const auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
}

void ObserverList::notify(int32_t handle, int32_t field, int32_t voice, RawView value)
{
    if (nesting_ >= kMaxNesting)
        return;
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
    } nesting(nesting_);
    // A callback may change the storage behind the view; the later observers still get the bytes
    // of this change.
    const std::string copy = value.toString();
    const std::vector<kxmp::IMpParameterObserver*> snapshot = observers_;
    for (kxmp::IMpParameterObserver* observer : snapshot) {
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
            continue; // unregistered by an earlier observer's callback
        observer->setParameter(handle, field, voice, copy.data(), static_cast<int32_t>(copy.size()));
    }
}

} // namespace kx::plugin
