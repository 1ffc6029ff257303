#pragma once
// ug_voice_monitor ("VoiceMonitor"): one per voice clone, fed by every audio output that
// leaves the voice. It only observes: once per internal block it tells the voice
// bookkeeping, through the container's parameter setter, whether the voice's outputs stream
// (event 13 on a change), asks for a done check when they have been static for two block
// ends (event 22), and reports their peak about every 10 ms (event 21). Every report is
// stamped with the start of the next internal block and carries the monitor's state in
// parm1 and its voice number in parm3.
//
// ug_voice_splitter ("VoiceSplitter"): copies its input to the one output that matches its
// voice number (voices 0 and 1 the first output); the other outputs are never written.
//
// Threads: Open on the building thread; everything else on the audio thread.
#include <cstdint>
#include <vector>

#include "parameters/ug_adder2.h"

namespace kx::parameters {

class ug_voice_monitor : public ug_adder2 {
public:
    static kx::engine::ug_base* CreateObject() { return new ug_voice_monitor; }
    kx::engine::ug_base* Create() override { return new ug_voice_monitor; }

    int Open() override;
    // Audio thread.
    void DoProcess(int bufferOffset, int sampleFrames) noexcept override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    void Resume() noexcept override;

    int32_t periodBlocks() const noexcept { return period_; }
    uint8_t state() const noexcept { return state_; }
    // The largest magnitude since the last peak report.
    float peak() const noexcept;

private:
    void onBlockEnd() noexcept;
    void report(int32_t type, int32_t parm2) noexcept;
    bool anyInputStreams() const noexcept;
    // Lists the buffers of the streaming inputs, so that the block's peak scan touches no plug.
    void listStreamingInputs() noexcept;

    kx::engine::ug_base* setter_ = nullptr;  // the container's parameter setter, receiver of the reports
    uint8_t state_ = kx::engine::STATE_STREAMING;
    uint8_t lastReported_ = kx::engine::STATE_ONE_CHANGE;  // differs from any state: the first block end reports
    int32_t silentBlocks_ = 0;
    int32_t peakCountdown_ = 1;
    alignas(16) float peakLanes_[4] = {};  // the peak so far, one per SSE lane; peak() folds them
    int32_t period_ = 1;  // blocks between peak reports, minus one
    int32_t blockSize_ = 0;  // the master's, taken at Open
    std::vector<const float*> streamingInputs_;  // sized at Open: one entry per plug
    int32_t streamingCount_ = 0;
};

class ug_voice_splitter : public kx::engine::ug_base {
public:
    ug_voice_splitter();
    static kx::engine::ug_base* CreateObject() { return new ug_voice_splitter; }
    kx::engine::ug_base* Create() override { return new ug_voice_splitter; }

    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;
    // Audio thread.
    void onSetPin(int64_t time, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;
    void processStreamingCopy(int bufferOffset, int sampleFrames) noexcept;
    void processStaticCopy(int bufferOffset, int sampleFrames) noexcept;

    // 1-based number of the output written, -2 when none.
    int32_t selectedOutputNumber() const noexcept { return selectedNumber_; }

private:
    void copySpan(int bufferOffset, int sampleFrames) noexcept;

    kx::engine::UPlug* selectedPlug_ = nullptr;
    int32_t selectedIndex_ = -1;
    int32_t selectedNumber_ = -2;
    int32_t outputCount_ = 0;
};

} // namespace kx::parameters
