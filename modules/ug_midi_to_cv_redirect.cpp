#include "modules/ug_midi_to_cv_redirect.h"

#include <algorithm>

#include "engine/ug_container.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr int kChannelPin = 1;

constexpr const char* kRedirectXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX MIDICVRedirect" name="MIDI-CV Redirect" category="Debug">
    <Audio>
      <Pin id="0" name="MIDI In" datatype="midi"/>
      <Pin id="1" name="Channel" datatype="enum" default="-1" ignorePatchChange="true"
           metadata="All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"/>
      <Pin id="2" name="MIDI Out" datatype="midi" direction="out" private="true"/>
    </Audio>
  </Plugin>
</PluginList>)";

} // namespace

int ug_midi_to_cv_redirect::Open()
{
    // The channel filter of the MIDI device applies to the redirected MIDI.
    if (UPlug* channel = plugAt(kChannelPin); channel && channel->datatype == DT_ENUM)
        channel->ioVariable = &midiChannel;
    auto* container = dynamic_cast<ug_container*>(ParentContainer());
    manager_ = get_patch_manager();
    voiceState_.setContainer(container, manager_);
    if (container && container->has_own_patch_manager() && manager_)
        manager_->setMidiCvVoiceControl();
    return ug_midi_device::Open();
}

void ug_midi_to_cv_redirect::onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept
{
    // A patch may hold any number: outside -1..15 no channel message could ever pass.
    if (plug && plug->pinIndex == kChannelPin)
        midiChannel = static_cast<int16_t>(std::clamp<int>(midiChannel, -1, 15));
}

void ug_midi_to_cv_redirect::OnMidiData(int size, unsigned char* bytes) noexcept
{
    if (manager_)
        manager_->OnMidi(&voiceState_, sampleClock, bytes, size, true);
}

bool ug_midi_to_cv_redirect::takesMidi(int pinIndex, const void* data, int size) noexcept
{
    // The per-note resets before each note reach no parameter in most patches.
    return pinIndex != 0 || !manager_ || !mayBeUnreadMidi(data, size, true) ||
           manager_->readsMidi(&voiceState_, static_cast<const uint8_t*>(data), size, true);
}

namespace {
const bool registered = internalSdk::Register<ug_midi_to_cv_redirect>::withXml(kRedirectXml);
}

KX_MODULE_LINK_KEEPER(ug_midi_to_cv_redirect)

} // namespace kx::modules
