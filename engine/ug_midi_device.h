#pragma once
// ug_midi_device: the base of the modules that take MIDI (the MIDI modules, the MIDI-CV
// redirect, and the engine's feedback delay, automators and host MIDI output). It adds the
// MIDI channel the module listens to, a channel filter in front of the module's MIDI hook,
// and sleep until MIDI arrives. A derived module that lists its own pins replaces the two
// pins listed here ("Channel", "MIDI In").
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::engine {

class ug_midi_device : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_midi_device; }
    ug_base* Create() override { return new ug_midi_device; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override;
    // Sleeps until events arrive, then opens as every module does.
    int Open() override;
    // MIDI events go through the channel filter to OnMidiData; others to the base.
    void HandleEvent(KestrixEvent* event) noexcept override;

    // Audio thread. One MIDI message as bytes; empty by default.
    virtual void OnMidiData(int /*size*/, unsigned char* /*bytes*/) noexcept {}

    // True when a message passes the channel setting: MIDI 1.0 channel messages (three
    // bytes or fewer, status below 0xF0) must be on the chosen channel; everything else,
    // MIDI 2.0 packets included, passes.
    bool passesChannel(const unsigned char* bytes, int size) const noexcept;

    // -1: every channel; 0 to 15: that channel only.
    int16_t midiChannel = -1;
};

// The channel list of MIDI pins: "All" is -1, the label "1" the channel nibble 0.
inline constexpr const wchar_t* kMidiChannelList = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

} // namespace kx::engine
