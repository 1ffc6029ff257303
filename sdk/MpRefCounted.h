#pragma once
// kxmp::MpRefCounted<Interface>: the reference count of an SDK object that is owned through its
// interface: starts at 1 for its creator, deletes itself when release() reaches 0. The object
// still answers queryInterface itself. Not for objects that live inside another object or on
// the stack (those answer addRef and release with 1).

#include "sdk/mp_api.h"

namespace kxmp {

template <class Interface>
class MpRefCounted : public Interface {
public:
    MpRefCounted() = default;
    MpRefCounted(const MpRefCounted&) = delete;
    MpRefCounted& operator=(const MpRefCounted&) = delete;

    int32_t addRef() override { return ++refCount_; }
    int32_t release() override {
        const int32_t count = --refCount_;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    virtual ~MpRefCounted() = default;

    // Answers iid with this interface (one reference added) when it is one of ids, else -2.
    template <class... Ids>
    int32_t answerQuery(const MpGuid& iid, void** out, const Ids&... ids) {
        if (!out)
            return MP_FAIL;
        *out = nullptr;
        if (!((iid == ids) || ...))
            return MP_NOSUPPORT;
        *out = static_cast<Interface*>(this);
        addRef();
        return MP_OK;
    }

private:
    int32_t refCount_ = 1;
};

} // namespace kxmp
