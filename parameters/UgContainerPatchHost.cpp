/*
 * Carries a patch manager's requests over to the engine: its container, that container's modules
 * and the audio master. Missing objects are tolerated, so a request without a target does nothing
 * or returns a neutral value. Services are searched for along the chain of audio masters and
 * cached until the container's master changes; where both kinds exist, IPatchManagerServices is
 * asked before IMasterServices. Times given to transmit and timeOnClockOf are on the clock of this
 * host's container and are converted for containers that run on another.
 */
#include "parameters/UgContainerPatchHost.h"

#include "engine/IKxAudioMaster.h"
#include "engine/IMasterServices.h"
#include "engine/IUgParameterSetter.h"
#include "engine/UPlug.h"
#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "foundation/BundleInfo.h"
#include "parameters/dsp_patch_parameter_base.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

IKxAudioMaster* UgContainerPatchHost::master() const noexcept { return container_ != nullptr ? container_->audioMaster : nullptr; }

void UgContainerPatchHost::findServices() const noexcept
{
    IKxAudioMaster* top = master();
    // A search that found nothing is cached as well: the null results stay until the container has
    // a different master.
    if (top == servicesOf_) return;
    servicesOf_ = top;
    // Both must be cleared first, because the loops below run only while their pointer is null and
    // an old result would end them at once.
    services_ = nullptr;
    engineServices_ = nullptr;
    // An oversampler's master passes the whole engine's services on from its outer master.
    for (IKxAudioMaster* m = top; m != nullptr && services_ == nullptr; m = m->OuterMaster())
        services_ = dynamic_cast<IPatchManagerServices*>(m);
    for (IKxAudioMaster* m = top; m != nullptr && engineServices_ == nullptr; m = m->OuterMaster())
        engineServices_ = dynamic_cast<IMasterServices*>(m);
}

IPatchManagerServices* UgContainerPatchHost::services() const noexcept
{
    findServices();
    return services_;
}

IMasterServices* UgContainerPatchHost::engineServices() const noexcept
{
    findServices();
    return engineServices_;
}

IUgMidiAutomationOutput* UgContainerPatchHost::midiAutomationOutput() const noexcept
{
    ug_base* module = container_ != nullptr ? container_->midiAutomatorOutput() : nullptr;
    // The cast is repeated only when the container names a different module. A null module casts
    // to null, so a removed output also clears output_.
    if (module != outputModule_) {
        outputModule_ = module;
        output_ = dynamic_cast<IUgMidiAutomationOutput*>(module);
    }
    return output_;
}

int32_t UgContainerPatchHost::handleOf(const ug_container* container) const noexcept
{
    return container != nullptr ? container->Handle() : -1;
}

void UgContainerPatchHost::registerMessageTarget(dsp_msg_target& target, int32_t handle)
{
    if (IKxAudioMaster* m = master()) m->RegisterDspMsgHandle(&target, handle);
}

ug_container* UgContainerPatchHost::containerOfPlug(const UPlug* plug) { return plug != nullptr ? containerOf(plug->owner) : nullptr; }

ug_container* UgContainerPatchHost::voiceControlContainerOf(ug_container* container)
{
    return container != nullptr ? container->getVoiceControlContainer() : nullptr;
}

void UgContainerPatchHost::connectThroughSetter(ug_container* container, dsp_patch_parameter_base& parameter, UPlug* plug)
{
    if (container == nullptr) return;
    // The cast gives null both for a missing setter and for one without this interface; the plug
    // then stays unconnected.
    if (auto* setter = dynamic_cast<IUgHostParameterSetter*>(container->GetParameterSetter()))
        setter->ConnectHostParameter(&parameter, plug);
}

bool UgContainerPatchHost::passHostControlToParent(HostControls hostControl, UPlug* plug)
{
    ug_container* parent = container_ != nullptr ? container_->parentContainer() : nullptr;
    // False tells the caller that this is the outermost container and that nothing has been
    // connected.
    if (parent == nullptr) return false;
    parent->ConnectHostControl(hostControl, plug);
    return true;
}

int32_t UgContainerPatchHost::pluginId()
{
    // Falls back in order: the runtime's services, the engine's services, the bundle's own data,
    // and -1 when none of them is there.
    if (IPatchManagerServices* s = services()) return s->pluginId();
    if (IMasterServices* s = engineServices()) return s->pluginId();
    const BundleInfo* bundle = BundleInfo::instance();
    return bundle != nullptr ? bundle->getPluginId() : -1;
}

bool UgContainerPatchHost::isPolyphonic(const ug_container* container) noexcept
{
    return container != nullptr && container->isPolyphonic();
}

int64_t UgContainerPatchHost::timeOnClockOf(ug_container* container, int64_t time) noexcept
{
    // container_ is passed as the clock that the time is given on; without a target container the
    // time comes back unchanged.
    return container != nullptr ? container->CalculateOversampledTimestamp(container_, time) : time;
}

int64_t UgContainerPatchHost::nextBlockStart() noexcept
{
    IKxAudioMaster* m = master();
    // Without a master there is no clock to ask, and 0 is returned.
    return m != nullptr ? m->NextGlobalStartClock() : 0;
}

void UgContainerPatchHost::noteOn(ug_container* voices, int64_t time, int32_t key) noexcept
{
    // The time is handed on unconverted here and in noteOff and killVoice, unlike in transmit;
    // timeOnClockOf is the call that converts it.
    if (voices != nullptr) voices->VoiceAllocationNoteOn(time, key, -1);
}

