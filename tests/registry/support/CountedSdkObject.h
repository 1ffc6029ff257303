#pragma once
// Reference counting for the SDK objects that the registry tests and their
// fixture libraries make: answers MP_IID_UNKNOWN and the ids given with
// itself, and counts live objects in a counter of the maker's choosing, so a
// test sees whether every object was released. Header-only: fixture libraries
// link nothing of the tests.
#include "sdk/mp_api.h"

#include <atomic>
#include <initializer_list>
#include <vector>

namespace kx::test {

template <class Interface>
class CountedSdkObject : public Interface {
public:
    CountedSdkObject(std::atomic<int>& live, std::initializer_list<kxmp::MpGuid> ids) : live_(live), ids_(ids) {
        ++live_;
    }

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override {
        *out = nullptr;
        bool known = iid == kxmp::MP_IID_UNKNOWN;
        for (const kxmp::MpGuid& id : ids_)
            known = known || iid == id;
        if (!known)
            return kxmp::MP_NOSUPPORT;
        *out = static_cast<Interface*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override {
        const int left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~CountedSdkObject() { --live_; }

private:
    std::atomic<int>& live_;
    std::vector<kxmp::MpGuid> ids_;
    std::atomic<int> refs_{1};
};

} // namespace kx::test
