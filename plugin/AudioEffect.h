#pragma once
// AudioEffect: the audio-processor half of a VST3 component, on the SDK's Component (busses,
// controller class id, host context, peer connection). Keeps the host's process set-up,
// answers the IAudioProcessor calls that need no DSP, and asks the host for the transport
// information the engine's automators use (IProcessContextRequirements).
//
// Threads: everything but process() on the host's UI thread; process() on its audio thread.
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstcomponent.h"

namespace kx::plugin {

class AudioEffect : public Steinberg::Vst::Component,
                    public Steinberg::Vst::IAudioProcessor,
                    public Steinberg::Vst::IProcessContextRequirements {
public:
    AudioEffect();

    // --- IAudioProcessor ----------------------------------------------------------------
    // Accepts the same number of busses as there are, each with 1 up to the channels the
    // bus was made with (a host may narrow a stereo bus to mono, never widen it).
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) SMTG_OVERRIDE;
    // 32-bit samples only.
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE { return 0; }
    // Refuses a set-up it cannot run (rate not positive and finite, no samples per block,
    // 64-bit samples, an unknown mode) and, while active, any change.
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE { return 0; }

    // --- IProcessContextRequirements ----------------------------------------------------
    // Tempo, time signature, project and bar position, cycle and transport.
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;

    OBJ_METHODS(AudioEffect, Component)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Vst::IAudioProcessor)
        DEF_INTERFACE(Steinberg::Vst::IProcessContextRequirements)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    Steinberg::Vst::AudioBus* addAudioInput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr);
    Steinberg::Vst::AudioBus* addAudioOutput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr);
    Steinberg::Vst::EventBus* addEventInput(const Steinberg::Vst::TChar* name, Steinberg::int32 channels);
    Steinberg::Vst::EventBus* addEventOutput(const Steinberg::Vst::TChar* name, Steinberg::int32 channels);
    // Removes every bus and forgets their widths.
    void removeBusses();

    bool isActive() const noexcept { return active_; }
    bool isProcessing() const noexcept { return processing_; }

    // Before any setupProcessing: 44.1 kHz, 1,024 samples, realtime, 32-bit.
    Steinberg::Vst::ProcessSetup processSetup;

private:
    static bool fits(const Steinberg::Vst::BusList& busses, const std::vector<Steinberg::int32>& widths,
                     const Steinberg::Vst::SpeakerArrangement* arrangements, Steinberg::int32 count);

    std::vector<Steinberg::int32> inputWidths_;
    std::vector<Steinberg::int32> outputWidths_;
    bool active_ = false;
    bool processing_ = false;
};

} // namespace kx::plugin
