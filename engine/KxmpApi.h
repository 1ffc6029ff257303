#pragma once
// The newer published module interfaces (kx::engine::api), as far as the module
// registry and the engine meet them: the factory that a module bundle may offer
// instead of MP_IID_FACTORY2, the DSP interface of the objects it makes, and the
// host those objects receive in open(). They share the reference-counting base
// and id layout of the module SDK; the host's slots are the SDK's own. The ids
// are a binary contract with module bundles: never change them.

#include "sdk/mp_api.h"

#include <cstdint>

namespace kx::engine::api {

using IUnknown = kxmp::IMpUnknown;
using Guid = kxmp::MpGuid;

// One event handed to IAudioPlugin::process (offsets fixed, see the asserts).
struct Event {
    const Event* next;
    int32_t timeDelta;   // samples from the start of the piece
    int32_t eventType;   // engine type - 100: 0 pin value, 1 streaming start, 2 stop, 3 MIDI, 4 graph start
    int32_t pinIndex;
    int32_t size;        // bytes of data
    union {
        char inlineData[8];  // the value itself when size <= 8
        const char* data;    // else a pointer to size bytes
    };
};
static_assert(offsetof(Event, timeDelta) == 8 && offsetof(Event, eventType) == 12);
static_assert(offsetof(Event, pinIndex) == 16 && offsetof(Event, size) == 20);
static_assert(offsetof(Event, inlineData) == 24 && sizeof(Event) == 32);

class IPluginFactory : public IUnknown {
public:
    static constexpr Guid guid = {0xBCA1F5FF, 0x2668, 0x4B0B, {0x85, 0x28, 0x2E, 0x24, 0xFF, 0xE9, 0x4D, 0x1C}};
    // Creates the object of `id` (UTF-8) for a side (0 DSP, 1 and 2 GUI, 4
    // controller) with one reference for the caller; 0 on success.
    virtual int32_t createInstance(const char* id, int32_t side, void** out) = 0;
protected:
    ~IPluginFactory() = default;
};

class IAudioPlugin : public IUnknown {
public:
    static constexpr Guid guid = {0x7E8E9C7D, 0x048B, 0x42E6, {0x9D, 0xA6, 0x97, 0xAC, 0xA9, 0xA2, 0x8F, 0xF3}};
    // The plug-in receives its host here, never earlier.
    virtual int32_t open(IUnknown* host) = 0;
    virtual int32_t setBuffer(int32_t pinId, float* buffer) = 0;
    virtual void process(int32_t count, const Event* events) = 0;
protected:
    ~IAudioPlugin() = default;
};

using IString = kxmp::IString;

// The host as an IAudioPlugin sees it: the module SDK's processor host, slot for
// slot, under an id of its own. setPin: a value on an output pin at a sample offset
// within the current piece; setPinStreaming: an audio output starts or stops changing
// there; sleep: suspend the module until an input changes. Each answers 0 or -1.
class IAudioPluginHost : public kxmp::IKxmpHost {
public:
    static constexpr Guid guid = {0x4DFC266B, 0x2D5C, 0x4192, {0xA2, 0xF2, 0x4A, 0xCA, 0x28, 0xB4, 0x9B, 0x88}};
protected:
    ~IAudioPluginHost() = default;
};

} // namespace kx::engine::api

namespace kx::engine::api {

// File names and files for plug-ins of the newer interface: the module SDK's
// kxmp::IEmbeddedFileSupport, answered under its id. resolveFilename gives the full
// path of a file name (name and path are the file system's bytes, UTF-8 or not): 0, or
// -1 when it cannot be resolved.
class IEmbeddedFileSupport : public kxmp::IEmbeddedFileSupport {
public:
    static constexpr Guid guid = kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT;
protected:
    ~IEmbeddedFileSupport() = default;
};

} // namespace kx::engine::api
