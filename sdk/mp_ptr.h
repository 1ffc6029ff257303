#pragma once
// MpPtr<T>: an owning reference to an SDK interface (anything with addRef and release).
// Copy adds a reference, destruction releases it, so every early return still releases.
//
//   kxmp::MpPtr<kxmp::IMpPlugin2> p;
//   obj->queryInterface(kxmp::MP_IID_PLUGIN2, p.putVoid());      // out parameter
//   auto plugin = kxmp::MpPtr<kxmp::IMpUnknown>::attach(factory()); // adopt a creation reference
//   auto host = kxmp::MpPtr<kxmp::IMpHost>::query(unknown, kxmp::MP_IID_HOST);

#include "sdk/mp_api.h"

#include <utility>

namespace kxmp {

template <class T>
class MpPtr {
public:
    MpPtr() noexcept = default;
    MpPtr(std::nullptr_t) noexcept {}

    // Shares p: adds a reference.
    explicit MpPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->addRef();
    }
    MpPtr(const MpPtr& other) noexcept : MpPtr(other.p_) {}
    MpPtr(MpPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~MpPtr() { reset(); }

    MpPtr& operator=(const MpPtr& other) noexcept {
        MpPtr copy(other);
        swap(copy);
        return *this;
    }
    MpPtr& operator=(MpPtr&& other) noexcept {
        MpPtr moved(std::move(other));
        swap(moved);
        return *this;
    }
    MpPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Adopts a reference the caller already holds (a factory's or an out parameter's).
    [[nodiscard]] static MpPtr attach(T* p) noexcept {
        MpPtr r;
        r.p_ = p;
        return r;
    }

    // Asks obj for iid; empty when obj is null or does not support it.
    template <class U>
    [[nodiscard]] static MpPtr query(U* obj, const MpGuid& iid) noexcept {
        MpPtr r;
        if (obj)
            obj->queryInterface(iid, r.putVoid());
        return r;
    }
    template <class U>
    [[nodiscard]] static MpPtr query(const MpPtr<U>& obj, const MpGuid& iid) noexcept {
        return query(obj.get(), iid);
    }

    // Releases what is held and gives the slot for an out parameter.
    [[nodiscard]] T** put() noexcept {
        reset();
        return &p_;
    }
    [[nodiscard]] void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    // Gives up ownership without releasing.
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr))
            p->release();
    }
    void swap(MpPtr& other) noexcept { std::swap(p_, other.p_); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    friend bool operator==(const MpPtr& a, const MpPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const MpPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace kxmp
