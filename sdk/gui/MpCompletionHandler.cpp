#include "sdk/gui/MpCompletionHandler.h"

namespace kxmp_gui {

MpCompletionHandler* MpCompletionHandler::create(Function function)
{
    auto* handler = new MpCompletionHandler(std::move(function));
    handler->deletesItself_ = true;
    return handler;
}

int32_t MpCompletionHandler::queryInterface(const kxmp::MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return kxmp::MP_FAIL;
    *returnInterface = nullptr;
    if (!(iid == KX_IID_COMPLETION_CALLBACK || iid == kxmp::MP_IID_UNKNOWN))
        return kxmp::MP_NOSUPPORT;
    *returnInterface = static_cast<ICompletionCallback*>(this);
    addRef();
    return kxmp::MP_OK;
}

int32_t MpCompletionHandler::release()
{
    const int32_t count = --refCount_;
    if (count == 0 && deletesItself_)
        delete this;
    return count;
}

int32_t MpCompletionHandler::OnComplete(int32_t result)
{
    if (!function_)
        return kxmp::MP_OK;
    // A copy: the function may clear or destroy the stored one while it runs.
    const Function function = function_;
    if (deletesItself_) {
        addRef(); // survive a release from inside the function
        function(result);
        release();
    } else {
        function(result);
    }
    return kxmp::MP_OK;
}

} // namespace kxmp_gui
