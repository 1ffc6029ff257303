/*
 * Routes each incoming message by two facts, its own protocol and the chosen output mode. A
 * message already in the right protocol goes straight to the output pin; any other enters a
 * converter, whose results come back through send(). It works per message, with no audio
 * processing.
 */
#include "modules/MIDI2Converter.h"

#include "modules/ModuleRegistration.h"
#include "sdk/mp_registration.h"

namespace kx::modules {

namespace {
constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX MIDI2 Converter" name="MIDI2 Converter" category="MIDI">
    <Audio>
      <Pin id="0" name="MIDI In" datatype="midi"/>
      <Pin id="1" name="MIDI Out" datatype="midi" direction="out"/>
      <Pin id="2" name="Output Mode" datatype="enum" metadata="MIDI 1.0, MIDI 2.0"/>
    </Audio>
  </Plugin>
</PluginList>)";
} // namespace

// Both converters hold a callback capturing this, so they deliver into this object's output pin.
// The pins are initialised in the order of the XML ids 0 to 2.
MIDI2Converter::MIDI2Converter()
    : toMidi1_([this](kxmp::midi::message_view m, int32_t timestamp) { send(m, timestamp); }),
      toMidi2_([this](kxmp::midi::message_view m, int32_t timestamp) { send(m, timestamp); })
{
    initializePin(midiIn_);
    initializePin(midiOut_);
    initializePin(outputMode_);
}

int32_t MIDI2Converter::open()
{
    setSubProcess(&MpBase2::subProcessNothing);
    return MpBase2::open();
}

void MIDI2Converter::send(kxmp::midi::message_view m, int32_t timestamp) noexcept
{
    midiOut_.send(m.data(), static_cast<int32_t>(m.size()), timestamp);
}

void MIDI2Converter::onMidiMessage(int32_t /*pinId*/, const unsigned char* data, int32_t size) noexcept
{
    if (!data || size < 1)
        return;
    // A MIDI 1.0 status byte is 0x80 or more, so a note-on starting with 0x90 is not mistaken for
    // a packet.
    const bool isMidi2 = isMidi2Packet(data, size);
    // Any mode other than MIDI 2.0 gives MIDI 1.0.
    if (outputMode_.getValue() == kMidi2) {
        if (isMidi2)
            midiOut_.send(data, size);
        else
            toMidi2_.processMidi(data, size, -1);
    } else {
        if (isMidi2)
            toMidi1_.processMidi(data, size, -1);
        else
            midiOut_.send(data, size);
    }
}

namespace {
const bool registered = kxmp::Register<MIDI2Converter>::withXml(kXml);
}

KX_MODULE_LINK_KEEPER(MIDI2Converter)

} // namespace kx::modules
