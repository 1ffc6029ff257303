/*
 * Carries parameter changes to the child controllers of a module, and their requests back to the
 * patch manager. A change enters at ControllerManager::setParameter, which looks up the
 * parameter's module and calls the children registered under it. A child calls its ControllerHost,
 * which passes the request on through a patch manager pointer copied at registration. So the patch
 * manager has to be set before addController, and initializeControllers comes after the children
 * are registered.
 */
#include "plugin/ControllerManager.h"

namespace kx::plugin {
using namespace foundation;

// ---- ControllerIterator -------------------------------------------------------------------

int32_t ControllerIterator::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_CONTROLLER_ITERATOR, kxmp::MP_IID_UNKNOWN);
}

// ---- ControllerHost -----------------------------------------------------------------------

ControllerHost::ControllerHost(kxmp::IMpController* controller, int32_t moduleHandle, gui::IGuiHost2* patchManager)
    : controller_(controller), moduleHandle_(moduleHandle), patchManager_(patchManager), observer_(controller)
{
}

ControllerHost::~ControllerHost() = default;

int32_t ControllerHost::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // No addRef here, since the host's count is fixed and the manager owns it: the pointer is good
    // only while the manager keeps this child.
    if (iid == kxmp::MP_IID_CONTROLLER_HOST || iid == kxmp::MP_IID_UNKNOWN) {
        *out = static_cast<kxmp::IMpControllerHost*>(this);
        return kxmp::MP_OK;
    }
    return kxmp::MP_NOSUPPORT;
}

int32_t ControllerHost::ObserverAdapter::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == kxmp::MP_IID_PARAMETER_OBSERVER || iid == kxmp::MP_IID_UNKNOWN) {
        *out = static_cast<kxmp::IMpParameterObserver*>(this);
        return kxmp::MP_OK;
    }
    return kxmp::MP_NOSUPPORT;
}

int32_t ControllerHost::getHandle(int32_t& handle)
{
    handle = moduleHandle_;
    return kxmp::MP_OK;
}

// Without a patch manager the value is dropped and the call still answers MP_OK.
int32_t ControllerHost::setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data, int32_t size)
{
    if (patchManager_ != nullptr)
        patchManager_->setParameterValue(RawView(data, size), parameterHandle, field, voice);
    return kxmp::MP_OK;
}

// The voice is ignored. The values come back through observer_, whose setParameter passes each one
// to the child's own setParameter.
int32_t ControllerHost::updateParameter(int32_t parameterHandle, int32_t field, int32_t)
{
    if (patchManager_ != nullptr)
        patchManager_->initializeGui(&observer_, parameterHandle, field);
    return kxmp::MP_OK;
}

int32_t ControllerHost::getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId)
{
    return patchManager_ != nullptr ? patchManager_->getParameterHandle(moduleHandle, moduleParameterId) : -1;
}

int32_t ControllerHost::getParameterModuleAndParamId(int32_t parameterHandle, int32_t* moduleHandle, int32_t* moduleParameterId)
{
    return patchManager_ != nullptr ? patchManager_->getParameterModuleAndParamId(parameterHandle, moduleHandle, moduleParameterId)
                                    : kxmp::MP_FAIL;
}

int32_t ControllerHost::createControllerIterator(kxmp::IMpControllerIterator** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = new ControllerIterator();
    return kxmp::MP_OK;
}

// ---- ControllerManager --------------------------------------------------------------------

int32_t ControllerManager::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == kxmp::MP_IID_PARAMETER_OBSERVER || iid == kxmp::MP_IID_UNKNOWN) {
        *out = static_cast<kxmp::IMpParameterObserver*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    return kxmp::MP_NOSUPPORT;
}

int32_t ControllerManager::setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size)
{
    if (controllers_.empty())
        return kxmp::MP_OK;
    // Stays -1 without a patch manager, so then only children registered under -1 could match.
    int32_t moduleHandle = -1;
    int32_t moduleParameterId = -1;
    if (patchManager_ != nullptr)
        patchManager_->getParameterModuleAndParamId(handle, &moduleHandle, &moduleParameterId);
    // By index: a child controller may not add or remove controllers, but the vector is
    // read afresh each step all the same.
    for (size_t i = 0; i < controllers_.size(); ++i) {
        // Several children can share a module: with children under 7, 9 and 7, a change in module
        // 7 reaches the first and the third. Their results are not looked at.
        if (controllers_[i]->moduleHandle() == moduleHandle)
            controllers_[i]->controller()->setParameter(handle, field, voice, data, size);
    }
    return kxmp::MP_OK;
}

void ControllerManager::addController(int32_t moduleHandle, kxmp::IMpController* controller)
{
    if (controller == nullptr)
        return;
    // The host is stored before the child sees it, and on the heap, so the address given to
    // setHost stays the same as the vector grows.
    controllers_.push_back(std::make_unique<ControllerHost>(controller, moduleHandle, patchManager_));
    controller->setHost(controllers_.back().get());
}

kxmp::IMpController* ControllerManager::firstController(int32_t moduleHandle) const
{
    for (const auto& host : controllers_) {
        if (host->moduleHandle() == moduleHandle)
            return host->controller();
    }
    return nullptr;
}

// Kept apart from addController, so that all children can be registered and have their hosts
// before the first initialize runs.
void ControllerManager::initializeControllers()
{
    for (size_t i = 0; i < controllers_.size(); ++i)
        controllers_[i]->controller()->initialize();
}

} // namespace kx::plugin
