#pragma once
// The two modules an oversampler places inside the container it oversamples.
//
//   outer graph ──> oversampler mirror plug ──(events relayed, audio by buffer)──>
//   ug_oversampler_in proxy plug (outputs, inner rate) ──> inner modules ──>
//   ug_oversampler_out proxy plug (inputs, inner rate) ──> oversampler mirror plug ──> outer graph
//
// The input stage raises each audio input L times with the 16-tap polyphase interpolator
// (13 outer samples of delay) and passes control events in, 13 L inner samples late so
// they stay aligned with the audio. The output stage low-pass filters each audio output
// at the inner rate (elliptic IIR or windowed-sinc FIR) and keeps one sample in L; control
// events leave through the oversampler's clock mapping, delayed by the stage's latency.
//
// Per plug each stage tracks the streaming state: 0 streaming, 1 settling after the
// signal went static, 2 holding the settled value, 3 static. A stream start returns a plug
// to 0. The outside keeps seeing "streaming" until the filters have settled.
//
// Threads: set-up and Open on the building thread; everything else on the audio thread,
// inside the oversampler's inner block loop.
#include <cstdint>
#include <vector>

#include "engine/ug_base.h"
#include "parameters/oversampling/CascadeFilter2.h"
#include "parameters/oversampling/OversamplingKernels.h"
#include "parameters/oversampling/SincFilter.h"
#include "parameters/oversampling/UpsamplingInterpolator3.h"

namespace kx::parameters {

// What a stage needs of its oversampler (ug_oversampler): the output stage hands it what
// leaves the inner graph, at inner times, for the mirror plugs outside. Audio thread.
class IOversamplerRelay {
public:
    virtual void RelayOutGoingEvent(engine::UPlug* plug, engine::KestrixEvent* event) noexcept = 0;
    virtual void RelayOutGoingState(int64_t innerTime, engine::UPlug* plug, engine::state_type state) noexcept = 0;
    virtual void RelayOutGoingValue(int64_t innerTime, engine::UPlug* plug, int size, const void* data) noexcept = 0;

protected:
    ~IOversamplerRelay() = default;
};

// Byte count of the zero value a stage sends on a control plug at the graph start: 4 for
// enum, float and int, 8 for double and int64, 1 for bool, 0 (the empty value) for text and
// blobs; -1 for MIDI and audio, which get nothing.
int oversamplerZeroValueSize(int datatype) noexcept;

class ug_oversampler_io : public kx::engine::ug_base {
public:
    // Per-plug streaming states.
    enum PlugState : int32_t { kStreaming = 0, kSettling = 1, kHolding = 2, kStatic = 3 };

    ug_oversampler_io();

    // Build thread. The stage's relay and factor (its owner and master are set by the oversampler).
    void setOversampler(IOversamplerRelay* oversampler, int factor);
    IOversamplerRelay* oversampler() const noexcept { return oversampler_; }
    int factor() const noexcept { return factor_; }

    // Build thread. A new plug with `mirror`'s datatype and flags, the opposite direction and
    // a buffer of its own; `mirror` is the oversampler plug it stands for.
    kx::engine::UPlug* AddProxyPlug(kx::engine::UPlug* mirror);
    // Build thread (clones). Records `mirror` for the existing plug at `index`; null when
    // there is no plug there.
    kx::engine::UPlug* GetProxyPlug(int index, kx::engine::UPlug* mirror);
    // The outer plug that the stage plug at `index` stands for, or null.
    kx::engine::UPlug* mirrorOf(int index) const noexcept;

    // Audio thread. Where the stage is in the outer block.
    int outerPosition = 0;
    int phase = 0;  // sub-sample phase, 0 to L - 1

    // Tests and inspection.
    int32_t plugState(int index) const noexcept;
    int32_t plugCountdown(int index) const noexcept;

protected:
    struct PlugTrack {
        int32_t state = kStreaming;
        int32_t countdown = -1;
    };

    // Audio thread. The outer sample index after `frames` more inner samples.
    void advanceOuterPosition(int frames) noexcept;
    // Audio thread. The zero value of each control plug of `plugList`, sent with `send`.
    template <class Send>
    void sendInitialZeros(Send&& send) noexcept;
    void resetTracks() noexcept;

    IOversamplerRelay* oversampler_ = nullptr;
    int factor_ = 1;
    std::vector<kx::engine::UPlug*> mirrors_;    // by stage plug index; null where none recorded
    std::vector<PlugTrack> tracks_;  // by stage plug index; sized at Open
};

class ug_oversampler_in final : public ug_oversampler_io {
public:
    // Outer samples of delay of the sinc interpolator (the input stage's latency / L).
    static constexpr int kLatencyOuter = kUpsamplingDelayOuter;
    // A resumed plug keeps interpolating this many outer samples (the kernel's reach).
    static constexpr int kResumeOuter = 21;

    ug_oversampler_in();
    kx::engine::ug_base* Create() override { return new ug_oversampler_in; }
    int Open() override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    int calcDelayCompensation() override { return getLatency(); }

    // Audio thread. After the oversampler resumes: phase 0, and every plug that was still
    // counting down restarts its count from the resume time.
    void OnOversamplerResume() noexcept;

    // Interpolators by plug index (audio plugs only have one that is initialised).
    const std::vector<UpsamplingInterpolator3<kUpsamplingTaps>>& interpolators() const { return interpolators_; }

private:
    void process(int bufferOffset, int sampleFrames) noexcept;
    void startProcessing(kx::engine::KestrixEvent*) noexcept;

    std::vector<UpsamplingInterpolator3<kUpsamplingTaps>> interpolators_;
    kx::engine::ULookup* sincTable_ = nullptr;
    kx::engine::ULookup* gaussTable_ = nullptr;
    int resumeSamples_ = 0;
};

class ug_oversampler_out final : public ug_oversampler_io {
public:
    ug_oversampler_out();
    kx::engine::ug_base* Create() override { return new ug_oversampler_out; }

    // Build thread. Chooses the decimation filter for `filterSetting` at factor L and sets
    // the stage's latency (inner samples): L for the IIR; for the FIR the kernel's half
    // length rounded up so that the two stages together delay by whole outer samples.
    void calcLatency(int filterSetting, int factor);
    const DecimatorDesign& design() const noexcept { return design_; }
    int firSettleSamples() const noexcept { return design_.firSettleSamples; }

    int Open() override;
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;

    // Decimation filters by plug index.
    const std::vector<CascadeFilter2>& iirFilters() const { return iir_; }
    const std::vector<SincFilter>& firFilters() const { return fir_; }

private:
    void processIir(int bufferOffset, int sampleFrames) noexcept;
    void processFir(int bufferOffset, int sampleFrames) noexcept;
    // The mirror's outer buffer at the stage's outer position, or null.
    float* outerOutput(int index) const noexcept;

    int filterSetting_ = kDefaultOversamplingFilter;
    DecimatorDesign design_{};
    std::vector<CascadeFilter2> iir_;
    std::vector<SincFilter> fir_;
    kx::engine::ULookup* sincKernel_ = nullptr;
    kx::engine::ULookup* gaussKernel_ = nullptr;
};

} // namespace kx::parameters
