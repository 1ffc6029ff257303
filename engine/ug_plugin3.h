#pragma once
// The engine side of modules written against the module SDK.
//
//   ug_sdk_adapter         what both adapter kinds share: an engine module (ug_base) that hands
//                          its pending events to a plug-in in place, gives it its audio buffers,
//                          and carries its outputs, streaming states, latency and sleep back
//                          into the engine.
//   ug_plugin3Base         adds the SDK host (IMpHost, IKxmpHost, IEmbeddedFileSupport): GUI
//                          messages both ways, pins and clones to iterate, shared memory, files.
//   ug_plugin3<P, E>       one per plug-in interface (IMpPlugin, IMpPlugin2): holds the plug-in.
//   ug_kxmp (ug_kxmp.h)    the same for api::IAudioPlugin.
//
// Events: a KestrixEvent carries an MpEvent block, so the events of a piece become the plug-in's
// event list by relinking and setting time deltas; the plug-in cuts the piece itself. Only the
// SDK's event types (100 to 104) reach a plug-in; the engine's own (voice messages, delayed
// calls) are handled by the engine when they are taken.
//
// Threads: construction, set-up, Open and cloning on the building thread; everything else on
// the audio thread. The host parts count no references: they live as long as the module.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ug_base.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_api.h"
#include "sdk/mp_ptr.h"

namespace kx::engine {

class CUGLookupList;
class IModuleHostServices;

class ug_sdk_adapter : public ug_base {
public:
    void DoProcess(int blockPosition, int sampleFrames) noexcept override;
    int Open() override;
    bool BypassPin(UPlug* in, UPlug* out) override;
    void OnBufferReassigned() override { lastBlockPosition_ = -1; }
    void BuildHelperModule() override;
    bool PPGetActiveFlag() override;
    // A new adapter with a new plug-in, from the module's description, set up as a clone.
    ug_base* Clone(CUGLookupList& list) override;

    // The block position at which the plug-in's buffers were last set; -1 forces a new set.
    int32_t lastBlockPosition() const noexcept { return lastBlockPosition_; }

protected:
    // Host operations shared by the adapters. Audio thread.
    // A value on an output plug at `blockPosition` within the current piece.
    int32_t transmitPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) noexcept;
    int32_t transmitStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) noexcept;
    int32_t reportLatency(int32_t samples) noexcept;
    int32_t goToSleep() noexcept;
    int32_t blockSize() const noexcept;
    float sampleRate() const noexcept;

    // File services (UTF-8). Any engine thread; they touch the disk.
    int32_t resolveUtf8(const char* name, kxmp::IString* out);
    int32_t openUtf8(const char* path, kxmp::IMpUnknown** out);

    // What differs per plug-in interface.
    virtual int32_t openPlugin() = 0;
    virtual void setPluginBuffer(int32_t pinIndex, float* buffer) noexcept = 0;
    // The events of the piece, chained through their MpEvent blocks (or null).
    virtual void processPlugin(int32_t sampleFrames, KestrixEvent* first) noexcept = 0;

    // A refusal reported to the controller once per module and kind; the texts are made
    // when the module opens, so the audio thread composes nothing.
    enum Fault : int { kOutputOnInput, kNegativeTime, kStreamingOnInput, kFaultCount };
    void reportOnce(Fault fault) noexcept;

private:
    // DoProcess for a piece with events: kept out of line so that the plain piece stays small.
    [[gnu::noinline]] void processPieceWithEvents(int blockPosition, int sampleFrames) noexcept;
    void giveBuffers(int blockPosition) noexcept;
    void makeFaultTexts();

    std::vector<UPlug*> audioPlugs_;  // the plugs that get buffers, listed at Open
    int32_t lastBlockPosition_ = 0;
    uint32_t reported_ = 0;
    std::array<std::wstring, kFaultCount> faultTexts_;
};

// Full path of a resolved name, or empty when refused: relative names may not climb out of
// the folder they are resolved in. Any engine thread.
std::wstring resolveModuleFilename(const ug_base& module, const std::wstring& name);

