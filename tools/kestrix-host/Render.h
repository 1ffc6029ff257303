#pragma once
// What the headless host renders: a schedule of host events and parameter changes at
// sample frames, played through a PluginInstance block by block into a WAVE buffer.
//
// Schedules come from a Standard MIDI File (MIDI messages turned into VST3 events the way a
// host does: notes and poly pressure as events, SysEx as data events, controllers, channel
// pressure and pitch bend as the parameters the controller maps them to), from notes given
// on the command line, or from the voice benchmark's fixed plan.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "PluginHost.h"
#include "WavFile.h"

namespace kx::host {

struct Scheduled {
    int64_t frame = 0;
    bool isParameter = false;
    Steinberg::Vst::Event event{};  // when not a parameter
    Steinberg::Vst::ParamID id = 0;
    double value = 0.0;
};

struct NoteSpec {
    int key = 60;
    double start = 0.0;   // seconds
    double length = 0.5;  // seconds
    float velocity = 0.8f;
    int channel = 0;
};

// "KEY:START:LENGTH[:VELOCITY[:CHANNEL]]" items separated by commas (seconds; velocity
// 0-1). False (and `error`) for anything malformed.
bool parseNotes(const std::string& text, std::vector<NoteSpec>& notes, std::string& error);
void scheduleNotes(const std::vector<NoteSpec>& notes, double sampleRate, std::vector<Scheduled>& out);

// MIDI 1.0 messages to host events. `mapping` (may be null) turns controllers, channel
// pressure (128) and pitch bend (129) into parameter ids; unmapped ones are dropped.
void scheduleMidi(const std::vector<TimedMidi>& midi, double sampleRate, Steinberg::Vst::IMidiMapping* mapping,
                  std::vector<Scheduled>& out);

// The voice benchmark at 48 kHz: voice i of n on key 36 + floor(61 i / n) (or `key` when
// above 0), channel i mod 16, first gate at 64 floor(1500 i / n), then every 96,000
// frames, each held 81,600 frames.
void scheduleVoiceBenchmark(int voices, int64_t totalFrames, int key, std::vector<Scheduled>& out);

struct RenderSettings {
    double sampleRate = 48000.0;
    int32_t block = 512;
    int64_t frames = 0;
    int channels = 2;  // written to the file (missing ones are silent)
};

// Renders the schedule (sorted here); progress(fraction) after each block when given.
// False when processing refused a block.
bool render(PluginInstance& instance, std::vector<Scheduled> schedule, const RenderSettings& settings, WavData& out,
            const std::function<void(double)>& progress, std::string& error);
// The same, each block's interleaved frames handed to `sink` (the pointer lives until it
// returns); a sink that answers false ends the render.
using FrameSink = std::function<bool(const float* frames, int32_t count)>;
bool render(PluginInstance& instance, std::vector<Scheduled> schedule, const RenderSettings& settings, const FrameSink& sink,
            const std::function<void(double)>& progress, std::string& error);

} // namespace kx::host
