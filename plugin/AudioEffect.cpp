/*
 * Keeps the bus layout and processing state of an audio effect and answers the host's set-up
 * calls. The add methods fill the base class's bus lists and, for audio, a parallel list of
 * channel counts that later limits what setBusArrangements accepts. The host arranges busses and
 * calls setupProcessing while the effect is inactive; setActive then locks both, and setProcessing
 * can start only after it. Deactivating ends processing and unlocks the set-up again.
 */
#include "plugin/AudioEffect.h"

#include <cmath>

#include "pluginterfaces/vst/vstspeaker.h"

namespace kx::plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

AudioEffect::AudioEffect()
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

// The list takes over the reference that new gives (false means no extra addRef), so the returned
// pointer is borrowed. The width is pushed in the same order as the bus, so both lists share an
// index.
AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arr)
{
    auto* bus = new AudioBus(name, kMain, BusInfo::kDefaultActive, arr);
    audioInputs.push_back(IPtr<Bus>(bus, false));
    inputWidths_.push_back(SpeakerArr::getChannelCount(arr));
    return bus;
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr)
{
    auto* bus = new AudioBus(name, kMain, BusInfo::kDefaultActive, arr);
    audioOutputs.push_back(IPtr<Bus>(bus, false));
    outputWidths_.push_back(SpeakerArr::getChannelCount(arr));
    return bus;
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels)
{
    auto* bus = new EventBus(name, kMain, BusInfo::kDefaultActive, channels);
    eventInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels)
{
    auto* bus = new EventBus(name, kMain, BusInfo::kDefaultActive, channels);
    eventOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

void AudioEffect::removeBusses()
{
    removeAllBusses();
    // Widths left behind would outnumber the busses added next, and fits would then refuse every
    // arrangement.
    inputWidths_.clear();
    outputWidths_.clear();
}

bool AudioEffect::fits(const BusList& busses, const std::vector<int32>& widths, const SpeakerArrangement* arrangements,
                       int32 count)
{
    if (count != static_cast<int32>(busses.size()) || count != static_cast<int32>(widths.size()))
        return false;
    if (count > 0 && !arrangements)
        return false;
    for (int32 i = 0; i < count; ++i) {
        const int32 channels = SpeakerArr::getChannelCount(arrangements[i]);
        // The limit is the width at creation, not the present arrangement: a bus made with 2
        // channels can go to 1 and back to 2, while 0 or 6 is refused.
        if (channels < 1 || channels > widths[static_cast<size_t>(i)])
            return false;
    }
    return true;
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                   int32 numOuts)
{
    // Inputs and outputs are both checked before either is changed, so a refusal leaves every bus
    // as it was.
    if (active_ || !fits(audioInputs, inputWidths_, inputs, numIns) || !fits(audioOutputs, outputWidths_, outputs, numOuts))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(audioInputs[static_cast<size_t>(i)].get())->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(audioOutputs[static_cast<size_t>(i)].get())->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    BusList* list = getBusList(kAudio, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    arr = static_cast<AudioBus*>(list->at(static_cast<size_t>(index)).get())->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    if (active_)
        return kResultFalse;
    const bool modeKnown = setup.processMode == kRealtime || setup.processMode == kPrefetch || setup.processMode == kOffline;
    // NaN would pass both range tests, since comparisons with it are false, so isfinite is needed.
    // A refused set-up leaves the earlier one in processSetup.
    if (!modeKnown || setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock < 1 ||
        !std::isfinite(setup.sampleRate) || setup.sampleRate < 1.0 || setup.sampleRate > 1.0e7)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool state)
{
    if (!active_ && state)
        return kResultFalse;
    processing_ = state != 0;
    return kResultOk;
}

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements()
{
    return kNeedProjectTimeMusic | kNeedBarPositionMusic | kNeedCycleMusic | kNeedTempo | kNeedTimeSignature |
           kNeedTransportState;
}

tresult PLUGIN_API AudioEffect::setActive(TBool state)
{
    active_ = state != 0;
    // Deactivation may come without a setProcessing(false) before it; isProcessing must not stay
    // true then.
    if (!active_)
        processing_ = false;
    return Component::setActive(state);
}

} // namespace kx::plugin