void UgContainerPatchHost::noteOff(ug_container* voices, int64_t time, int32_t key) noexcept
{
    if (voices != nullptr) voices->VoiceAllocationNoteOff(time, key);
}

void UgContainerPatchHost::killVoice(ug_container* voices, int64_t time, int32_t key) noexcept
{
    if (voices != nullptr) voices->killVoice(time, key);
}

void UgContainerPatchHost::setHoldPedal(ug_container* voices, bool down) noexcept
{
    // Only sets the flag on the container; no time goes with it, so it holds from this moment and
    // not from a later timestamp.
    if (voices != nullptr) voices->holdPedalDown = down;
}

Voice* UgContainerPatchHost::voiceForKey(ug_container* voices, int32_t key) noexcept
{
    return voices != nullptr ? voices->GetVoice(key) : nullptr;
}

void UgContainerPatchHost::voiceControlChanged(ug_container* voices, int32_t hostControl, RawView value) noexcept
{
    // Takes the data before the size, the reverse of the Transmit calls below.
    if (voices != nullptr) voices->OnVoiceControlChanged(hostControl, value.data, value.size);
}

void UgContainerPatchHost::transmit(UPlug* plug, int64_t time, const Voice* voice, RawView value, bool initial) noexcept
{
    if (plug == nullptr) return;
    // The time is converted first and the block delay added to the result, because BlockSize is
    // asked of the master of the plug's own module: a converted time of 2000 with blocks of 64
    // goes out at 2064. An initial value would go out at 2000.
    ug_container* home = containerOf(plug->owner);
    // A module of this container runs on its clock: no conversion to look up.
    int64_t t = home != nullptr && home != container_ ? home->CalculateOversampledTimestamp(container_, time) : time;
    // A plug moved to the secondary setter feeds modules upstream of the patch automator:
    // its values run one block late (on the clock of the plug's module), initial ones aside.
    if (!initial && (plug->flags & plugflag::kSetter) && plug->owner->audioMaster != nullptr)
        t += plug->owner->audioMaster->BlockSize();
    // A voice sends the value to that voice number alone; null takes the plain Transmit, which
    // names no voice.
    if (voice != nullptr)
        plug->TransmitPolyphonic(t, voice->voiceNumber, value.size, value.data);
    else
        plug->Transmit(t, value.size, value.data);
}

void UgContainerPatchHost::startTempoTransmission() noexcept
{
    // Does nothing when the patch automator is missing or is not a tempo source.
    if (auto* tempo = dynamic_cast<IUgTempoSource*>(container_ != nullptr ? container_->patchAutomator() : nullptr)) tempo->transmitTempo();
}

void UgContainerPatchHost::sendInitialProgramChange() noexcept
{
    if (container_ == nullptr) return;
    // The MIDI output is optional; the container sends its own program change below in either
    // case.
    if (IUgMidiAutomationOutput* output = midiAutomationOutput()) output->sendProgramChange(0);
    container_->SendProgChange(container_, 0);
}

void UgContainerPatchHost::setAutomatorMidiChannel(int32_t channel) noexcept
{
    if (container_ == nullptr) return;
    // Either module may be null or lack the interface; the cast then gives null and that one is
    // skipped, while the other still gets the channel.
    for (ug_base* m : {container_->patchAutomator(), container_->midiAutomatorOutput()})
        if (auto* target = dynamic_cast<IUgMidiChannelTarget*>(m)) target->setMidiChannel(channel);
}

void UgContainerPatchHost::sendMidiAutomation(float normalised, int32_t key, int32_t automationId, const std::wstring& sysexTemplate,
                                              bool flag, int32_t& lastMidiValue) noexcept
{
    if (container_ == nullptr) return;
    // lastMidiValue belongs to the caller and is passed on by reference; without an output it
    // keeps its value.
    if (IUgMidiAutomationOutput* output = midiAutomationOutput())
        output->SendAutomation2(normalised, key, automationId, sysexTemplate, flag, lastMidiValue);
}

void UgContainerPatchHost::setMpeMode(int32_t mode) noexcept
{
    if (IKxAudioMaster* m = master()) m->setMpeMode(mode);
}

void UgContainerPatchHost::requestRebuild() noexcept
{
    // Only one of the two is asked, so a master chain that offers both does not get two restart
    // requests.
    if (IPatchManagerServices* s = services())
        s->requestAsyncRestart();
    else if (IMasterServices* e = engineServices())
        e->requestAsyncRestart();
}

void UgContainerPatchHost::requestQue(dsp_patch_parameter_base& parameter, bool sdk2BackwardCompatibility) noexcept
{
    // Without either service the request is dropped, and the caller is not told.
    if (IPatchManagerServices* s = services())
        s->requestQue(parameter, sdk2BackwardCompatibility);
    else if (IMasterServices* e = engineServices())
        e->requestQue(&parameter);  // the engine's pacing ignores the legacy flag
}

IWriteableQue* UgContainerPatchHost::queueToController() noexcept
{
    if (IPatchManagerServices* s = services()) return s->queueToController();
    IMasterServices* e = engineServices();
    // Null when neither service exists, so callers have to test the queue before writing to it.
    return e != nullptr ? e->queueToController() : nullptr;
}

int32_t UgContainerPatchHost::largestPayload() noexcept
{
    if (IPatchManagerServices* s = services()) return s->largestQueuePayload();
    IMasterServices* e = engineServices();
    // 0 goes with the null queue above: without services there is no room for any payload.
    return e != nullptr ? e->largestQueuePayload() : 0;
}

} // namespace kx::parameters
