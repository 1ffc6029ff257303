#pragma once
// The pin families of SDK DSP modules: audio, MIDI and control (float, int, bool, text) pins.
// Declared as module members and bound in the constructor with initializePin, in the order of
// the module's XML pins. Audio thread, except construction; the text pins allocate when their
// value changes (control rate).

#include "sdk/MpPluginBase.h"

#include <algorithm>
#include <cstring>
#include <string>

// ---- Audio ----

class MpAudioPinBase : public MpPinBase {
public:
    void setBuffer(float* buffer) noexcept override { buffer_ = buffer; }
    int32_t getDatatype() const noexcept override { return kxmp::MP_DT_AUDIO; }
    virtual void setValueRaw(int32_t /*size*/, void* /*data*/) noexcept {}

    float* getBuffer() const noexcept { return buffer_; }
    // The sample at index; a negative index means the module's current block position. 0 before
    // the host gave a buffer.
    float getValue(int32_t index = -1) const noexcept {
        return buffer_ ? buffer_[resolvePosition(index)] : 0.0f;
    }
    operator float() const noexcept { return getValue(); }

protected:
    float* buffer_ = nullptr;
};

class AudioInPin : public MpAudioPinBase {
public:
    int32_t getDirection() const noexcept override { return MP_PIN_IN; }
    void preProcessEvent(const kxmp::MpEvent* event) noexcept override;
    void postProcessEvent(const kxmp::MpEvent* event) noexcept override;

    bool isStreaming() const noexcept { return streaming_; }
    // True between the pre- and post-processing of a streaming event: read it in onSetPins.
    bool isUpdated() const noexcept { return streamingChanged_; }

private:
    bool streaming_ = false;
    bool streamingChanged_ = false;
};

class AudioOutPin : public MpAudioPinBase {
public:
    int32_t getDirection() const noexcept override { return MP_PIN_OUT; }
    void sendFirstUpdate() noexcept override { setStreaming(true); }

    // Declares the output changing (true) or constant (false) from blockPosition (the module's
    // current one when -1). The module hears of a change of state only; every constant
    // declaration restarts the sleep countdown and is always sent to the host, so it also
    // announces a single step of a constant output.
    void setStreaming(bool isStreaming, int32_t blockPosition = -1) noexcept;
    bool isStreaming() const noexcept { return streaming_; }

private:
    bool streaming_ = false;
};

// ---- MIDI ----

class MidiInPin : public MpPinBase {
public:
    int32_t getDatatype() const noexcept override { return kxmp::MP_DT_MIDI; }
    int32_t getDirection() const noexcept override { return MP_PIN_IN; }
    MpEventHandler getDefaultEventHandler() const noexcept override { return &MpPluginBase::midiHelper; }
};

class MidiOutPin : public MpPinBase {
public:
    int32_t getDatatype() const noexcept override { return kxmp::MP_DT_MIDI; }
    int32_t getDirection() const noexcept override { return MP_PIN_OUT; }
    // The bytes to the host at blockPosition (the module's current one when -1).
    virtual int32_t send(const unsigned char* data, int32_t size, int32_t blockPosition = -1) noexcept {
        return sendPinUpdate(size, data, blockPosition);
    }
};

// ---- Control ----

namespace mp_pin_detail {

// Raw value bytes of the control pin types. Copies only the bytes given: a shorter value fills
// the low bytes and leaves the rest zero; a longer one is cut to the value's size.
inline void fromRaw(int32_t& value, int32_t size, const void* data) noexcept {
    value = 0;
    if (size > 0 && data)
        std::memcpy(&value, data, static_cast<std::size_t>(std::min<int32_t>(size, sizeof value)));
}
inline void fromRaw(float& value, int32_t size, const void* data) noexcept {
    int32_t bits = 0;
    fromRaw(bits, size, data);
    std::memcpy(&value, &bits, sizeof value);
}
// Four bytes: a 32-bit truth value; any other non-empty size: the first byte.
inline void fromRaw(bool& value, int32_t size, const void* data) noexcept {
    if (size == 4 && data) {
        int32_t v = 0;
        std::memcpy(&v, data, 4);
        value = v != 0;
    } else {
        value = size > 0 && data && *static_cast<const unsigned char*>(data) != 0;
    }
}
// size / 4 UTF-32 characters.
inline void fromRaw(std::wstring& value, int32_t size, const void* data) {
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
    const std::size_t count = (size > 0 && data) ? static_cast<std::size_t>(size) / 4 : 0;
    value.resize(count);
    if (count)
        std::memcpy(value.data(), data, count * 4);
}

inline int32_t rawSizeOf(const int32_t&) noexcept { return 4; }
inline int32_t rawSizeOf(const float&) noexcept { return 4; }
inline int32_t rawSizeOf(const bool&) noexcept { return 1; }
inline int32_t rawSizeOf(const std::wstring& v) noexcept { return static_cast<int32_t>(v.size() * 4); }

inline const void* rawDataOf(const int32_t& v) noexcept { return &v; }
inline const void* rawDataOf(const float& v) noexcept { return &v; }
inline const void* rawDataOf(const bool& v) noexcept { return &v; }
inline const void* rawDataOf(const std::wstring& v) noexcept { return v.data(); }

} // namespace mp_pin_detail

