#pragma once
// MpPinBase: one pin of an SDK DSP module. Pins are members of their module and are bound to a
// pin id by MpPluginBase::initializePin; the module base routes each event to its pin in three
// passes (pre-process, process, post-process). Audio thread, except construction.

#include "sdk/mp_api.h"

#include <cstdint>

class MpPluginBase;

// A module member function that handles one event of a pin.
using MpEventHandler = void (MpPluginBase::*)(const kxmp::MpEvent*);

enum MpPinDirection : int32_t { MP_PIN_IN = 0, MP_PIN_OUT = 1 };

class MpPinBase {
public:
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;
    virtual ~MpPinBase() = default;

    virtual void setBuffer(float* /*buffer*/) noexcept {}
    virtual void preProcessEvent(const kxmp::MpEvent* /*event*/) noexcept {}
    // Calls the bound handler on the module, if any.
    virtual void processEvent(const kxmp::MpEvent* event) noexcept;
    virtual void postProcessEvent(const kxmp::MpEvent* /*event*/) noexcept {}
    virtual int32_t getDatatype() const noexcept = 0;
    virtual int32_t getDirection() const noexcept = 0;
    virtual MpEventHandler getDefaultEventHandler() const noexcept { return nullptr; }
    virtual void sendFirstUpdate() noexcept {}

    // Done by MpPluginBase::initializePin.
    void initialize(MpPluginBase* module, int32_t pinId, MpEventHandler handler) noexcept {
        module_ = module;
        id_ = pinId;
        handler_ = handler;
    }

    int32_t getId() const noexcept { return id_; }
    MpPluginBase* getModule() const noexcept { return module_; }
    MpEventHandler getEventHandler() const noexcept { return handler_; }

    // IMpHost::setPin of this pin; a position of -1 means the module's current block position.
    // MP_FAIL when the pin has no module or the module no host.
    int32_t sendPinUpdate(int32_t size, const void* data, int32_t blockPosition = -1) noexcept;

protected:
    // The module's block position when blockPosition is negative (0 without a module).
    int32_t resolvePosition(int32_t blockPosition) const noexcept;
    kxmp::IMpHost* host() const noexcept;

private:
    int32_t id_ = -1;
    MpPluginBase* module_ = nullptr;
    MpEventHandler handler_ = nullptr;
};
