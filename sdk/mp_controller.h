#pragma once
// Controller-side interfaces of a module: the child controller (MP_IID_CONTROLLER) that sees its
// module's parameter changes, the host it is given, and the (empty) iterator that host hands out.
// UI thread only. Slot order is a binary contract, as in sdk/mp_api.h.

#include "sdk/mp_api.h"

namespace kxmp {

// Our own ids for the two host-side interfaces (no external module asks for them by id).
inline constexpr MpGuid MP_IID_CONTROLLER_HOST = {0xF43B75D6, 0x9E6E, 0x47BD, {0xB5, 0x9B, 0x47, 0x7A, 0x88, 0xB9, 0x88, 0x1B}};
inline constexpr MpGuid MP_IID_CONTROLLER_ITERATOR = {0x7A36ADA3, 0x4184, 0x4A4A, {0x97, 0x4A, 0xFC, 0xF1, 0x74, 0xED, 0x49, 0x6B}};

class IMpControllerIteratorItem;

class IMpControllerIterator : public IMpUnknown {
public:
    virtual int32_t getCount(int32_t& count) = 0;
    virtual int32_t first() = 0;
    virtual int32_t next() = 0;
    virtual int32_t getCurrent(IMpControllerIteratorItem** item) = 0;
protected:
    ~IMpControllerIterator() = default;
};

class IMpControllerHost : public IMpUnknown {
public:
    virtual int32_t getHandle(int32_t& handle) = 0;
    virtual int32_t setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                                 int32_t size) = 0;
    virtual int32_t updateParameter(int32_t parameterHandle, int32_t field, int32_t voice) = 0;
    virtual int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) = 0;
    virtual int32_t getParameterModuleAndParamId(int32_t parameterHandle, int32_t* moduleHandle,
                                                 int32_t* moduleParameterId) = 0;
    virtual int32_t setLatency(int32_t samples) = 0;
    virtual int32_t createControllerIterator(IMpControllerIterator** out) = 0;
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, int64_t reserved, const void* data) = 0;
protected:
    ~IMpControllerHost() = default;
};

class IMpController : public IMpUnknown {
public:
    // A parameter field of the module changed (the IMpParameterObserver::setParameter shape).
    virtual int32_t setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                                 int32_t size) = 0;
    virtual int32_t setHost(IMpControllerHost* host) = 0;
    virtual int32_t reservedControllerSlot() = 0;  // no host calls it
    virtual int32_t initialize() = 0;
    // A pin default from the patch: UTF-8 text of the value.
    virtual int32_t setPinDefault(int32_t type, int32_t pinIndex, const char* defaultValue) = 0;
protected:
    ~IMpController() = default;
};

} // namespace kxmp
