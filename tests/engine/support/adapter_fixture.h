#pragma once
// Helpers for the SDK adapter tests: an audio master that also offers the module host
// services (a real queue towards the controller, a latency log, file names resolved in a
// resource folder), a reader of the frames in that queue, and recording plug-ins for each
// plug-in interface.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "engine/IModuleHostServices.h"
#include "engine/KxmpApi.h"
#include "foundation/interThreadQue.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_api.h"

namespace adapter_fixture {

struct Frame {
    int32_t handle;
    int32_t id;
    std::string payload;
};

class ServicedMaster : public fixture::FakeAudioMaster, public IModuleHostServices {
public:
    explicit ServicedMaster(int blockSize = 16, int queueBytes = 1 << 16);

    kx::foundation::IWriteableQue* MessageQueToGui() noexcept override { return &queue; }
    void SetModuleLatency(int32_t handle, int32_t samples) noexcept override { latencies.emplace_back(handle, samples); }
    // As the runtime resolves: a name without extension gets the asked one; a relative
    // name is joined to the resource folder.
    std::wstring ResolveFilename(const std::wstring& name, const std::wstring& extension) override;
    int latencyCompensationMax() override { return compensationMax; }

    // Every complete frame waiting in the queue, in order.
    std::vector<Frame> takeFrames();

    kx::foundation::interThreadQue queue;
    std::vector<std::pair<int32_t, int32_t>> latencies;
    std::wstring resourceFolder = L"/resources";
    int compensationMax = 2400;
};

// What a plug-in saw in one process call.
struct SeenEvent {
    int32_t timeDelta;
    int32_t type;
    int32_t pin;
    int32_t size;
    std::string bytes;
};
struct ProcessCall {
    int32_t frames;
    std::vector<SeenEvent> events;
};

// The record every recording plug-in keeps.
struct PluginLog {
    kxmp::IMpUnknown* host = nullptr;     // what setHost or open received
    int opens = 0;
    std::vector<std::pair<int32_t, float*>> buffers;  // setBuffer calls in order
    std::vector<ProcessCall> calls;
    std::vector<std::pair<int32_t, std::string>> guiMessages;
    // Runs inside each process call, after the events were recorded.
    std::function<void(int32_t frames)> duringProcess;
    bool quiet = false;  // records nothing (allocation checks)
};

SeenEvent seen(const kxmp::MpEvent& e);

// What both SDK plug-in interfaces share.
template <class Interface>
class Recording : public kxmp::MpRefCounted<Interface>, public PluginLog {
public:
    int32_t open() override
    {
        ++opens;
        return 0;
    }
    int32_t setBuffer(int32_t pin, float* buffer) override
    {
        buffers.emplace_back(pin, buffer);
        return 0;
    }
};

class RecordingPlugin2 final : public Recording<kxmp::IMpPlugin2> {
public:
    RecordingPlugin2();
    ~RecordingPlugin2() override;
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t setHost(kxmp::IMpUnknown* h) override;
    void process(int32_t frames, const kxmp::MpEvent* events) override;
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) override;

    // The plug-ins alive now, in the order they were made.
    static std::vector<RecordingPlugin2*>& live();
    kxmp::IMpHost* sdkHost();
};

class RecordingLegacyPlugin final : public Recording<kxmp::IMpPlugin> {
public:
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    void process(int32_t frames, kxmp::MpEvent* events) override;
    int32_t receiveMessageFromGui(int32_t id, int32_t size, void* data) override;
};

// The newer interface: events are kx::engine::api::Event records.
struct SeenRecord {
    int32_t timeDelta;
    int32_t type;
    int32_t pin;
    int32_t size;
    std::string bytes;  // the inline bytes, or the bytes the pointer names
};

class RecordingAudioPlugin final : public kxmp::MpRefCounted<kx::engine::api::IAudioPlugin> {
public:
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t open(kx::engine::api::IUnknown* h) override;
    int32_t setBuffer(int32_t pin, float* buffer) override;
    void process(int32_t frames, const kx::engine::api::Event* events) override;

    kx::engine::api::IUnknown* host = nullptr;
    std::vector<std::pair<int32_t, float*>> buffers;
    std::vector<std::vector<SeenRecord>> calls;
    std::function<void(int32_t frames)> duringProcess;
};

// Module XML of "Adapter Probe", whose side-0 factory makes a RecordingPlugin2. Plugs:
//   0 Gain (float in)  1 In (audio in)  2 Out (audio out)  3 MIDI (in)  4 Level (float out)
//   5 Text (text in)  6 MIDI Out
extern const char* const kProbeXml;
kxmp::IMpUnknown* makeRecordingPlugin2();

// A temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

} // namespace adapter_fixture
