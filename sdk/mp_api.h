#pragma once
// The module SDK's binary contract: interface ids, result codes, the event record and the
// DSP-side interfaces that modules and their hosts meet through.
//
// Map:
//   MpGuid, MP_IID_*       16-byte interface ids (stored little-endian in the first three fields).
//   IMpUnknown             queryInterface / addRef / release; every interface below derives from it
//                          except IoldSchoolInitialisation and IProtectedFile.
//   MpEvent                one event handed to a DSP module: a time-ordered singly linked list per
//                          process call; data inline (8 bytes) or in extraData.
//   IMpPlugin, IMpPlugin2  the DSP module as its host sees it.
//   IMpHost, IKxmpHost,
//   IEmbeddedFileSupport   the host as a DSP module sees it.
//   IString, MpString      caller-owned receiver for UTF-8 text returned by the other side.
//
// Slot order is the contract with modules in external bundles: never reorder, insert or remove
// a virtual function. Interfaces declare no virtual destructor (that would add slots under the
// Itanium ABI); their destructors are protected so nobody deletes through an interface.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kxmp {

struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16);
static_assert(offsetof(MpGuid, data2) == 4 && offsetof(MpGuid, data3) == 6 && offsetof(MpGuid, data4) == 8);

inline bool operator==(const MpGuid& a, const MpGuid& b) noexcept {
    return std::memcmp(&a, &b, sizeof(MpGuid)) == 0;
}

// Results of every SDK operation that returns a status.
inline constexpr int32_t MP_OK = 0;
inline constexpr int32_t MP_FAIL = -1;         // failure, or not handled
inline constexpr int32_t MP_NOSUPPORT = -2;    // interface not supported
inline constexpr int32_t MP_CANCEL = -3;       // a dialog closed with Cancel

