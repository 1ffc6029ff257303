#pragma once
// ModuleBench: one module, built from the module registry by its id and run the way the
// engine runs it, with everything around it scripted. Any module works: a ug_ module, an
// SDK module (through the engine's adapter), a MIDI module.
//
// In:  pin values, audio (static or streaming), bare stream states and MIDI, each at a
//      sample time. Every input that the test does not set at time 0 gets its pin default
//      then (but MIDI and host-connected inputs); an input the test never sets is fed by a
//      stand-in of the engine's default setter, so it counts as unconnected.
// Out: every output's samples since time 0, the stream states and the values (and MIDI)
//      sent on each output with their times, the module's messages and latency reports,
//      and when it slept and woke. The master resolves file names in Options::resourceFolder.
//
//   using namespace kxtest;
//   ModuleBench bench(L"VCA", {.sampleRate = 48000.0f, .blockSize = 64});
//   bench.setVolts(L"Volume", 10.0);                // before open: from time 0
//   bench.streamAudio(L"Signal", [](int64_t t) { return t % 100 < 50 ? 0.5f : -0.5f; });
//   bench.open();
//   bench.run(256);                                 // internal blocks of 64
//   bench.setVolts(L"Volume", 0.0, 300);            // a static change at sample 300
//   bench.run(256, 33);                             // host blocks of 33: pieces of 33 and 31
//   const std::vector<float>& out = bench.output(L"Output");   // 512 samples, 1.0 = 10 V
//   bench.states(L"Output");                        // {time, state} as the next module sees them
//   bench.isAsleep();  bench.sleepLog();  bench.messages();
//
// Auto-duplicated pins (and other patch-file plug entries) come from Options::patchPlugs; the
// plugs they add follow the fixed ones and are named by index.
//
// Pins are named by index or by name; a name means the first input (for the input calls)
// or the first output (for the output calls) of that name. Times are absolute samples; an
// input change must not lie before now(). Values of audio pins are in signal units
// (1.0 = 10 V); setVolts takes volts. Inputs are delivered in the piece that holds their
// time, just before the module runs it, as an upstream module would send them.
//
// Test thread only. A module id that is not registered throws std::runtime_error.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/UPlug.h"

using namespace kx::engine;

namespace kx::engine {
class IDspPatchManager;
class ug_base;
}

namespace kxtest {

struct Pin {
    Pin(int pinIndex) : index(pinIndex) {}
    Pin(const wchar_t* pinName) : name(pinName) {}
    Pin(std::wstring pinName) : name(std::move(pinName)) {}
    int index = -1;
    std::wstring name;
};

struct StateSent {
    int64_t time;
    kx::engine::state_type state;  // STATE_STREAMING for a stream start, STATE_ONE_CHANGE for a stop
    bool operator==(const StateSent&) const = default;
};

struct ValueSent {
    int64_t time;
    bool isMidi;
    std::vector<uint8_t> bytes;
    float asFloat() const;
    int32_t asInt() const;
    double asDouble() const;
    std::wstring asText() const;
};

struct SleepChange {
    int64_t time;  // the module's clock at the change
    bool asleep;   // true: out of processing (asleep or voice-suspended); false: back in
    bool operator==(const SleepChange&) const = default;
};

// gtest prints these in failure messages.
inline std::ostream& operator<<(std::ostream& os, const StateSent& s)
{
    return os << "{" << s.time << ", " << (s.state == kx::engine::STATE_STREAMING ? "streaming" : "one change") << "}";
}
inline std::ostream& operator<<(std::ostream& os, const SleepChange& s)
{
    return os << "{" << s.time << ", " << (s.asleep ? "asleep" : "awake") << "}";
}

class ModuleBench {
public:
    struct Options {
        float sampleRate = 48000.0f;
        int blockSize = 64;  // the internal block
        int handle = 1;      // the module's number in the patch
        // Where relative file names resolve (the bundle's resource folder in the plug-in).
        std::wstring resourceFolder = {};
        // The entries of the module's "Plugs" element as a patch file gives them, e.g.
        // R"(<Plug AutoCopy="2"/><Plug AutoCopy="2"/>)" for two copies of an auto-duplicated
        // pin. When given, the module is set up from its patch element (its own Setup runs).
        std::string patchPlugs = {};
    };

    explicit ModuleBench(const std::wstring& moduleId);
    ModuleBench(const std::wstring& moduleId, Options options);
    ~ModuleBench();
    ModuleBench(const ModuleBench&) = delete;
    ModuleBench& operator=(const ModuleBench&) = delete;

    // --- Before open ---------------------------------------------------------------------
    // The output gets no listener: it counts as unconnected.
    void leaveUnconnected(Pin output);
    // What the module's container answers for its patch manager (null by default).
    void setPatchManager(IDspPatchManager* manager);

    // --- Inputs (time -1: now) -----------------------------------------------------------
    void setVolts(Pin input, double volts, int64_t time = -1);
    void setAudio(Pin input, float value, int64_t time = -1);
    // A streaming input from `time` on: signal(t) for each absolute sample t.
    void streamAudio(Pin input, std::function<float(int64_t)> signal, int64_t time = -1);
    // The samples from `time` on; after them the last one holds (still streaming).
    void streamAudio(Pin input, std::vector<float> samples, int64_t time = -1);
    // A bare stream state (start or stop) with the buffer left as it is.
    void sendState(Pin input, kx::engine::state_type state, int64_t time = -1);
    // A control value, converted to the pin's datatype (enum, int, bool, float, double, int64).
    void setValue(Pin input, double value, int64_t time = -1);
    void setText(Pin input, const std::wstring& text, int64_t time = -1);
    // A value as raw bytes, whatever the pin's datatype (blobs).
    void setBytes(Pin input, std::vector<uint8_t> bytes, int64_t time = -1);
    void sendMidi(Pin input, std::vector<uint8_t> bytes, int64_t time = -1);

    // --- Running -------------------------------------------------------------------------
    void open();
    // Renders `frames` samples in host blocks of `hostBlock` (0: the internal block size),
    // each cut at the internal block grid.
    void run(int frames, int hostBlock = 0);
    // The container suspends the module's voice / takes the voice into use again.
    void suspendVoice();
    void resumeVoice();
    int64_t now() const;

    // --- Results -------------------------------------------------------------------------
    const std::vector<float>& output(Pin output) const;
    std::vector<StateSent> states(Pin output) const;
    std::vector<ValueSent> values(Pin output) const;
    const std::vector<std::pair<std::wstring, int>>& messages() const;
    // Latencies the module reported (samples), in order.
    const std::vector<int32_t>& latencyReports() const;
    bool isAsleep() const;
    const std::vector<SleepChange>& sleepLog() const;
    // Calls of operator new made while the module processed (its open excluded), as the
    // audio thread would count them.
    size_t allocationsWhileProcessing() const;
    // The host controls the module's pins were bound to: {host control, plug index}.
    std::vector<std::pair<int, int>> hostControls() const;

    ug_base& module();
    kx::engine::UPlug& plug(Pin pin);
    int pinIndex(Pin pin, kx::engine::EDirection direction) const;
    float sampleRate() const;
    int blockSize() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kxtest
