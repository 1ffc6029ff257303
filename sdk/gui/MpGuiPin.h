#pragma once
// GUI pins: values that the host sets (setPin) and that the module transmits
// when it assigns a new value. A pin may run a member function of its module
// when the host reports a change (notifyPin).
//
//   GuiPinOwner  (the module)  pin id -> MpGuiPinBase*, not owning
//   MpGuiPin<T>  int32_t, bool, float, std::wstring and MpBlob values
//   StringGuiPin wide text with UTF-8 assignment and conversion
//
// set() reads only the bytes it is given: a value too short for its type, a
// negative size or missing data leave the pin unchanged.
// UI thread only.

#include "sdk/MpBlob.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

class MpGuiPinBase;

// A pin's change callback; the pin owns it.
class IGuiPinCallbackImpl {
public:
    virtual ~IGuiPinCallbackImpl() = default;
    virtual void operator()(int32_t voice) = 0;
};


// Holds the pins of a GUI module and sends their values out.
class GuiPinOwner {
public:
    GuiPinOwner() = default;
    GuiPinOwner(const GuiPinOwner&) = delete;
    GuiPinOwner& operator=(const GuiPinOwner&) = delete;
    virtual ~GuiPinOwner() = default;

    // Sends a pin's value to whatever the pin is connected to.
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice = 0) = 0;

    // Null when no pin has the id.
    MpGuiPinBase* getPin(int32_t pinId) const;
    // Adds the pin unless the id is taken (the first pin stays); true when added.
    bool addPin(int32_t pinId, MpGuiPinBase& pin);
    // Sets the value and, only when it changed, runs the pin's change callback.
    // -1 when no pin has the id.
    int32_t setPin2(int32_t pinId, int32_t voice, int32_t size, const void* data);

protected:
    // What the GUI interfaces' setPin and notifyPin do: 0, or -1 for an unknown
    // id or a failure inside the pin or its callback (nothing is thrown).
    int32_t storePinValue(int32_t pinId, int32_t voice, int32_t size, const void* data) noexcept;
    int32_t runPinCallback(int32_t pinId, int32_t voice) noexcept;
    // Binds id, owner and callback to the pin and adds it unless the id is taken.
    void bindPin(int32_t pinId, MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallbackImpl> callback);

    std::map<int32_t, MpGuiPinBase*> pins_;
};

// Calls a member function without arguments.
template <class Module>
class IGuiPinCallback final : public IGuiPinCallbackImpl {
public:
    using Handler = void (Module::*)();
    IGuiPinCallback(Module* module, Handler handler) : module_(module), handler_(handler) {}
    void operator()(int32_t) override { (module_->*handler_)(); }

private:
    Module* module_;
    Handler handler_;
};

// Calls a member function with the voice.
template <class Module>
class IGuiPinCallbackIndexed final : public IGuiPinCallbackImpl {
public:
    using Handler = void (Module::*)(int32_t voice);
    IGuiPinCallbackIndexed(Module* module, Handler handler) : module_(module), handler_(handler) {}
    void operator()(int32_t voice) override { (module_->*handler_)(voice); }

private:
    Module* module_;
    Handler handler_;
};

class MpGuiPinBase {
public:
    MpGuiPinBase() = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    virtual ~MpGuiPinBase() = default;

