#pragma once
// ug_kxmp: runs a module of the newer published interface (api::IAudioPlugin) inside
// the engine. It shares the event hand-over, buffers, outputs, latency and sleep of the SDK
// adapter (ug_plugin3.h); the plug-in receives its host in open(), never earlier, and has no
// message road to or from a GUI.
//
// The events of a piece are given as api::Event records rewritten in place over their
// MpEvent blocks, and turned back after process so the engine frees them as its own.
//
// Threads: as ug_plugin3.
#include "engine/KxmpApi.h"
#include "engine/ug_plugin3.h"

namespace kx::engine {

class Module_Info;

class ug_kxmp final : public ug_sdk_adapter, public api::IAudioPluginHost, public api::IEmbeddedFileSupport {
public:
    // Takes a reference of its own to the plug-in.
    ug_kxmp(Module_Info* description, api::IAudioPlugin* plugin);
    ~ug_kxmp() override = default;

    // An adapter cannot exist without its plug-in: clones come from the description.
    ug_base* Create() override { return nullptr; }
    api::IAudioPlugin* plugin() const noexcept { return plugin_.get(); }

    // Interface base (both parts).
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // api::IAudioPluginHost.
    int32_t setPin(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override
    {
        return transmitPin(timestamp, pinId, size, data);
    }
    int32_t setPinStreaming(int32_t timestamp, int32_t pinId, bool isStreaming) override
    {
        return transmitStreaming(timestamp, pinId, isStreaming);
    }
    int32_t setLatency(int32_t samples) override { return reportLatency(samples); }
    int32_t sleep() override { return goToSleep(); }
    int32_t getBlockSize() override { return blockSize(); }
    float getSampleRate() override { return sampleRate(); }
    int32_t getHandle() override { return Handle(); }

    // api::IEmbeddedFileSupport.
    int32_t resolveFilename(const char* name, api::IString* result) override { return resolveUtf8(name, result); }
    int32_t openUri(const char* path, api::IUnknown** file) override { return openUtf8(path, file); }

protected:
    int32_t openPlugin() override;
    void setPluginBuffer(int32_t pinIndex, float* buffer) noexcept override;
    void processPlugin(int32_t sampleFrames, KestrixEvent* first) noexcept override;

private:
    kxmp::MpPtr<api::IAudioPlugin> plugin_;
};

} // namespace kx::engine
