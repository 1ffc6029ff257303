#pragma once
// End-to-end rig: the real plug-in processor and runtime (KxProcessor, KestrixRuntime and
// its audio master) with every real engine module, plus two test modules:
// "KX Test Sine", a sine oscillator whose pitch pin is connected to the host control
// "Voice/Pitch" (1 volt per octave, 5 V = 440 Hz) and whose output is gated by "Voice/Gate"
// (amplitude 0.5 while open, a 10 ms linear release, then silence), and "KX Test Note Router", which hands
// the MIDI on its input to its patch manager for the voices of its container.
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/Measure.h"
#include "engine/KestrixRuntime.h"
#include "foundation/interThreadQue.h"
#include "plugin/KxProcessor.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

using namespace kx::engine;

namespace kx::engine {
class KxAudioMaster;
class ug_container;
}

namespace e2e {

// Installs the engine modules and registers the test modules (once per process).
void registerTestModules();

// The text of a file in this suite's data folder; empty when missing.
std::string readData(const char* name);

// The real plug-in processor (KxProcessor) serving one patch as "dsp.kx.xml", driven the way
// a host drives it: set up, initialised with a host application object, connected to a peer
// that collects what its communication thread sends, activated, and given blocks of buffers
// and note events.
class Processor {
public:
    explicit Processor(std::string patchText, int32_t latencyConstraint = 0);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Set-up, initialise, connect, activate.
    void initialize(int sampleRate, int maxBlock);
    // One host block; MIDI events (offset, MIDI 1.0 note-on or note-off bytes) become the
    // host's note events. Outputs silence when no master can be had.
    struct MidiEvent {
        int offset;
        std::vector<unsigned char> bytes;
    };
    void process(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                 const std::vector<MidiEvent>& midi = {});
    // Renders `frames` of output channel 0 in host blocks of `block` (no inputs).
    std::vector<float> render(int frames, int block, const std::vector<MidiEvent>& midi = {});
    // Waits until the communication thread has handed every frame published so far to
    // toController.
    void drainLink();

    std::string patch;
    Steinberg::IPtr<kx::plugin::KxProcessor> processor;
    kx::engine::KestrixRuntime& runtime;
    // The processor's queue from the controller: tests write it as the controller's messages
    // would (one writer).
    kx::foundation::interThreadQue& fromController;
    // What the processor sent the controller.
    kx::foundation::interThreadQue toController{kx::engine::IProcessorMessageQues::kQueueBytes};

private:
    class Peer;
    std::unique_ptr<Steinberg::Vst::HostApplication> host_;
    std::unique_ptr<Peer> peer_;
    bool initialised_ = false;
};

// Frequency of a rendered tone from its rising zero crossings (common/Measure.h).
using kxtest::zeroCrossingHz;

// Largest absolute sample over [from, to) (common/Measure.h).
using kxtest::peak;

// The text of a file; empty when missing.
std::string readFile(const std::string& path);

// Host note events for Processor::process and render: MIDI 1.0 note-on and note-off bytes.
Processor::MidiEvent noteOn(int at, int key, int velocity = 100, int channel = 0);
Processor::MidiEvent noteOff(int at, int key, int channel = 0);

// The patch's polyphonic container (the one whose voices are clones); null when none.
ug_container* polyphonicContainer(KxAudioMaster& master);
// Its voices that are not suspended (a voice woken for its periodic check counts).
int awakeVoices(ug_container& container);

} // namespace e2e
