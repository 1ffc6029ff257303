#pragma once
// Latency adjusters: delay compensation inserts them where paths of different latency meet,
// so that everything arrives at a module aligned.
//
//   LatencyAdjust             "KX LatencyAdjust": an audio delay line of `latency` samples
//                             (an SDK module). Latency 0 passes the input straight through.
//   LatencyAdjustEventBased2  "KX LatencyAdjust-eventbased2": for every other datatype; it
//                             moves pin values and MIDI events later by its latency and hands
//                             them to each destination (events at time 0, the graph start,
//                             stay at 0). It lists no pins: the engine adds one input and one
//                             output of the connection's datatype.
//
// Threads: set-up and open on the building thread; processing on the audio thread.
#include <cstdint>
#include <vector>

#include "engine/DelayCompensation.h"
#include "engine/ug_base.h"
#include "sdk/MpPins.h"

namespace kx::parameters {

class LatencyAdjust : public MpBase2 {
public:
    LatencyAdjust();

    // Building thread, before open. Negative values mean none.
    void setLatencySamples(int32_t samples) noexcept { latency_ = samples > 0 ? samples : 0; }
    int32_t latencySamples() const noexcept { return latency_; }

    int32_t open() override;
    void onGraphStart() noexcept override;
    void onSetPins() noexcept override;

    void subProcessDelay(int32_t sampleFrames) noexcept;
    void subProcessPassThrough(int32_t sampleFrames) noexcept;

    // More than this many samples (about 6 minutes at 48 kHz) is no compensation a patch needs.
    static constexpr int32_t kMaxLatency = 1 << 24;

private:
    void chooseSubProcess() noexcept;

    AudioInPin input_;
    AudioOutPin output_;
    std::vector<float> line_;
    int32_t position_ = 0;
    int32_t latency_ = 0;
};

class LatencyAdjustEventBased2 : public kx::engine::ug_base, public kx::engine::IUgLatencyAdjuster {
public:
    LatencyAdjustEventBased2() = default;
    static kx::engine::ug_base* CreateObject() { return new LatencyAdjustEventBased2; }
    kx::engine::ug_base* Create() override { return new LatencyAdjustEventBased2; }

    // IUgLatencyAdjuster. Building thread.
    void setLatencySamples(int samples) override { setLatency(samples > 0 ? samples : 0); }
    void setDatatype(kx::foundation::EPlugDataType datatype) override { datatype_ = datatype; }
    kx::foundation::EPlugDataType datatype() const noexcept { return datatype_; }

    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& /*list*/) override {}

    // Audio thread: forwards every pending event, then sleeps.
    void DoProcess(int bufferOffset, int sampleFrames) noexcept override;

    static constexpr int kInputPlug = 0;
    static constexpr int kOutputPlug = 1;

private:
    void forward(kx::engine::KestrixEvent* event) noexcept;

    kx::foundation::EPlugDataType datatype_ = kx::foundation::DT_FLOAT;
};

} // namespace kx::parameters