// Interface ids. The values are part of the binary contract.
// Note the unknown interface's C000 sits in the third group, not the fourth.
inline constexpr MpGuid MP_IID_UNKNOWN = {0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr MpGuid MP_IID_PLUGIN = {0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
inline constexpr MpGuid MP_IID_PLUGIN2 = {0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}};
inline constexpr MpGuid MP_IID_LEGACY_INITIALIZATION = {0x0B471002, 0x5627, 0x4D46, {0x98, 0x4E, 0xC0, 0xDC, 0x79, 0xD0, 0xAD, 0x35}};
inline constexpr MpGuid MP_IID_HOST = {0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
inline constexpr MpGuid MP_IID_PROCESSOR_HOST = {0x87CCD426, 0x71D7, 0x414E, {0xA9, 0xA6, 0x5A, 0xDC, 0xA8, 0x1C, 0x74, 0x20}};
inline constexpr MpGuid MP_IID_HOST_EMBEDDED_FILE_SUPPORT = {0xB486F4DE, 0x9010, 0x4AA0, {0x9D, 0x0C, 0xDC, 0xD9, 0xF8, 0x87, 0x92, 0x57}};
inline constexpr MpGuid MP_IID_RETURNSTRING = {0xAB8FFB21, 0x44FF, 0x42B7, {0x88, 0x85, 0x29, 0x43, 0x13, 0x99, 0xE7, 0xE4}};
inline constexpr MpGuid MP_IID_PROTECTED_FILE2 = {0xCEA854B2, 0xE0B9, 0x4858, {0x92, 0x31, 0x77, 0xF2, 0x0E, 0xB0, 0x10, 0x20}};
inline constexpr MpGuid MP_IID_GUI_PLUGIN = {0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};
inline constexpr MpGuid MP_IID_GUI_PLUGIN2 = {0x9CD06775, 0xF5C2, 0x4321, {0x81, 0x2D, 0x09, 0x58, 0x15, 0x32, 0x94, 0xB8}};
inline constexpr MpGuid MP_IID_GUI_PLUGIN2B = {0x21B0EC11, 0x6B66, 0x4B72, {0x92, 0x8E, 0x77, 0xE9, 0x3A, 0x31, 0xA6, 0x28}};
inline constexpr MpGuid MP_IID_UI_HOST = {0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};
inline constexpr MpGuid MP_IID_UI_HOST2 = {0xDE009D92, 0xE281, 0x4F92, {0x99, 0x96, 0x20, 0x0F, 0x49, 0x69, 0x00, 0x28}};
inline constexpr MpGuid MP_IID_PARAMETER_OBSERVER = {0x38C033A3, 0xA64C, 0x42CA, {0xA3, 0x77, 0x14, 0xA5, 0x08, 0x16, 0xEE, 0x02}};
inline constexpr MpGuid MP_IID_CONTROLLER = {0x2FE42141, 0x0F86, 0x4582, {0xAC, 0x4F, 0x04, 0x38, 0x6B, 0xD7, 0x92, 0xDE}};
inline constexpr MpGuid MP_IID_FACTORY = {0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
inline constexpr MpGuid MP_IID_FACTORY2 = {0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};
inline constexpr MpGuid MP_IID_CLONE_ITERATOR = {0xD880BA72, 0x8C7E, 0x4D9E, {0x92, 0xBA, 0x64, 0x42, 0x31, 0xE3, 0x73, 0xC1}};
// Our own id for the host's pin iterator (no external module asks for it by id).
inline constexpr MpGuid MP_IID_PIN_ITERATOR = {0xC25C524E, 0xAADF, 0x4566, {0xA5, 0x59, 0x5F, 0x3A, 0xB1, 0x8C, 0x4C, 0xF7}};

} // namespace kxmp

namespace kxmp_gui {
inline constexpr kxmp::MpGuid KX_IID_GRAPHICS_HOST = {0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};
inline constexpr kxmp::MpGuid KX_IID_COMPLETION_CALLBACK = {0x709582BA, 0xAF65, 0x43E6, {0xA2, 0x4C, 0xAB, 0x05, 0xF8, 0xD6, 0x98, 0x0B}};
} // namespace kxmp_gui

namespace kxmp_gui_api {
inline constexpr kxmp::MpGuid KX_IID_GRAPHICS_MPGUI = {0x4540C6EE, 0x98AB, 0x4C79, {0xB8, 0x57, 0x66, 0xAE, 0x64, 0x24, 0x91, 0x25}};
inline constexpr kxmp::MpGuid KX_IID_GRAPHICS_MPGUI2 = {0x6AEF51B9, 0xC92A, 0x472B, {0xA5, 0x3E, 0x4A, 0x47, 0x6D, 0xF8, 0x5C, 0x85}};
inline constexpr kxmp::MpGuid KX_IID_GRAPHICS_MPGUI3 = {0xCE4448E5, 0x5DBC, 0x426A, {0xA9, 0x63, 0xE8, 0xCE, 0x0E, 0x2C, 0x25, 0x33}};
} // namespace kxmp_gui_api

// The editor's sub-view interface.
inline constexpr kxmp::MpGuid KX_IID_SUBVIEW = {0x4F6B4050, 0xF169, 0x401C, {0xAA, 0xEB, 0xD6, 0x05, 0x7E, 0xCD, 0xF5, 0x8E}};

namespace kxmp {

class IMpUnknown {
public:
    // Sets *out to null first; on success stores the interface with one added reference (0),
    // otherwise returns MP_NOSUPPORT.
    virtual int32_t queryInterface(const MpGuid& iid, void** out) = 0;
    virtual int32_t addRef() = 0;   // returns the new count
    virtual int32_t release() = 0;  // returns the new count; deletes the object at 0
protected:
    ~IMpUnknown() = default;
};

// Event types of MpEvent::eventType.
enum MpEventType : int32_t {
    EVENT_PIN_SET = 100,              // parm2 bytes of a control pin's new value
    EVENT_PIN_STREAMING_START = 101,  // an audio input changes from this offset on
    EVENT_PIN_STREAMING_STOP = 102,   // an audio input is constant from this offset on
    EVENT_MIDI = 103,                 // parm2 bytes of MIDI on a MIDI input
    EVENT_GRAPH_START = 104,          // once, at the first block after the graph was built
};

struct MpEvent {
    int32_t timeDelta;  // sample offset within the block
    int32_t eventType;  // MpEventType
    int32_t parm1;      // pin id (types 100 to 103)
    int32_t parm2;      // byte count of the data
    int32_t parm3;      // parm3 and parm4: eight bytes of inline data
    int32_t parm4;
    char* extraData;    // out-of-line data when not null
    MpEvent* next;      // null at the end of the list
};
static_assert(sizeof(MpEvent) == 40);
static_assert(offsetof(MpEvent, timeDelta) == 0);
static_assert(offsetof(MpEvent, eventType) == 4);
static_assert(offsetof(MpEvent, parm1) == 8);
static_assert(offsetof(MpEvent, parm2) == 12);
static_assert(offsetof(MpEvent, parm3) == 16);
static_assert(offsetof(MpEvent, parm4) == 20);
static_assert(offsetof(MpEvent, extraData) == 24);
static_assert(offsetof(MpEvent, next) == 32);

inline constexpr int32_t kMpEventInlineBytes = 8;

// The event's data bytes, or null when they cannot be read safely: a negative size, or more than
// the eight inline bytes claimed with no extra data. Any thread.
inline const void* eventData(const MpEvent& e) noexcept {
    if (e.parm2 < 0)
        return nullptr;
    if (e.extraData)
        return e.extraData;
    if (e.parm2 > kMpEventInlineBytes)
        return nullptr;
    return &e.parm3;
}

// Datatype codes that pins report through getDatatype.
enum MpPinDatatype : int32_t {
    MP_DT_TEXT = 1,   // UTF-32 wide string
    MP_DT_MIDI = 2,
    MP_DT_BOOL = 4,
    MP_DT_AUDIO = 5,
    MP_DT_FLOAT = 6,
    MP_DT_INT = 8,
    MP_DT_BLOB = 10,
};

class IProtectedFile;
class IMpPinIterator;
class IString;

class IMpPlugin : public IMpUnknown {
public:
    virtual int32_t open() = 0;
    virtual int32_t setBuffer(int32_t pinId, float* buffer) = 0;
    virtual void process(int32_t sampleFrames, MpEvent* events) = 0;
    virtual int32_t receiveMessageFromGui(int32_t id, int32_t size, void* data) = 0;
protected:
    ~IMpPlugin() = default;
};

class IMpPlugin2 : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t open() = 0;
    virtual int32_t setBuffer(int32_t pinId, float* buffer) = 0;
    virtual void process(int32_t sampleFrames, const MpEvent* events) = 0;
    virtual int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) = 0;
protected:
    ~IMpPlugin2() = default;
};

class IMpLegacyInitialization : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
protected:
    ~IMpLegacyInitialization() = default;
};

