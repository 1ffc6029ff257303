/*
 * Looks up pins by id and passes values and change notices to them. setPin2 stores and notifies in
 * one call and lets exceptions through, while storePinValue and runPinCallback split the two steps
 * and turn exceptions into MP_FAIL. The map holds plain pointers, so a pin must stay alive as long
 * as it can be looked up here.
 */
#include "sdk/gui/MpGuiPin.h"

#include "foundation/UnicodeConversions.h"

MpGuiPinBase* GuiPinOwner::getPin(int32_t pinId) const
{
    const auto it = pins_.find(pinId);
    return it == pins_.end() ? nullptr : it->second;
}

bool GuiPinOwner::addPin(int32_t pinId, MpGuiPinBase& pin)
{
    return pins_.emplace(pinId, &pin).second;
}

void GuiPinOwner::bindPin(int32_t pinId, MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallbackImpl> callback)
{
    pin.bind(pinId, this, std::move(callback));
    addPin(pinId, pin);
}

int32_t GuiPinOwner::setPin2(int32_t pinId, int32_t voice, int32_t size, const void* data)
{
    MpGuiPinBase* pin = getPin(pinId);
    if (pin == nullptr)
        return kxmp::MP_FAIL;
    // A refused or unchanged value skips the callback but still returns MP_OK.
    if (pin->set(voice, size, data))
        pin->runCallback(voice);
    return kxmp::MP_OK;
}

int32_t GuiPinOwner::storePinValue(int32_t pinId, int32_t voice, int32_t size, const void* data) noexcept
{
    try {
        MpGuiPinBase* pin = getPin(pinId);
        if (pin == nullptr)
            return kxmp::MP_FAIL;
        // The change result is dropped here, because the callback runs separately through
        // runPinCallback.
        pin->set(voice, size, data);
        return kxmp::MP_OK;
    } catch (...) {
        return kxmp::MP_FAIL;
    }
}

int32_t GuiPinOwner::runPinCallback(int32_t pinId, int32_t voice) noexcept
{
    try {
        MpGuiPinBase* pin = getPin(pinId);
        if (pin == nullptr)
            return kxmp::MP_FAIL;
        pin->runCallback(voice);
        return kxmp::MP_OK;
    } catch (...) {
        return kxmp::MP_FAIL;
    }
}

StringGuiPin& StringGuiPin::operator=(const std::string& utf8)
{
    // The base assignment compares the converted text, so assigning the current value again
    // transmits nothing.
    MpGuiPin<std::wstring>::operator=(kx::foundation::Utf8ToWstring(std::string_view(utf8)));
    return *this;
}

StringGuiPin::operator std::string() const
{
    return kx::foundation::WStringToUtf8(value_);
}
