#pragma once
// ug_vst_in ("VST Input"): the host's audio inputs and MIDI entering the patch. The audio
// master adds one "Audio" output plug per audio input of the patch (plug k + 1 carries host
// input channel k) and hands the host's channel pointers over at the start of every host
// block; "MIDI Out" is where the master delivers the host's MIDI.
//
// Channels the host does not have: a plug beyond the host's channel count reads the host's
// first channel; with no host channel at all (or a null channel pointer) the plug reads
// silence of the module's own. No null or foreign buffer is ever read.
//
// Positions: the buffers are indexed from the host block start, so a span at sample clock t
// reads host frame t - hostBlockStartClock (times the stride), however the master cuts the
// host block into spans.
//
// Threads: plugs are added on the building thread; Open on the building thread; the rest on
// the audio thread.
#include <cstdint>
#include <vector>

#include "engine/EngineIoModules.h"
#include "engine/ug_base.h"

namespace kx::parameters {

class ug_vst_in : public kx::engine::ug_base, public kx::engine::IVstInputModule {
public:
    static constexpr int kMidiPin = 0;
    static constexpr int kAudioPin = 1;

    ug_vst_in();
    static kx::engine::ug_base* CreateObject() { return new ug_vst_in; }
    kx::engine::ug_base* Create() override { return new ug_vst_in; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;

    // IVstInputModule.
    kx::engine::UPlug* addAudioPlug() override;
    kx::engine::UPlug* midiPlug() override { return plugAt(kMidiPin); }
    int audioPlugCount() const noexcept override;
    // Audio thread, once per host block. `stride` is the frame step in the host buffers
    // (values below 1 read as 1); `offset` is the first frame to use in every buffer.
    void setInputs(const float* const* inputs, int count, int stride, int offset, int64_t hostBlockStartClock) noexcept override;
    // Audio thread. The host flags input `input` silent (it then feeds zeros): the plug goes
    // static; otherwise streaming. Inputs outside the module's plugs are ignored.
    void setInputSilent(int input, bool silent) noexcept override;

    void subProcess(int bufferOffset, int sampleFrames) noexcept;

private:
    std::vector<const float*> hostInputs_;  // one per audio plug; null reads silence
    int stride_ = 1;
    int64_t hostBlockStart_ = 0;
    kx::engine::UPlug* midiOut_ = nullptr;
};

} // namespace kx::parameters