class ug_plugin3Base : public ug_sdk_adapter,
                       public kxmp::IMpHost,
                       public kxmp::IKxmpHost,
                       public kxmp::IEmbeddedFileSupport {
public:
    // The plug-in (not counted), or null.
    virtual kxmp::IMpUnknown* GetKxmpPlugin() noexcept = 0;

    // ug_base. Audio thread: GUI messages ("sdk") to this module and its clones.
    void OnUiNotify2(int id, kx::foundation::my_input_stream& stream) override;
    int Open() override;

    // IMpUnknown (all three host parts).
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // IMpHost and IKxmpHost.
    int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) override;
    int32_t sleep() override;
    int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) override;
    int32_t getBlockSize(int32_t& size) override;
    int32_t getSampleRate(float& rate) override;
    int32_t getHandle(int32_t& handle) override;
    int32_t getHostId(int32_t maxChars, wchar_t* id) override;
    int32_t getHostVersion(int32_t& version) override;
    int32_t reserved(int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t createPinIterator(kxmp::IMpPinIterator** out) override;
    int32_t isCloned(int32_t* result) override;
    int32_t createCloneIterator(void** out) override;
    int32_t allocateSharedMemory(const wchar_t* name, void** out, float sampleRate, int32_t size,
                                 int32_t& needsInitialise) override;
    int32_t resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* result) override;
    int32_t openProtectedFile(const wchar_t* name, kxmp::IProtectedFile** out) override;
    int32_t setLatency(int32_t samples) override { return reportLatency(samples); }
    int32_t getBlockSize() override { return blockSize(); }
    float getSampleRate() override { return sampleRate(); }
    int32_t getHandle() override { return Handle(); }

    // IEmbeddedFileSupport.
    int32_t resolveFilename(const char* name, kxmp::IString* result) override { return resolveUtf8(name, result); }
    int32_t openUri(const char* uri, kxmp::IMpUnknown** file) override { return openUtf8(uri, file); }

    static constexpr int32_t kHostVersion = 150000;

protected:
    virtual int32_t receiveFromGui(int32_t id, int32_t size, const void* data) noexcept = 0;

private:
    std::vector<char> messageBytes_;  // scratch for incoming GUI messages, sized at Open
};

template <class Plugin, class Event>
class ug_plugin3 final : public ug_plugin3Base {
public:
    ug_plugin3() = default;
    ~ug_plugin3() override = default;

    // Building thread. Takes a reference of its own; an earlier plug-in is released.
    void setPlugin(Plugin* plugin) noexcept { plugin_ = kxmp::MpPtr<Plugin>(plugin); }
    Plugin* plugin() const noexcept { return plugin_.get(); }

    ug_base* Create() override { return new ug_plugin3; }
    kxmp::IMpUnknown* GetKxmpPlugin() noexcept override { return plugin_.get(); }

protected:
    int32_t openPlugin() override { return plugin_ ? plugin_->open() : kxmp::MP_FAIL; }
    void setPluginBuffer(int32_t pinIndex, float* buffer) noexcept override
    {
        if (plugin_)
            plugin_->setBuffer(pinIndex, buffer);
    }
    void processPlugin(int32_t sampleFrames, KestrixEvent* first) noexcept override
    {
        if (plugin_)
            plugin_->process(sampleFrames, first ? static_cast<Event*>(&first->mp) : nullptr);
    }
    int32_t receiveFromGui(int32_t id, int32_t size, const void* data) noexcept override
    {
        // The older interface takes a mutable pointer; the bytes are ours to hand over.
        return plugin_ ? plugin_->receiveMessageFromGui(id, size, const_cast<void*>(data)) : kxmp::MP_FAIL;
    }

private:
    kxmp::MpPtr<Plugin> plugin_;
};

using ug_plugin3_legacy = ug_plugin3<kxmp::IMpPlugin, kxmp::MpEvent>;
using ug_plugin3_plugin2 = ug_plugin3<kxmp::IMpPlugin2, kxmp::MpEvent>;

// The host's list of a module's plugs (created with one reference).
class MpPinIterator final : public kxmp::MpRefCounted<kxmp::IMpPinIterator> {
public:
    explicit MpPinIterator(ug_base* module) noexcept : module_(module) {}

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, kxmp::MP_IID_PIN_ITERATOR);
    }

    int32_t getCount(int32_t& count) override;
    int32_t first() override;
    int32_t next() override;
    int32_t getPinId(int32_t& id) override;
    int32_t getPinDirection(int32_t& direction) override;
    int32_t getPinDatatype(int32_t& datatype) override;

private:
    ~MpPinIterator() override = default;
    UPlug* current() const noexcept;

    ug_base* module_;
    int32_t index_ = 0;
};

// Walks the plug-ins of a module's clone chain (created with one reference).
class Sdk3CloneIterator final : public kxmp::MpRefCounted<kxmp::IMpCloneIterator> {
public:
    explicit Sdk3CloneIterator(ug_base* chainStart) noexcept : chainStart_(chainStart), current_(chainStart) {}

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, kxmp::MP_IID_CLONE_ITERATOR);
    }

    int32_t first() override;
    // The current clone's plug-in (not counted), then moves on; -1 past the last clone.
    int32_t next(kxmp::IMpUnknown** plugin) override;

private:
    ~Sdk3CloneIterator() override = default;

    ug_base* chainStart_;
    ug_base* current_;
};

// Makes the process's SDK module adapters available to the module registry. Idempotent;
// the runtime calls it before its first build (EngineSdkModuleAdapters.cpp).
void installEngineSdkModuleAdapters();

} // namespace kx::engine
