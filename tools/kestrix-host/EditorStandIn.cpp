/*
 * Connects to a controller's GUI host interface in place of an editor and passes edits, queries
 * and dialog answers through it. The constructor obtains the host and its entry lock and registers
 * this object as an observer; the destructor unregisters it. Calls into the host run under that
 * lock. Without a host the object stays usable: edits do nothing and queries return -1 or empty
 * results.
 */
#include "EditorStandIn.h"

#include "plugin/IKxControllerAccess.h"

namespace kx::host {
using namespace foundation;

EditorStandIn::EditorStandIn(Steinberg::Vst::IEditController* controller)
{
    if (controller == nullptr)
        return;
    void* out = nullptr;
    if (controller->queryInterface(plugin::kKxControllerAccessIid, &out) != Steinberg::kResultOk || out == nullptr)
        return;
    auto* access = static_cast<plugin::IKxControllerAccess*>(out);
    host_ = access->guiHost();
    if (host_ != nullptr)
        lock_ = &access->entryLock();
    // The controller outlives this object; its access interface need not be held.
    access->release();
    if (host_ != nullptr) {
        const auto held = hold();
        host_->RegisterGui2(this);
    }
}

EditorStandIn::~EditorStandIn()
{
    if (host_ != nullptr) {
        const auto held = hold();
        host_->UnRegisterGui2(this);
    }
}

int32_t EditorStandIn::hostControlHandle(int32_t hostControl)
{
    const auto held = hold();
    // The host control goes in as its bitwise complement, always negative for a non-negative
    // number: 3 becomes -4.
    return host_ != nullptr ? host_->getParameterHandle(-1, ~hostControl) : -1;
}

void EditorStandIn::setRaw(int32_t handle, const std::string& raw, int32_t voice)
{
    const auto held = hold();
    if (host_ != nullptr)
        host_->setParameterValue(RawView(raw), handle, 0, voice);
}

std::vector<std::string> EditorStandIn::voices(int32_t handle)
{
    std::vector<std::string> values;
    if (host_ == nullptr)
        return values;
    const auto held = hold();
    // While this pointer is set, setParameter stores what initializeGui reports for this handle.
    // It is cleared before returning because it points to a local vector.
    collecting_ = &values;
    collectingHandle_ = handle;
    host_->initializeGui(this, handle, 0);
    collecting_ = nullptr;
    return values;
}

std::string EditorStandIn::value(int32_t handle, int32_t field)
{
    const auto held = hold();
    return host_ != nullptr ? host_->getParameterValue(handle, field).toString() : std::string();
}

int EditorStandIn::deliverDialogs()
{
    const auto held = hold();
    int ran = 0;
    // A completion may show the next dialog (an overwrite question), whose answer queues more.
    for (int round = 0; round < 1000 && dialogs_.pendingCount() > 0; ++round)
        ran += dialogs_.deliverPending();
    return ran;
}

int32_t EditorStandIn::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // The returned pointers carry no counted reference, so callers must not use them after this
    // object is gone.
    if (iid == kxmp::MP_IID_PARAMETER_OBSERVER || iid == kxmp::MP_IID_UNKNOWN)
        *out = static_cast<kxmp::IMpParameterObserver*>(this);
    else if (offersDialogs_ && (iid == kxmp_gui::KX_IID_GRAPHICS_HOST || iid == kxmp_gui::KX_IID_GRAPHICS_HOST_BASE))
        *out = static_cast<kxmp_gui::IMpGraphicsHost*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    return kxmp::MP_OK;
}

int32_t EditorStandIn::setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size)
{
    if (collecting_ != nullptr && handle == collectingHandle_ && field == 0 && voice >= 0) {
        // Voices may arrive in any order: voice 2 arriving first grows the list to three, with 0
        // and 1 empty until they are reported.
        if (collecting_->size() <= static_cast<size_t>(voice))
            collecting_->resize(static_cast<size_t>(voice) + 1);
        (*collecting_)[static_cast<size_t>(voice)].assign(static_cast<const char*>(data), size > 0 ? static_cast<size_t>(size) : 0);
    }
    return kxmp::MP_OK;
}

int32_t EditorStandIn::GetDrawingFactory(KxmpDrawing_API::IMpFactory** returnFactory)
{
    if (returnFactory != nullptr)
        *returnFactory = nullptr;
    return kxmp::MP_FAIL;
}

int32_t EditorStandIn::getCapture(int32_t& returnValue)
{
    returnValue = 0;
    return kxmp::MP_OK;
}

} // namespace kx::host
