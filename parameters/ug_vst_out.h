#pragma once
// ug_vst_out ("VST Output"): writes the patch's audio into the host's output buffers,
// fades the output out before a restart or shutdown, tells the host which outputs are
// silent, and collects the MIDI arriving on "MIDI In" in a MidiBuffer3 for the processor.
//
// Plug k + 1 writes host output channel k. Plugs beyond the host's channel count write the
// host's first channel after the lower-numbered plugs (so that channel carries the highest
// output); with no host channel at all (or a null channel pointer) a plug writes nowhere.
// Buffers are indexed from the host block start, as for ug_vst_in.
//
// The fade: after startFade(true) the gain falls linearly to 0 over 50 ms, the same gain
// sequence on every channel, and the master's onFadeOutComplete (IHostIoMaster) follows at
// the end of the span where it reached 0 and of every later span. The gain is computed from
// the count of samples since the fade began, so it reaches exactly 0 after the fade length.
//
// Silence flags: an output is reported silent from the first updateSilenceFlags call after
// the block in which its input became a static 0.0; streaming or any other static value is
// not silent.
//
// Threads: plugs are added on the building thread; Open on the building thread; the rest on
// the audio thread (noexcept, no allocation).
#include <cstdint>
#include <vector>

#include "engine/EngineIoModules.h"
#include "engine/IHostIo.h"
#include "engine/ug_midi_device.h"
#include "parameters/MidiBuffer3.h"

namespace kx::parameters {

class ug_vst_out : public kx::engine::ug_midi_device, public kx::engine::IVstOutputModule, public kx::engine::IHostMidiOutput {
public:
    static constexpr int kMidiPin = 0;
    static constexpr int kAudioPin = 1;
    static constexpr double kFadeSeconds = 0.05;

    ug_vst_out();
    static kx::engine::ug_base* CreateObject() { return new ug_vst_out; }
    kx::engine::ug_base* Create() override { return new ug_vst_out; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    void onSetPin(int64_t time, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;

    // IVstOutputModule.
    kx::engine::UPlug* addAudioPlug() override;
    kx::engine::UPlug* midiPlug() override { return plugAt(kMidiPin); }
    int audioPlugCount() const noexcept override;
    // Audio thread, once per host block. `stride` below 1 reads as 1.
    void setIoBuffers(float* const* outputs, int count, int stride, int64_t hostBlockStartClock) noexcept override;
    // Audio thread, after each block. Bit k: output first + k is silent. Outputs outside the
    // module's plugs are never reported silent; all bits are set when count <= 0. Only the
    // first 64 outputs of the range get a bit, but every one is marked as reported.
    uint64_t updateSilenceFlags(int first, int count) noexcept override;
    // max(0, cumulative delay compensation at the host output).
    int latencySamples() const noexcept override { return cumulativeLatency > 0 ? cumulativeLatency : 0; }
    // Audio thread. true: fade out over 50 ms; false: fade back in.
    void startFade(bool fadeOut) noexcept override;

    // The processor's MIDI for the host.
    MidiBuffer3& midiBuffer() noexcept { return midiBuffer_; }
    MidiBuffer3* midiOutputBuffer() noexcept override { return &midiBuffer_; }
    float gain() const noexcept { return gain_; }

    void subProcessModeCheck(int bufferOffset, int sampleFrames) noexcept;
    void subProcessCopy(int bufferOffset, int sampleFrames) noexcept;
    void subProcessFade(int bufferOffset, int sampleFrames) noexcept;

private:
    double fadeGainAt(int64_t samplesIntoFade) const noexcept;
    // write(hostOut, plugIn) for each plug with a host channel, both at the span's start;
    // plugIn is null for a plug without a buffer.
    template <class Write>
    void forEachHostOutput(int bufferOffset, Write&& write) noexcept;

    MidiBuffer3 midiBuffer_;
    std::vector<float*> hostOutputs_;  // one per audio plug; null writes nowhere
    std::vector<uint8_t> silent_;      // per audio plug: static at 0.0
    std::vector<uint8_t> changed_;     // per audio plug: state changed since last report
    int stride_ = 1;
    int64_t hostBlockStart_ = 0;
    kx::engine::IHostIoMaster* hostIoMaster_ = nullptr;  // the top master's fade report, found at Open

    float gain_ = 1.0f;
    float targetGain_ = 1.0f;
    double fadeStartGain_ = 1.0;
    double fadeDirection_ = 0.0;    // -1 fading out, +1 fading in
    double fadeLengthSamples_ = 1.0;
    int64_t fadePosition_ = 0;      // samples since startFade
};

} // namespace kx::parameters