template <class T, int32_t Datatype>
class MpControlPinBase : public MpPinBase {
public:
    int32_t getDatatype() const noexcept override { return Datatype; }

    // Event 100 sets the value and the updated mark; post-processing clears the mark.
    void preProcessEvent(const kxmp::MpEvent* event) noexcept override {
        if (event->eventType != kxmp::EVENT_PIN_SET)
            return;
        if (const void* data = kxmp::eventData(*event))
            setValueRaw(event->parm2, data);
        updated_ = true;
    }
    void postProcessEvent(const kxmp::MpEvent* event) noexcept override {
        if (event->eventType == kxmp::EVENT_PIN_SET)
            updated_ = false;
    }
    void sendFirstUpdate() noexcept override { sendPinUpdate(rawSize(), rawData()); }

    virtual void setValueRaw(int32_t size, const void* data) noexcept { mp_pin_detail::fromRaw(value_, size, data); }
    virtual int32_t rawSize() const noexcept { return mp_pin_detail::rawSizeOf(value_); }
    virtual const void* rawData() const noexcept { return mp_pin_detail::rawDataOf(value_); }

    const T& getValue() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }
    // True between the pre- and post-processing of a value event: read it in onSetPins.
    bool isUpdated() const noexcept { return updated_; }

    // Output pins: stores and sends the value when it differs from the stored one.
    void setValue(const T& value, int32_t blockPosition = -1) {
        if (value == value_)
            return;
        value_ = value;
        sendPinUpdate(rawSize(), rawData(), blockPosition);
    }

protected:
    T value_{};
    bool updated_ = false;
};

template <class T, int32_t Direction, int32_t Datatype>
class MpControlPin : public MpControlPinBase<T, Datatype> {
public:
    int32_t getDirection() const noexcept override { return Direction; }

    MpControlPin& operator=(const T& value)
        requires(Direction == MP_PIN_OUT)
    {
        this->setValue(value);
        return *this;
    }
};

using IntInPin = MpControlPin<int32_t, MP_PIN_IN, kxmp::MP_DT_INT>;
using IntOutPin = MpControlPin<int32_t, MP_PIN_OUT, kxmp::MP_DT_INT>;
using FloatInPin = MpControlPin<float, MP_PIN_IN, kxmp::MP_DT_FLOAT>;
using FloatOutPin = MpControlPin<float, MP_PIN_OUT, kxmp::MP_DT_FLOAT>;
using BoolInPin = MpControlPin<bool, MP_PIN_IN, kxmp::MP_DT_BOOL>;
using BoolOutPin = MpControlPin<bool, MP_PIN_OUT, kxmp::MP_DT_BOOL>;
using WideStringInPin = MpControlPin<std::wstring, MP_PIN_IN, kxmp::MP_DT_TEXT>;
using WideStringOutPin = MpControlPin<std::wstring, MP_PIN_OUT, kxmp::MP_DT_TEXT>;

// Sets a text output from any of the usual text forms (UTF-8 for narrow ones); sends when changed.
void setTextPin(WideStringOutPin& pin, const std::wstring& text, int32_t blockPosition = -1);
void setTextPin(WideStringOutPin& pin, const std::string& utf8, int32_t blockPosition = -1);
void setTextPin(WideStringOutPin& pin, const char* utf8, int32_t blockPosition = -1);
void setTextPin(WideStringOutPin& pin, const wchar_t* text, int32_t blockPosition = -1);

class StringInPin : public WideStringInPin {
public:
    std::string toUtf8() const;
    operator std::string() const { return toUtf8(); }
};

class StringOutPin : public WideStringOutPin {
public:
    std::string toUtf8() const;
    operator std::string() const { return toUtf8(); }
    StringOutPin& operator=(const std::string& utf8);
    StringOutPin& operator=(const std::wstring& text);
    StringOutPin& operator=(const char* utf8);
    StringOutPin& operator=(const wchar_t* text);
};
