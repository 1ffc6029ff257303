#pragma once
// Adapts a function of the int result to ICompletionCallback, through which
// native dialogs, menus and text entry report back on the UI thread.
//
// Two lifetimes: create() makes a counted handler that the last release
// deletes (the dialog wrappers use it, so a dialog completing after its wrapper
// is gone finds a handler with no function); a handler embedded in another
// object counts but is never deleted through release.

#include "sdk/gui/mp_gui_api.h"

#include <functional>

namespace kxmp_gui {

class MpCompletionHandler final : public ICompletionCallback {
public:
    using Function = std::function<void(int32_t result)>;

    // A counted handler with one reference for the caller.
    static MpCompletionHandler* create(Function function = {});

    // An embedded handler, owned (and destroyed) by its enclosing object.
    MpCompletionHandler() = default;
    explicit MpCompletionHandler(Function function) : function_(std::move(function)) {}
    MpCompletionHandler(const MpCompletionHandler&) = delete;
    MpCompletionHandler& operator=(const MpCompletionHandler&) = delete;
    ~MpCompletionHandler() = default;

    // KX_IID_COMPLETION_CALLBACK and MP_IID_UNKNOWN.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    // Deletes only a handler made by create().
    int32_t release() override;

    // Calls the stored function with the result; nothing when none is stored.
    // The function may destroy the handler's owner (and an embedded handler
    // with it): nothing of the handler is touched after the call.
    int32_t OnComplete(int32_t result) override;

    void setFunction(Function function) { function_ = std::move(function); }
    void clear() { function_ = nullptr; }
    bool hasFunction() const { return static_cast<bool>(function_); }

private:
    Function function_;
    int32_t refCount_ = 1;
    bool deletesItself_ = false;
};

} // namespace kxmp_gui
