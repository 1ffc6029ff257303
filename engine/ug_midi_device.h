#pragma once
// ug_midi_device: the base of the modules that take MIDI (the audio feedback delay, the
// patch automator, the MIDI automators, the host MIDI output). It adds the MIDI channel the
// module listens to and a hook for raw MIDI bytes; a module that needs neither leaves them be.
#include <cstdint>

#include "engine/ug_base.h"

class ug_midi_device : public ug_base {
public:
    // Audio thread. One MIDI message as bytes; empty by default.
    virtual void OnMidiData(int /*size*/, unsigned char* /*bytes*/) noexcept {}

    // -1: every channel; 0 to 15: that channel only.
    int16_t midiChannel = -1;
};
