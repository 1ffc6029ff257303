#pragma once
// What the host I/O modules ("VST Input", "VST Output") need of the audio master beyond
// IKxAudioMaster. The top audio master implements it next to IKxAudioMaster; the modules
// find it with dynamic_cast on AudioMaster2(). A master without it gets no fade report (the
// output still fades and then stays silent).
//
// The buffer hand-over itself goes the other way: the master calls the modules through
// IVstInputModule / IVstOutputModule (engine/EngineIoModules.h); the patch's MIDI for the
// host is reached through IHostMidiOutput on the "VST Output" module.

namespace kx::parameters {
class MidiBuffer3;  // parameters/MidiBuffer3.h: the processor, which reads it, includes it
}

namespace kx::engine {

class IHostIoMaster {
public:
    // Audio thread. The host output's fade-out has reached silence. Called at the end of the
    // span in which the gain reached 0 and of every later span while it stays there, so a
    // master that restarts the engine sees it at the next block even if it missed one.
    virtual void onFadeOutComplete() noexcept = 0;

protected:
    ~IHostIoMaster() = default;
};

// "VST Output": the ring of MIDI that the patch sends to the host. The master finds it with
// dynamic_cast on the module and hands the ring to the processor (getMidiOutputBuffer),
// which reads it after every block on the audio thread.
class IHostMidiOutput {
public:
    // Any thread; the ring itself is audio-thread only. Lives as long as the module.
    virtual kx::parameters::MidiBuffer3* midiOutputBuffer() noexcept = 0;

protected:
    ~IHostMidiOutput() = default;
};

} // namespace kx::engine
