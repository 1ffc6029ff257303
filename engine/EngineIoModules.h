#pragma once
// What the audio master needs of the modules it inserts by id ("VST Input", "VST Output",
// "KX Patch Automator"). Those modules live above the engine and implement these
// interfaces; the master finds them through dynamic_cast after building them from the
// registry, so a registry without them builds a graph without host I/O or tempo.
#include <cstdint>

namespace kx::engine {

class UPlug;

// The host's transport record, in the field order and flag bits of the classic
// time-information record.
struct my_VstTimeInfo {
    static constexpr int32_t kTransportPlaying = 0x2;
    static constexpr int32_t kTransportCycleActive = 0x4;
    static constexpr int32_t kTempoValid = 0x400;
    static constexpr int32_t kCyclePosValid = 0x1000;
    static constexpr int32_t kTimeSigValid = 0x2000;

    int32_t flags = 0;
    double ppqPos = 0.0;  // song position in quarter notes
    double tempo = 120.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
};

class IPatchAutomator {
public:
    // Audio thread.
    virtual void UpdateTempo(const my_VstTimeInfo& timeInfo) noexcept = 0;
    // Build or audio thread: stores a host control's int32 value in the automator's patch
    // manager and notifies as from the GUI when it changed.
    virtual void SetHostControl(int32_t hostControl, int32_t value) noexcept = 0;

protected:
    ~IPatchAutomator() = default;
};

class IVstInputModule {
public:
    // Build thread: a new audio output plug for one host input channel (owned by the module).
    virtual UPlug* addAudioPlug() = 0;
    virtual UPlug* midiPlug() = 0;  // "MIDI Out"
    virtual int audioPlugCount() const noexcept = 0;
    // Audio thread, once per host block. Buffers are indexed from the host block start;
    // hostBlockStartClock is the engine time of sample 0.
    virtual void setInputs(const float* const* inputs, int count, int setting, int offset, int64_t hostBlockStartClock) noexcept = 0;
    virtual void setInputSilent(int input, bool silent) noexcept = 0;

protected:
    ~IVstInputModule() = default;
};

class IVstOutputModule {
public:
    virtual UPlug* addAudioPlug() = 0;
    virtual UPlug* midiPlug() = 0;  // "MIDI In"
    virtual int audioPlugCount() const noexcept = 0;
    virtual void setIoBuffers(float* const* outputs, int count, int setting, int64_t hostBlockStartClock) noexcept = 0;
    // Bit i set: output first + i is silent.
    virtual uint64_t updateSilenceFlags(int first, int count) noexcept = 0;
    // The cumulative delay compensation of the graph at the host output.
    virtual int latencySamples() const noexcept = 0;
    virtual void startFade(bool out) noexcept = 0;

protected:
    ~IVstOutputModule() = default;
};

} // namespace kx::engine
