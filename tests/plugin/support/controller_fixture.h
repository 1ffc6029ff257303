#pragma once
// A controller without a host format, over a fixture bundle in a temporary folder: the
// staging buffer and the queue from the processor are plain members, timers run on a
// manual loop, host-visible parameters record what they would tell the host.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/CModuleFactory.h"
#include "foundation/BundleInfo.h"
#include "foundation/StagingMemoryBuffer.h"
#include "foundation/interThreadQue.h"
#include "foundation/support/path_temp_folder.h"
#include "parameters/support/ParamTestStreams.h"
#include "os/ManualRunLoop.h"
#include "plugin/MpController.h"

using namespace kx::engine;

namespace ctltest {

using kx::plugin::MpController;
using kx::plugin::MpParameter_native;
using paramtest::bytesOf;
using paramtest::le32;
using paramtest::units;
// handle, id, payload length, payload.
std::string frame(int32_t handle, int32_t id, const std::string& payload);
// Splits a run of frames; a short tail is returned as a frame with id 0 and its bytes.
struct Frame {
    int32_t handle = 0;
    int32_t id = 0;
    std::string payload;
};
std::vector<Frame> splitFrames(const std::string& bytes);

// Wraps parameter elements into a whole "parameters.kx.xml".
std::string parameterFile(const std::string& parameterElements, const std::string& childControllers = "");
std::string factoryFile(const std::string& pluginAttributes = "");

// A bundle laid out as the plug-in ships: Synth.vst3/Contents/{x86_64-linux,Resources}.
struct FixtureBundle {
    explicit FixtureBundle(const std::optional<std::string>& parametersXml, const std::string& factoryXml = factoryFile());
    kx_test::TempFolder tmp;
    std::string library;
    std::unique_ptr<kx::foundation::BundleInfo> info;
};

struct ObserverCall {
    int32_t handle;
    int32_t field;
    int32_t voice;
    std::string bytes;
};

class RecordingObserver : public kxmp::IMpParameterObserver {
public:
    int32_t queryInterface(const kxmp::MpGuid&, void** out) override
    {
        if (out != nullptr)
            *out = nullptr;
        return kxmp::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override
    {
        calls.push_back({handle, field, voice, std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
        if (onCall)
            onCall(calls.back());
        return kxmp::MP_OK;
    }
    std::vector<ObserverCall> of(int32_t field) const;

    std::vector<ObserverCall> calls;
    std::function<void(const ObserverCall&)> onCall;
};

// A host-visible parameter that records what it would tell the host.
class RecordingNative : public MpParameter_native {
public:
    RecordingNative(MpController& controller, int32_t id, bool inverted) : MpParameter_native(controller, id), inverted(inverted) {}
    void updateProcessor(int32_t field, int32_t voice) override { updates.push_back({field, voice}); }
    std::vector<std::pair<int32_t, int32_t>> updates;
    bool inverted;
};

class TestController : public MpController {
public:
    TestController(const kx::foundation::BundleInfo& bundle, CModuleFactory& registry);
    ~TestController() override;

    kx::foundation::IWriteableQue* getQueueToDsp() override { return &toDsp; }
    kx::foundation::interThreadQue* getQueueFromDsp() override { return &fromDsp; }
    std::unique_ptr<MpParameter_native> makeNativeParameter(int32_t id, bool inverted) override
    {
        return std::make_unique<RecordingNative>(*this, id, inverted);
    }
    void OnLatencyChanged() override { ++latencyChanges; }
    void undoSnapshot(const std::string& description) override
    {
        snapshots.push_back(description);
        MpController::undoSnapshot(description);
    }
    void OnSetHostControl(int32_t hostControl, int32_t field, int32_t size, const void* data, int32_t voice) override
    {
        hostControlCalls.push_back({hostControl, field});
        MpController::OnSetHostControl(hostControl, field, size, data, voice);
    }

    // Pushes bytes as the processor's messages would arrive.
    void receive(const std::string& bytes);
    // The frames staged for the processor; empties the staging buffer.
    std::vector<Frame> takeToDsp();
    // Ticks the 35 ms timer n times.
    void tick(int n = 1) { loop.advance(int64_t{n} * kTimerPeriodMs); }
    RecordingNative* native(int32_t handle) { return dynamic_cast<RecordingNative*>(findParameter(handle)); }

    kx::os::ManualRunLoop loop;
    kx::foundation::StagingMemoryBuffer toDsp{1'000'000};
    kx::foundation::interThreadQue fromDsp{1 << 16};
    int latencyChanges = 0;
    std::vector<std::string> snapshots;
    std::vector<std::pair<int32_t, int32_t>> hostControlCalls;
};

} // namespace ctltest

namespace ctltest {

// A bundle, a registry of its own and an initialised controller.
struct ControllerRig {
    explicit ControllerRig(const std::string& parametersXml, const std::string& factoryXml = factoryFile())
        : bundle(parametersXml, factoryXml), controller(*bundle.info, registry)
    {
        controller.Initialize();
    }
    FixtureBundle bundle;
    CModuleFactory registry;
    TestController controller;
};

} // namespace ctltest