class IMpHost : public IMpUnknown {
public:
    virtual int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) = 0;
    virtual int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) = 0;
    virtual int32_t sleep() = 0;
    virtual int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) = 0;
    virtual int32_t getBlockSize(int32_t& size) = 0;
    virtual int32_t getSampleRate(float& rate) = 0;
    virtual int32_t getHandle(int32_t& handle) = 0;
    virtual int32_t getHostId(int32_t maxChars, wchar_t* id) = 0;
    virtual int32_t getHostVersion(int32_t& version) = 0;
    virtual int32_t reserved(int32_t, wchar_t*) = 0;  // modules of this system do not call it
    virtual int32_t createPinIterator(IMpPinIterator** out) = 0;
    virtual int32_t isCloned(int32_t* result) = 0;
    virtual int32_t createCloneIterator(void** out) = 0;
    virtual int32_t allocateSharedMemory(const wchar_t* name, void** out, float sampleRate, int32_t size,
                                         int32_t& needsInitialise) = 0;
    virtual int32_t resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* result) = 0;
    virtual int32_t openProtectedFile(const wchar_t* name, IProtectedFile** out) = 0;
protected:
    ~IMpHost() = default;
};

// Asked for under MP_IID_PROCESSOR_HOST.
class IKxmpHost : public IMpUnknown {
public:
    virtual int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) = 0;
    virtual int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) = 0;
    virtual int32_t setLatency(int32_t samples) = 0;
    virtual int32_t sleep() = 0;
    virtual int32_t getBlockSize() = 0;
    virtual float getSampleRate() = 0;
    virtual int32_t getHandle() = 0;
protected:
    ~IKxmpHost() = default;
};

class IEmbeddedFileSupport : public IMpUnknown {
public:
    virtual int32_t resolveFilename(const char* name, IString* result) = 0;
    // The file answers MP_IID_PROTECTED_FILE2.
    virtual int32_t openUri(const char* uri, IMpUnknown** file) = 0;
protected:
    ~IEmbeddedFileSupport() = default;
};

