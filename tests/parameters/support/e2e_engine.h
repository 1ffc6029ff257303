#pragma once
// End-to-end rig: the real runtime (KestrixRuntime and its audio master) with every real
// engine module, driven the way the plug-in processor drives it, plus two test modules:
// "KX Test Sine", a sine oscillator whose pitch pin is connected to the host control
// "Voice/Pitch" (1 volt per octave, 5 V = 440 Hz) and whose output is gated by "Voice/Gate"
// (amplitude 0.5 while open, a 10 ms linear release, then silence), and "KX Test Note Router", which hands
// the MIDI on its input to its patch manager for the voices of its container.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/KestrixRuntime.h"
#include "foundation/interThreadQue.h"

namespace e2e {

// Installs the engine modules and registers the test modules (once per process).
void registerTestModules();

// The text of a file in this suite's data folder; empty when missing.
std::string readData(const char* name);

// What the plug-in processor gives the runtime: the two 5 MiB queues and a resource reader
// serving one patch as "dsp.kx.xml".
class Processor : public IShellServices, public IProcessorMessageQues {
public:
    explicit Processor(std::string patchText);

    void initialize(int sampleRate, int maxBlock) { runtime.prepareToPlay(this, sampleRate, maxBlock, true); }
    // One host block; MIDI events (offset, bytes) go in before it. Outputs silence when no
    // master can be had.
    struct MidiEvent {
        int offset;
        std::vector<unsigned char> bytes;
    };
    void process(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                 const std::vector<MidiEvent>& midi = {});
    // Renders `frames` of output channel 0 in host blocks of `block` (no inputs).
    std::vector<float> render(int frames, int block, const std::vector<MidiEvent>& midi = {});

    // IShellServices
    void onQueDataAvailable() noexcept override {}
    void flushPendingParameterUpdates() override {}
    // IProcessorMessageQues
    IWriteableQue* MessageQueToGui() noexcept override { return &toController; }
    void Service() noexcept override {}
    interThreadQue* ControllerToProcessorQue() noexcept override { return &fromController; }

    std::string patch;
    interThreadQue toController{kQueueBytes};
    interThreadQue fromController{kQueueBytes};
    KestrixRuntime runtime;
};

// Frequency of a rendered tone from its rising zero crossings (linear interpolation between
// samples), over the span [from, to); 0 when fewer than two crossings.
double zeroCrossingHz(const std::vector<float>& samples, size_t from, size_t to, double sampleRate);

// Largest absolute sample over [from, to).
float peak(const std::vector<float>& samples, size_t from, size_t to);

} // namespace e2e
