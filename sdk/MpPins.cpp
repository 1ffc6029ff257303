/*
 * Ties the audio pins to the module's sleep logic and gives the text pins their conversions. Audio
 * pins report streaming changes to the module, which counts its streaming pins; text outputs turn
 * each form into wide text and end in setValue, which sends only a changed value.
 */
#include "sdk/MpPins.h"

#include "foundation/UnicodeConversions.h"

void AudioInPin::preProcessEvent(const kxmp::MpEvent* event) noexcept {
    const int32_t type = event->eventType;
    if (type != kxmp::EVENT_PIN_STREAMING_START && type != kxmp::EVENT_PIN_STREAMING_STOP)
        return;
    // Set for a repeated start or stop as well, so isUpdated() tells of the event and not of a
    // change of state.
    streamingChanged_ = true;
    const bool streaming = type == kxmp::EVENT_PIN_STREAMING_START;
    const bool changed = streaming != streaming_;
    streaming_ = streaming;
    MpPluginBase* module = getModule();
    if (!module)
        return;
    // The module adds or subtracts one per call, so a repeated start must not reach it, or its
    // count would not return to zero.
    if (changed)
        module->OnPinStreamingChange(streaming);
    if (!streaming)
        module->raiseSleepCountdown(1);
}

void AudioInPin::postProcessEvent(const kxmp::MpEvent* event) noexcept {
    const int32_t type = event->eventType;
    if (type == kxmp::EVENT_PIN_STREAMING_START || type == kxmp::EVENT_PIN_STREAMING_STOP)
        streamingChanged_ = false;
}

void AudioOutPin::setStreaming(bool isStreaming, int32_t blockPosition) noexcept {
    const int32_t position = resolvePosition(blockPosition);
    MpPluginBase* module = getModule();
    if (isStreaming != streaming_) {
        streaming_ = isStreaming;
        if (module)
            module->OnPinStreamingChange(isStreaming);
    }
    // After the change was reported: the countdown starts again at the host's block size, also
    // when the pin was constant already.
    if (!streaming_ && module)
        module->resetSleepCounter();
    if (kxmp::IMpHost* h = host())
        h->setPinStreaming(position, getId(), isStreaming ? 1 : 0);
}

void setTextPin(WideStringOutPin& pin, const std::wstring& text, int32_t blockPosition) {
    pin.setValue(text, blockPosition);
}

void setTextPin(WideStringOutPin& pin, const std::string& utf8, int32_t blockPosition) {
    pin.setValue(kx::foundation::Utf8ToWstring(utf8), blockPosition);
}

void setTextPin(WideStringOutPin& pin, const char* utf8, int32_t blockPosition) {
    pin.setValue(kx::foundation::Utf8ToWstring(utf8), blockPosition);
}

void setTextPin(WideStringOutPin& pin, const wchar_t* text, int32_t blockPosition) {
    // Null stands for empty text; std::wstring must not be built from a null pointer.
    pin.setValue(text ? std::wstring(text) : std::wstring(), blockPosition);
}

std::string StringInPin::toUtf8() const {
    return kx::foundation::WStringToUtf8(getValue());
}

std::string StringOutPin::toUtf8() const {
    return kx::foundation::WStringToUtf8(getValue());
}

StringOutPin& StringOutPin::operator=(const std::string& utf8) {
    // Sent at the module's current block position, the default of setTextPin.
    setTextPin(*this, utf8);
    return *this;
}

StringOutPin& StringOutPin::operator=(const std::wstring& text) {
    setTextPin(*this, text);
    return *this;
}

StringOutPin& StringOutPin::operator=(const char* utf8) {
    setTextPin(*this, utf8);
    return *this;
}

StringOutPin& StringOutPin::operator=(const wchar_t* text) {
    setTextPin(*this, text);
    return *this;
}