class IString : public IMpUnknown {
public:
    virtual int32_t setData(const char* data, int32_t size) = 0;
    virtual int32_t getSize() = 0;
    virtual const char* getData() = 0;
protected:
    ~IString() = default;
};

// Older file interface without the IMpUnknown base; close() ends its life.
class IProtectedFile {
public:
    virtual int32_t close() = 0;
    virtual int32_t getSize32(int32_t& size) = 0;
    virtual int32_t read(char* buffer, int32_t bytes) = 0;
protected:
    ~IProtectedFile() = default;
};

class IProtectedFile2 : public IMpUnknown {
public:
    virtual int32_t read(void* buffer, int64_t bytes, int64_t* bytesRead) = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    virtual int32_t seek(int64_t offset, int32_t origin, int64_t* newPosition) = 0;
    virtual int32_t getSize(int64_t* size) = 0;
protected:
    ~IProtectedFile2() = default;
};

class IMpParameterObserver : public IMpUnknown {
public:
    virtual int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) = 0;
protected:
    ~IMpParameterObserver() = default;
};

// The host's list of a module's pins (MP_IID_PIN_ITERATOR). first/next return MP_FAIL past the end.
class IMpPinIterator : public IMpUnknown {
public:
    virtual int32_t getCount(int32_t& count) = 0;
    virtual int32_t first() = 0;
    virtual int32_t next() = 0;
    virtual int32_t getPinId(int32_t& id) = 0;
    virtual int32_t getPinDirection(int32_t& direction) = 0;
    virtual int32_t getPinDatatype(int32_t& datatype) = 0;
protected:
    ~IMpPinIterator() = default;
};

// Walks the clones of a polyphonic module (MP_IID_CLONE_ITERATOR). next() stores the current
// clone's plugin (not addRef'd) and moves on; MP_FAIL at the end.
class IMpCloneIterator : public IMpUnknown {
public:
    virtual int32_t first() = 0;
    virtual int32_t next(IMpUnknown** plugin) = 0;
protected:
    ~IMpCloneIterator() = default;
};

// A module bundle's factory (MP_IID_FACTORY): creates a module object for a side
// (0 DSP, 1 and 2 GUI, 4 controller) with one reference for the caller.
class IMpModuleFactory : public IMpUnknown {
public:
    virtual int32_t createInstance(const wchar_t* id, int32_t side, IMpUnknown* host, void** out) = 0;
    virtual int32_t reservedFactorySlot(int32_t, IMpUnknown*) = 0;  // not used
protected:
    ~IMpModuleFactory() = default;
};

// MP_IID_FACTORY2: the same, plus creation without a host.
class IMpModuleFactory2 : public IMpModuleFactory {
public:
    virtual int32_t createInstance2(const wchar_t* id, int32_t side, void** out) = 0;
protected:
    ~IMpModuleFactory2() = default;
};

} // namespace kxmp

// Oldest initialisation form, without the IMpUnknown base; recognised by run-time type.
class IoldSchoolInitialisation {
public:
    virtual int32_t setHost(kxmp::IMpUnknown* host) = 0;
protected:
    ~IoldSchoolInitialisation() = default;
};

namespace kxmp_sdk {

// IString over a byte string, meant to live on the caller's stack: addRef and release answer 1
// and never delete it. The bytes are always followed by a terminating zero.
class MpString final : public kxmp::IString {
public:
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override {
        if (!out)
            return kxmp::MP_FAIL;
        *out = nullptr;
        if (iid == kxmp::MP_IID_RETURNSTRING || iid == kxmp::MP_IID_UNKNOWN) {
            *out = static_cast<kxmp::IString*>(this);
            return kxmp::MP_OK;
        }
        return kxmp::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // A null pointer with a positive size is taken as empty.
    int32_t setData(const char* data, int32_t size) override {
        if (size > 0 && data)
            text_.assign(data, static_cast<std::size_t>(size));
        else
            text_.clear();
        return kxmp::MP_OK;
    }
    int32_t getSize() override { return static_cast<int32_t>(text_.size()); }
    const char* getData() override { return text_.c_str(); }

    const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

} // namespace kxmp_sdk
