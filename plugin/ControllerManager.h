#pragma once
// Child controllers: controller-side parts of patch modules, listed in "parameters.kx.xml"
// and built from the module registry.
//
//   MpController ──owns──> ControllerManager ──owns──> ControllerHost ──holds──> child (IMpController)
//   parameter change ──observer──> ControllerManager::setParameter ──> every child of that module
//   child ──IMpControllerHost──> ControllerHost ──IGuiHost2──> MpController (read and set parameters)
//
// UI thread (or under the controller's lock).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gui/IGuiHost2.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_controller.h"
#include "sdk/mp_ptr.h"

namespace kx::plugin {

// The (empty) iterator a child controller may ask its host for.
class ControllerIterator final : public kxmp::MpRefCounted<kxmp::IMpControllerIterator> {
public:
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t getCount(int32_t&) override { return kxmp::MP_OK; }
    int32_t first() override { return kxmp::MP_OK; }
    int32_t next() override { return kxmp::MP_OK; }
    int32_t getCurrent(kxmp::IMpControllerIteratorItem**) override { return kxmp::MP_OK; }
};

// The host object of one child controller. Owned by the manager (addRef and release count
// nothing); holds a counted reference to its child controller.
class ControllerHost final : public kxmp::IMpControllerHost {
public:
    ControllerHost(kxmp::IMpController* controller, int32_t moduleHandle, gui::IGuiHost2* patchManager);
    ControllerHost(const ControllerHost&) = delete;
    ControllerHost& operator=(const ControllerHost&) = delete;
    ~ControllerHost();

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t getHandle(int32_t& handle) override;
    int32_t setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data, int32_t size) override;
    // Hands the child controller every voice's value of the field.
    int32_t updateParameter(int32_t parameterHandle, int32_t field, int32_t voice) override;
    int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) override;
    int32_t getParameterModuleAndParamId(int32_t parameterHandle, int32_t* moduleHandle, int32_t* moduleParameterId) override;
    int32_t setLatency(int32_t) override { return kxmp::MP_OK; }
    int32_t createControllerIterator(kxmp::IMpControllerIterator** out) override;
    int32_t pinTransmit(int32_t, int32_t, int64_t, const void*) override { return kxmp::MP_FAIL; }

    kxmp::IMpController* controller() const { return controller_.get(); }
    int32_t moduleHandle() const { return moduleHandle_; }

private:
    // Lets the controller's initializeGui reach the child controller as an observer.
    class ObserverAdapter final : public kxmp::IMpParameterObserver {
    public:
        explicit ObserverAdapter(kxmp::IMpController* controller) : controller_(controller) {}
        int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override
        {
            return controller_->setParameter(handle, field, voice, data, size);
        }

    private:
        kxmp::IMpController* controller_;
    };

    kxmp::MpPtr<kxmp::IMpController> controller_;
    int32_t moduleHandle_;
    gui::IGuiHost2* patchManager_;
    ObserverAdapter observer_;
};

// The controller's first observer: forwards each parameter change to the child controllers
// registered under the parameter's module.
class ControllerManager final : public kxmp::IMpParameterObserver {
public:
    explicit ControllerManager(gui::IGuiHost2* patchManager = nullptr) : patchManager_(patchManager) {}
    ControllerManager(const ControllerManager&) = delete;
    ControllerManager& operator=(const ControllerManager&) = delete;

    void setPatchManager(gui::IGuiHost2* patchManager) { patchManager_ = patchManager; }

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    // Counted, but the manager belongs to its controller and is never deleted by release.
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override { return --refCount_; }
    int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override;

    // Keeps a reference to the controller and gives it its host.
    void addController(int32_t moduleHandle, kxmp::IMpController* controller);
    // The first child controller of the module, borrowed; null when there is none.
    kxmp::IMpController* firstController(int32_t moduleHandle) const;
    // Calls initialize() of every child controller, in registration order.
    void initializeControllers();
    // Releases every child controller.
    void clear() { controllers_.clear(); }
    size_t size() const { return controllers_.size(); }

private:
    std::vector<std::unique_ptr<ControllerHost>> controllers_; // file order
    gui::IGuiHost2* patchManager_;
    int32_t refCount_ = 1;
};

} // namespace kx::plugin
