#pragma once
// Stand-ins for what the runtime needs from above the engine: "VST Input" and "VST Output"
// (copying between the host buffers and their plugs), a patch manager that keeps its preset
// text, and a small test processor that offers the runtime what the plug-in shell gives it:
// two real 5 MiB queues and a wake count.
#include <atomic>
#include <memory>
#include <string>

#include "engine/IDspPatchManager.h"
#include "engine/KestrixRuntime.h"
#include "foundation/interThreadQue.h"

namespace runtime_fixture {

// Registers the stand-ins under their engine ids (once per process): "VST Input",
// "VST Output", "IO Mod" (container I/O stub) and "Latent" (an audio delay that reports
// LatencyControl::next as its latency from the audio thread).
void registerIoStandIns();

struct LatencyControl {
    static std::atomic<int> next;
};

// The text of a file in the suite's data folder.
std::string readData(const char* name);

// While alive, containers with a "PatchManager" get a manager that stores its preset text.
class StatePatchManagerScope {
public:
    StatePatchManagerScope();
    ~StatePatchManagerScope();

private:
    kx::engine::PatchManagerFactory previous_;
};

class TestProcessor : public kx::engine::IShellServices, public kx::engine::IProcessorMessageQues {
public:
    // Patch text for "dsp.kx.xml" (may be empty: no file).
    explicit TestProcessor(std::string patch, int32_t latencyConstraint = 0);

    void initialize(int sampleRate = 44100, int maxBlock = 1024, bool realtime = true)
    {
        runtime.prepareToPlay(this, sampleRate, maxBlock, realtime);
    }
    // One host block: stereo in, stereo out.
    void process(int frames, const float* const* inputs, float* const* outputs, int channels);

    // IShellServices
    void onQueDataAvailable() noexcept override { wakes.fetch_add(1); }
    void flushPendingParameterUpdates() override {}
    // IProcessorMessageQues
    kx::foundation::IWriteableQue* MessageQueToGui() noexcept override { return &toController; }
    void Service() noexcept override
    {
        if (!toController.isEmpty())
            wakes.fetch_add(1);
    }
    kx::foundation::interThreadQue* ControllerToProcessorQue() noexcept override { return &fromController; }

    // Controller side: the ids of the frames waiting in the queue towards the controller.
    std::vector<std::pair<int32_t, int32_t>> drainToController();

    std::string patch;
    kx::foundation::interThreadQue toController{kQueueBytes};
    kx::foundation::interThreadQue fromController{kQueueBytes};
    kx::engine::KestrixRuntime runtime;
    std::atomic<int> wakes{0};
};

} // namespace runtime_fixture
