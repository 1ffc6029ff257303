#pragma once
// The host side of the newer published module interface (kxmp::api, see KxmpApi.h): what an
// IAudioPlugin receives in open(), and the file interface it may ask that host for. Slot
// order and ids are a binary contract with module bundles: never change them.
#include <cstdint>

#include "engine/KxmpApi.h"

namespace kxmp::api {

using IString = kxmp::IString;

class IAudioPluginHost : public IUnknown {
public:
    static constexpr Guid guid = {0x4DFC266B, 0x2D5C, 0x4192, {0xA2, 0xF2, 0x4A, 0xCA, 0x28, 0xB4, 0x9B, 0x88}};
    // A value on an output pin at a sample offset within the current piece; 0 or -1.
    virtual int32_t setPin(int32_t timestamp, int32_t pinId, int32_t size, const void* data) = 0;
    // An audio output starts or stops changing at a sample offset; 0 or -1.
    virtual int32_t setPinStreaming(int32_t timestamp, int32_t pinId, bool isStreaming) = 0;
    // The module's latency in samples changed.
    virtual int32_t setLatency(int32_t samples) = 0;
    // The module asks to be suspended until an input changes.
    virtual int32_t sleep() = 0;
    virtual int32_t getBlockSize() = 0;
    virtual float getSampleRate() = 0;
    virtual int32_t getHandle() = 0;

protected:
    ~IAudioPluginHost() = default;
};

} // namespace kxmp::api

namespace kestrix {

// File names and files for modules of the newer interface; the same slots as the SDK's
// kxmp::IEmbeddedFileSupport, answered under its id.
class IEmbeddedFileSupport : public kxmp::api::IUnknown {
public:
    static constexpr kxmp::api::Guid guid = kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT;
    // The full path of a file name (name and path are the file system's bytes, UTF-8 or not);
    // 0, or -1 when it cannot be resolved.
    virtual int32_t resolveFilename(const char* name, kxmp::api::IString* result) = 0;
    // Opens a file by its full path; the file answers kxmp::MP_IID_PROTECTED_FILE2.
    virtual int32_t openUri(const char* path, kxmp::api::IUnknown** file) = 0;

protected:
    ~IEmbeddedFileSupport() = default;
};

} // namespace kestrix
