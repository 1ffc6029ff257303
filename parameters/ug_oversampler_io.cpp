/*
 * Two stages carry signals across the rate boundary: the input stage interpolates outer buffers
 * into inner ones, and the output stage filters inner buffers down into the outer plugs' buffers.
 * The plug, mirror, track and filter arrays share one index, so Open sizes them from the plug
 * list, which must be complete by then. Stream events set a plug's track, and the audio routine
 * moves it from settling through holding to static. Both stages read the outer position and phase
 * for the whole span and advance them once at its end. Values and state changes leave the output
 * stage through the oversampler's relay, stamped in inner time.
 */
#include "parameters/ug_oversampler_io.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/KestrixEventPool.h"
#include "engine/SharedLookupTables.h"
#include "parameters/ug_feedback_delays.h"

namespace kx::parameters {

using namespace foundation;
using namespace engine;

// Returns -1 for types that get no initial zero. Callers test for size >= 0 and send that many
// bytes from an 8-byte zero array, so no result may exceed 8.
int oversamplerZeroValueSize(int datatype) noexcept
{
    if (datatype == DT_MIDI2 || datatype == DT_FSAMPLE)
        return -1;
    // An enum plug takes its value as 4 bytes, like int.
    return datatype == DT_ENUM ? 4 : feedbackZeroValueSize(datatype);
}

namespace {

// A shared float table of `entries` under `name`, filled once by whoever gets it first.
// Null when it cannot be had or the fill refuses the size.
template <class Fill>
ULookup* sharedTable(ug_base& module, const std::wstring& name, int entries, Fill&& fill)
{
    ULookup* table = nullptr;
    module.CreateSharedLookup2(name, table, -1, static_cast<size_t>(entries), true, SLS_PROCESS_WIDE);
    if (!table || table->GetSize() < entries)
        return nullptr;
    bool ok = true;
    table->fillOnce([&](LookupTable&) { ok = fill(std::span<float>(table->GetData(), static_cast<size_t>(entries))); });
    return ok ? table : nullptr;
}

// A null table becomes an empty span, which callers can pass to init without a check of their own.
std::span<const float> spanOf(const ULookup* table)
{
    return table ? std::span<const float>(table->GetData(), static_cast<size_t>(table->GetSize())) : std::span<const float>();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Common part

ug_oversampler_io::ug_oversampler_io()
{
    // Polyphony stops here: the stages belong to the oversampler, not to a voice.
    flags |= ugflag::kPolyphonicAggregator;
}

// The factor is kept at 1 or more because the position arithmetic and both audio routines divide
// by it.
void ug_oversampler_io::setOversampler(IOversamplerRelay* oversampler, int factor)
{
    oversampler_ = oversampler;
    factor_ = std::max(factor, 1);
}

// The direction is flipped because what enters the oversampler must leave this stage towards the
// inner modules, and the reverse. The mirror's storage and active flags are not copied, as the
// proxy gets its own buffer. The mirror is recorded after AddPlug, since the proxy's pin index and
// the new plug count are needed for it.
UPlug* ug_oversampler_io::AddProxyPlug(UPlug* mirror)
{
    auto* proxy = new UPlug(this, mirror->isIn() ? DR_OUT : DR_IN, mirror->datatype);
    proxy->flags = static_cast<uint16_t>(mirror->flags & ~(plugflag::kOwnsStorage | plugflag::kPPActive));
    AddPlug(proxy);
    proxy->CreateBuffer();
    mirrors_.resize(plugs.size(), nullptr);
    mirrors_[static_cast<size_t>(proxy->pinIndex)] = mirror;
    return proxy;
}

// Links a plug that already exists to a mirror instead of creating one. With no plug at the index
// it returns null and leaves the mirror list unchanged.
UPlug* ug_oversampler_io::GetProxyPlug(int index, UPlug* mirror)
{
    UPlug* proxy = plugAt(index);
    if (!proxy)
        return nullptr;
    mirrors_.resize(plugs.size(), nullptr);
    mirrors_[static_cast<size_t>(index)] = mirror;
    return proxy;
}

// Event handlers pass raw pin indices here, so an index outside the list gives null rather than a
// bad read.
UPlug* ug_oversampler_io::mirrorOf(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(mirrors_.size()) ? mirrors_[static_cast<size_t>(index)] : nullptr;
}

int32_t ug_oversampler_io::plugState(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(tracks_.size()) ? tracks_[static_cast<size_t>(index)].state : -1;
}

// A result of -1 also occurs for a streaming plug, not just for a bad index. The unit depends on
// the user: the input stage and the FIR path count inner samples, while the IIR path counts outer
// samples during its hold.
int32_t ug_oversampler_io::plugCountdown(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(tracks_.size()) ? tracks_[static_cast<size_t>(index)].countdown : -1;
}

// Carries the remainder so that spans of any length add up without drift. With factor 4, phase 3
// and 6 frames, the total is 9: the position moves by 2 and the phase becomes 1. Call it once per
// span, after the last plug, because each plug must see the same start values.
void ug_oversampler_io::advanceOuterPosition(int frames) noexcept
{
    const int total = frames + phase;
    outerPosition += total / factor_;
    phase = total % factor_;
}

template <class Send>
void ug_oversampler_io::sendInitialZeros(Send&& send) noexcept
{
    static constexpr unsigned char kZero[8] = {};
    for (UPlug* p : plugs) {
        const int size = oversamplerZeroValueSize(p->datatype);
        if (size >= 0)
            send(p, size, kZero);
    }
}

// Track states start afresh, but resizing the mirror list keeps the links made while building.
void ug_oversampler_io::resetTracks() noexcept
{
    tracks_.assign(plugs.size(), PlugTrack{});
    mirrors_.resize(plugs.size(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Input stage

ug_oversampler_in::ug_oversampler_in() = default;

int ug_oversampler_in::Open()
{
    ug_base::Open();
    const int L = factor_;
    const int entries = L * kUpsamplingTaps;
    auto table = [&](OversamplingKernel kind) {
        return sharedTable(*this, upsamplingTableName(kind, L), entries,
                           [&](std::span<float> out) { return fillUpsamplingTable(kind, L, out); });
    };
    sincTable_ = table(OversamplingKernel::Sinc);
    gaussTable_ = table(OversamplingKernel::Gaussian);

    const int maxSpan = audioMaster ? std::max(audioMaster->BlockSize(), 1) : 1;
    interpolators_.clear();
    interpolators_.resize(plugs.size());
    for (size_t i = 0; i < plugs.size(); ++i) {
        // Plugs that carry no audio keep an unused interpolator entry so that the index still
        // matches the plug list.
        if (plugs[i]->datatype != DT_FSAMPLE)
            continue;
        const bool cv = (plugs[i]->flags & plugflag::kControlVoltage) != 0;
        // A missing table leaves an interpolator that outputs silence.
        interpolators_[i].init(spanOf(cv ? gaussTable_ : sincTable_), L, maxSpan);
    }
    resetTracks();
    // Converted to inner samples, the unit in which process counts down.
    resumeSamples_ = kResumeOuter * L;
    RunDelayed<ug_oversampler_in, &ug_oversampler_in::startProcessing>(sampleClock);
    return 0;
}

void ug_oversampler_in::startProcessing(KestrixEvent*) noexcept
{
    SetSubProcess(&ug_oversampler_in::process);
}

// Realigns the next inner sample with the start of an outer one. Plugs that were settling or
// holding restart their countdown with the resume length; streaming plugs carry -1 and finished
// ones have nothing left to count, so both stay as they are.
void ug_oversampler_in::OnOversamplerResume() noexcept
{
    phase = 0;
    for (PlugTrack& t : tracks_)
        if (t.countdown > 0)
            t.countdown = resumeSamples_;
}

void ug_oversampler_in::HandleEvent(KestrixEvent* event) noexcept
{
    UPlug* plug = plugAt(event->pinIndex());
    const size_t index = static_cast<size_t>(std::max(event->pinIndex(), 0));
    switch (event->type()) {
    case EV_STREAM_START:
        // The new track replaces any settling or holding in progress, so a stream that restarts
        // early is not cut off by the old countdown.
        if (plug && index < tracks_.size()) {
            plug->TransmitState(event->timeStamp, STATE_STREAMING);
            tracks_[index] = PlugTrack{kStreaming, -1};
        }
        break;
    case EV_STREAM_STOP:
        // The interpolator still rings for its whole reach: stay streaming until it settles.
        if (plug && index < tracks_.size()) {
            // The inner side is told streaming, not static; process sends the static state once
            // the countdown ends. With a latency of 40 inner samples the plug settles for 80.
            plug->TransmitState(event->timeStamp, STATE_STREAMING);
            tracks_[index] = PlugTrack{kSettling, 2 * getLatency()};
        }
        break;
    case EV_GRAPH_START:
        ug_base::HandleEvent(event);
        sendInitialZeros([&](UPlug* p, int size, const void* zero) { p->Transmit(event->timeStamp, size, zero); });
        break;
    case EV_PIN_VALUE:
    case EV_MIDI:
        // Late by the interpolator's delay, so control stays aligned with the audio.
        if (plug && plug->isOut())
            plug->Transmit(event->timeStamp + getLatency(), event->size(), event->data());
        break;
    default:
        ug_base::HandleEvent(event);
        break;
    }
}

// One span can pass through several states. With 10 settling samples left, a span of 32 and a
// block size of 64, it interpolates 10 samples, announces static at the clock plus 10, fills the
// other 22 with the held value and leaves 42 to hold.
void ug_oversampler_in::process(int bufferOffset, int sampleFrames) noexcept
{
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    for (size_t i = plugs.size(); i-- > 0;) {
        UPlug* proxy = plugs[i];
        UPlug* mirror = mirrorOf(static_cast<int>(i));
        if (proxy->datatype != DT_FSAMPLE || !mirror || mirror->connections.empty() || i >= tracks_.size())
            continue;
        const float* outer = mirror->GetSamplePtr();
        float* out = proxy->GetSamplePtr();
        if (!outer || !out || outerPosition < 0 || outerPosition >= blockSize)
            continue;
        out += bufferOffset;
        const float* in = outer + outerPosition;
        auto& up = interpolators_[i];
        PlugTrack& t = tracks_[i];
        int done = 0;
        int ph = phase;
        if (t.state == kStreaming) {
            up.process(in, out, sampleFrames, ph);
            continue;
        }
        if (t.state == kSettling) {
            const int n = std::min(t.countdown, sampleFrames);
            in += up.process(in, out, n, ph);
            ph = (ph + n) % factor_;
            done = n;
            t.countdown -= n;
            if (t.countdown > 0)
                continue;
            // The time is that of the first held sample, so receivers switch exactly where the
            // signal becomes constant.
            proxy->TransmitState(sampleClock + done, STATE_STATIC);
            t.state = kHolding;
            // Holding for a block's worth of samples overwrites the whole inner buffer with the
            // constant. After that the static state can leave the buffer untouched.
            t.countdown = blockSize;
        }
        if (t.state == kHolding) {
            const int n = std::min(t.countdown, sampleFrames - done);
            // The outer input is static: hold its current sample.
            const int at = std::min(outerPosition + (done + phase) / factor_, blockSize - 1);
            // With factor 4, phase 3, 2 samples done and outer position 10, the value comes from
            // index 10 + 5 / 4 = 11. When settling uses up the span at the end of a block, the
            // index would fall one past the buffer without the clamp, even though n is then 0.
            std::fill_n(out + done, n, outer[at]);
            t.countdown -= n;
            if (t.countdown <= 0)
                t.state = kStatic;
        }
    }
    advanceOuterPosition(sampleFrames);
}

// ---------------------------------------------------------------------------------------
// Output stage

ug_oversampler_out::ug_oversampler_out() = default;

// Must run before Open, which builds the filters from this design. The latency set here is also
// what delays outgoing values and MIDI.
void ug_oversampler_out::calcLatency(int filterSetting, int factor)
{
    filterSetting_ = filterSetting;
    design_ = designDecimator(filterSetting, factor);
    setLatency(design_.latencySamples);
}

int ug_oversampler_out::Open()
{
    const int L = factor_;
    const int maxSpan = audioMaster ? std::max(audioMaster->BlockSize(), 1) : 1;
    // Both lists are cleared because the design may have changed between FIR and IIR since the
    // last Open. The audio routines bound their loops by the list they use.
    iir_.clear();
    fir_.clear();
    if (design_.isFir) {
        auto kernel = [&](OversamplingKernel kind) {
            return sharedTable(*this, decimationKernelName(kind, design_), design_.fir.taps,
                               [&](std::span<float> out) { return fillDecimationKernel(kind, design_.fir, out); });
        };
        sincKernel_ = kernel(OversamplingKernel::Sinc);
        gaussKernel_ = kernel(OversamplingKernel::Gaussian);
        fir_.resize(plugs.size());
        for (size_t i = 0; i < plugs.size(); ++i)
            if (plugs[i]->datatype == DT_FSAMPLE) {
                const bool cv = (plugs[i]->flags & plugflag::kControlVoltage) != 0;
                // A missing kernel leaves a filter that outputs silence.
                fir_[i].init(spanOf(cv ? gaussKernel_ : sincKernel_), design_.fir, L, maxSpan);
            }
    } else {
        // Every plug gets a filter here, audio or not, which keeps the index equal to the plug
        // index.
        iir_.resize(plugs.size());
        for (auto& f : iir_)
            f.init(design_.iir, L);
    }
    resetTracks();
    return ug_base::Open();
}

// Only the filter choice and its design are carried over here; the clone's own Open builds its
// filters and tracks from them.
ug_base* ug_oversampler_out::Clone(CUGLookupList& list)
{
    auto* clone = static_cast<ug_oversampler_out*>(ug_base::Clone(list));
    if (clone) {
        clone->filterSetting_ = filterSetting_;
        clone->design_ = design_;
    }
    return clone;
}

// Gives the place in the mirror's buffer where this span's first output goes. The inner and outer
// block sizes are equal, so the inner one bounds the outer position. On null the callers skip the
// plug for the span.
float* ug_oversampler_out::outerOutput(int index) const noexcept
{
    UPlug* mirror = mirrorOf(index);
    float* buffer = mirror ? mirror->GetSamplePtr() : nullptr;
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    if (!buffer || outerPosition < 0 || outerPosition >= blockSize)
        return nullptr;
    return buffer + outerPosition;
}

void ug_oversampler_out::HandleEvent(KestrixEvent* event) noexcept
{
    UPlug* plug = plugAt(event->pinIndex());
    UPlug* mirror = mirrorOf(event->pinIndex());
    const size_t index = static_cast<size_t>(std::max(event->pinIndex(), 0));
    switch (event->type()) {
    case EV_STREAM_START:
        if (plug && index < tracks_.size()) {
            tracks_[index] = PlugTrack{kStreaming, -1};
            if (mirror && oversampler_)
                oversampler_->RelayOutGoingState(event->timeStamp, mirror, STATE_STREAMING);
        }
        break;
    case EV_STREAM_STOP:
        // The outside keeps streaming until the filter has settled.
        if (plug && index < tracks_.size()) {
            // A FIR settles after a known number of inner samples. An IIR has no fixed length, so
            // its count is unused and processIir compares output with input instead.
            tracks_[index] = PlugTrack{kSettling, design_.isFir ? design_.firSettleSamples : -1};
            if (mirror && oversampler_)
                oversampler_->RelayOutGoingState(event->timeStamp, mirror, STATE_STREAMING);
        }
        break;
    case EV_GRAPH_START:
        // The design is fixed by this point, so the choice is made once and not in each span.
        if (design_.isFir)
            SetSubProcess(&ug_oversampler_out::processFir);
        else
            SetSubProcess(&ug_oversampler_out::processIir);
        if (oversampler_)
            for (size_t i = 0; i < plugs.size(); ++i)
                if (UPlug* m = mirrorOf(static_cast<int>(i))) {
                    static constexpr unsigned char kZero[8] = {};
                    const int size = oversamplerZeroValueSize(m->datatype);
                    if (size >= 0)
                        oversampler_->RelayOutGoingValue(event->timeStamp, m, size, kZero);
                }
        break;
    case EV_PIN_VALUE:
    case EV_MIDI:
        if (mirror && oversampler_) {
            // The latency is added in inner samples, before the relay maps the time to the outer
            // clock. This keeps values and MIDI in step with the filtered audio.
            event->timeStamp += getLatency();
            oversampler_->RelayOutGoingEvent(mirror, event);
        }
        break;
    default:
        ug_base::HandleEvent(event);
        break;
    }
}

void ug_oversampler_out::processIir(int bufferOffset, int sampleFrames) noexcept
{
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    // Outer samples produced by this span, by the same arithmetic that later advances the
    // position: factor 4, phase 3 and 6 frames give 2. A short span can give 0.
    const int outputs = (sampleFrames + phase) / factor_;
    for (size_t i = 0; i < plugs.size() && i < iir_.size() && i < tracks_.size(); ++i) {
        UPlug* proxy = plugs[i];
        if (proxy->datatype != DT_FSAMPLE)
            continue;
        const float* in = proxy->GetSamplePtr();
        float* out = outerOutput(static_cast<int>(i));
        if (!in || !out)
            continue;
        in += bufferOffset;
        PlugTrack& t = tracks_[i];
        switch (t.state) {
        case kStreaming:
            iir_[i].process(in, out, sampleFrames, phase);
            break;
        case kSettling:
            iir_[i].process(in, out, sampleFrames, phase);
            // The first output is valid only if the span produced one, hence the test on outputs.
            // The input is constant while settling, so its first sample can stand for the value
            // the filter is approaching.
            if (outputs > 0 && std::fabs(out[0] - in[0]) < 1e-6f) {
                t.state = kHolding;
                t.countdown = blockSize;
            }
            break;
        case kHolding: {
            // This countdown runs in outer samples. With a block size of 64 and factor 4, spans of
            // 64 inner samples write 16 each, so four spans fill the outer buffer. Spans without
            // output leave the count as it is.
            const int n = std::min(t.countdown, outputs);
            std::fill_n(out, std::max(n, 0), in[0]);
            t.countdown -= outputs;
            if (t.countdown <= 0) {
                t.state = kStatic;
                // Static is relayed only after the whole outer buffer holds the constant, so the
                // outside does not go on reading old filter output.
                if (UPlug* mirror = mirrorOf(static_cast<int>(i)); mirror && oversampler_)
                    oversampler_->RelayOutGoingState(sampleClock + sampleFrames, mirror, STATE_STATIC);
            }
            break;
        }
        default:
            break;
        }
    }
    advanceOuterPosition(sampleFrames);
}

void ug_oversampler_out::processFir(int bufferOffset, int sampleFrames) noexcept
{
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    for (size_t i = 0; i < plugs.size() && i < fir_.size() && i < tracks_.size(); ++i) {
        UPlug* proxy = plugs[i];
        if (proxy->datatype != DT_FSAMPLE)
            continue;
        const float* in = proxy->GetSamplePtr();
        float* out = outerOutput(static_cast<int>(i));
        if (!in || !out)
            continue;
        in += bufferOffset;
        PlugTrack& t = tracks_[i];
        if (t.state == kStatic) {
            // The filter still takes in the samples, though nothing is written to the outer
            // buffer, so its history is current when streaming resumes.
            fir_[i].advance(in, sampleFrames, phase);
            continue;
        }
        // Settling and holding run through the filter too, so the held value is the filter's own
        // output and not a copy of the input.
        fir_[i].process(in, out, sampleFrames, phase);
        if (t.state == kStreaming)
            continue;
        t.countdown -= sampleFrames;
        if (t.countdown > 0)
            continue;
        if (t.state == kSettling) {
            // The countdown is zero or negative here, which puts the time at the sample where
            // settling ended. With the clock at 1000, a span of 64 and 10 samples left, it becomes
            // -54 and the state is stamped 1010.
            if (UPlug* mirror = mirrorOf(static_cast<int>(i)); mirror && oversampler_)
                oversampler_->RelayOutGoingState(sampleClock + sampleFrames + t.countdown, mirror, STATE_STATIC);
            t.state = kHolding;
            // Adding rather than assigning credits the samples already run past the end of
            // settling: -54 + (64 + 1) * 4 leaves 206 inner samples. The extra outer sample covers
            // a start in the middle of an outer sample, so the full outer buffer is rewritten
            // before output stops.
            t.countdown += (blockSize + 1) * factor_;
        } else {
            t.state = kStatic;
        }
    }
    // Runs even when plugs were skipped, so the position stays in step with the inner clock.
    advanceOuterPosition(sampleFrames);
}

} // namespace kx::parameters
