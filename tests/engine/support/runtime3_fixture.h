#pragma once
// Helpers for running SDK modules and MIDI through the real audio master behind the test
// processor: a MIDI recorder stand-in, an SDK voice probe that is its container's cloned note
// source, host blocks that carry MIDI, and the frames (with payloads) waiting towards the
// controller.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "support/adapter_fixture.h"

namespace runtime3 {

// "MIDI Recorder": one MIDI input (plug 0); keeps every MIDI event it handles.
struct MidiRecord {
    int64_t time;
    std::vector<uint8_t> bytes;
};
std::vector<MidiRecord>& midiRecords();

// "Voice Probe": an adapter_fixture::RecordingPlugin2 described as a cloned polyphonic note
// source, so that a polyphonic container holds one per voice. Plugs as kProbeXml's.
inline constexpr const wchar_t* kVoiceProbeId = L"Voice Probe";

// Registers both (and the I/O stand-ins) in the process registry, once.
void registerStandIns();

struct TimedMidi {
    int offset;  // within the host block
    std::vector<uint8_t> bytes;
};

// One host block as the plug-in shell runs it: MIDI first, then the controller's messages
// (the patch automator's job in a full engine), then the audio. False when no master runs.
bool processBlock(runtime_fixture::TestProcessor& p, int frames, const float* const* inputs, float* const* outputs,
                  int channels, const std::vector<TimedMidi>& midi = {});

// Controller side: every complete frame waiting towards the controller, in order.
std::vector<adapter_fixture::Frame> takeFrames(kx::foundation::interThreadQue& queue);

// Controller side: queues an "sdk" frame (message id, size, bytes) for a module handle.
bool pushSdkMessage(kx::foundation::interThreadQue& queue, int32_t handle, int32_t messageId, const std::string& bytes);

} // namespace runtime3
