#pragma once
// Who hears of every change of the controller's parameters: the child-controller manager
// (first), the editor's GUI patch automators, kestrix-host's editor stand-in. Each is handed
// a copy of the value. An observer may register or unregister from inside its call; one
// removed meanwhile is not called. A change made from inside a call nests; deeper than
// kMaxNesting it reaches nobody (an observer that answers every change with another change
// would recurse without end).
//
// UI thread, like the controller.
#include <cstdint>
#include <vector>

#include "foundation/RawView.h"
#include "sdk/mp_api.h"

namespace kx::plugin {

class ObserverList {
public:
    static constexpr int kMaxNesting = 16;

    void add(kxmp::IMpParameterObserver* observer);
    void remove(kxmp::IMpParameterObserver* observer);
    void notify(int32_t handle, int32_t field, int32_t voice, foundation::RawView value);
    const std::vector<kxmp::IMpParameterObserver*>& all() const { return observers_; }

private:
    std::vector<kxmp::IMpParameterObserver*> observers_; // registration order
    int nesting_ = 0;
};

} // namespace kx::plugin