    // Stores a value from the host; true when it changed.
    virtual bool set(int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t getDatatype() const = 0;
    virtual int32_t rawSize() const = 0;
    virtual const void* rawData() const = 0;

    int32_t getId() const { return id_; }
    GuiPinOwner* getOwner() const { return owner_; }

    // Binds the pin; done by the owner's initializePin.
    void bind(int32_t pinId, GuiPinOwner* owner, std::unique_ptr<IGuiPinCallbackImpl> callback)
    {
        id_ = pinId;
        owner_ = owner;
        callback_ = std::move(callback);
    }
    bool hasCallback() const { return callback_ != nullptr; }
    void runCallback(int32_t voice)
    {
        if (callback_)
            (*callback_)(voice);
    }

protected:
    // Sends the current value (voice 0); nothing when unbound.
    void transmit()
    {
        if (owner_)
            owner_->pinTransmit(id_, rawSize(), rawData(), 0);
    }

private:
    int32_t id_ = -1;
    GuiPinOwner* owner_ = nullptr;
    std::unique_ptr<IGuiPinCallbackImpl> callback_;
};

// How each value type reads raw bytes. Specialised below.
template <class T>
struct GuiPinValue;

// 4-byte numbers: unchanged when given exactly their 4 bytes and equal;
// otherwise the first 4 bytes are taken. Fewer than 4 bytes are refused.
template <class T, int32_t Datatype>
struct GuiPinNumber {
    static constexpr int32_t datatype = Datatype;
    static int32_t size(const T&) { return static_cast<int32_t>(sizeof(T)); }
    static const void* data(const T& v) { return &v; }
    static bool set(T& v, int32_t size, const void* data)
    {
        if (data == nullptr || size < static_cast<int32_t>(sizeof(T)))
            return false;
        T incoming;
        std::memcpy(&incoming, data, sizeof(T));
        if (size == static_cast<int32_t>(sizeof(T)) && std::memcmp(&incoming, &v, sizeof(T)) == 0)
            return false;
        v = incoming;
        return true;
    }
};

template <>
struct GuiPinValue<int32_t> : GuiPinNumber<int32_t, kxmp::MP_DT_INT> {};
template <>
struct GuiPinValue<float> : GuiPinNumber<float, kxmp::MP_DT_FLOAT> {};

// A 4-byte value counts as an int32 flag (and always reports a change); one
// byte or more otherwise: the first byte.
template <>
struct GuiPinValue<bool> {
    static constexpr int32_t datatype = kxmp::MP_DT_BOOL;
    static int32_t size(const bool&) { return 1; }
    static const void* data(const bool& v) { return &v; }
    static bool set(bool& v, int32_t size, const void* data)
    {
        if (data == nullptr || size < 1)
            return false;
        if (size == 4) {
            int32_t i;
            std::memcpy(&i, data, 4);
            v = i != 0;
            return true;
        }
        const bool incoming = *static_cast<const unsigned char*>(data) != 0;
        if (size == 1 && incoming == v)
            return false;
        v = incoming;
        return true;
    }
};

// UTF-32 text without terminator: size / 4 characters (a partial trailing
// character is ignored). Size 0 is the empty text.
template <>
struct GuiPinValue<std::wstring> {
    static constexpr int32_t datatype = kxmp::MP_DT_TEXT;
    static int32_t size(const std::wstring& v) { return static_cast<int32_t>(v.size() * sizeof(wchar_t)); }
    static const void* data(const std::wstring& v) { return v.data(); }
    static bool set(std::wstring& v, int32_t size, const void* data)
    {
        if (size < 0 || (size > 0 && data == nullptr))
            return false;
        const std::size_t count = static_cast<std::size_t>(size) / sizeof(wchar_t);
        if (count == v.size() && (count == 0 || std::memcmp(v.data(), data, count * sizeof(wchar_t)) == 0))
            return false;
        v.resize(count);
        if (count > 0)
            std::memcpy(v.data(), data, count * sizeof(wchar_t));
        return true;
    }
};

// Blob: unchanged when size and bytes are equal; otherwise a copy of the bytes.
template <>
struct GuiPinValue<MpBlob> {
    static constexpr int32_t datatype = kxmp::MP_DT_BLOB;
    static int32_t size(const MpBlob& v) { return v.getSize(); }
    static const void* data(const MpBlob& v) { return v.getData(); }
    static bool set(MpBlob& v, int32_t size, const void* data)
    {
        if (size < 0 || (size > 0 && data == nullptr))
            return false;
        if (v.compare(data, size))
            return false;
        v.setValueRaw(size, data);
        return true;
    }
};

template <class T>
class MpGuiPin : public MpGuiPinBase {
public:
    using Value = GuiPinValue<T>;

    MpGuiPin() : value_() {}

    bool set(int32_t, int32_t size, const void* data) override { return Value::set(value_, size, data); }
    int32_t getDatatype() const override { return Value::datatype; }
    int32_t rawSize() const override { return Value::size(value_); }
    const void* rawData() const override { return Value::data(value_); }

    const T& getValue() const { return value_; }
    operator const T&() const { return value_; }

    // The module assigns: a different value is stored and transmitted.
    MpGuiPin& operator=(const T& value)
    {
        if (!(value == value_)) {
            value_ = value;
            transmit();
        }
        return *this;
    }

protected:
    T value_;
};

// A wide-text pin that also speaks UTF-8.
class StringGuiPin : public MpGuiPin<std::wstring> {
public:
    using MpGuiPin<std::wstring>::operator=;
    StringGuiPin& operator=(const std::string& utf8);
    StringGuiPin& operator=(const char* utf8) { return *this = std::string(utf8 ? utf8 : ""); }
    operator std::string() const;
    std::string toUtf8() const { return *this; }
};
