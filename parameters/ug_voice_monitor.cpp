#include "parameters/ug_voice_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "engine/Voice.h"
#include "parameters/StructuralModules.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kx::parameters {
using namespace foundation;
using namespace engine;
#endif

namespace {

// The magnitude of each lane of x; a NaN sample gives NaN, which _mm_max_ps(x, m) passes
// over (it returns m): a sample that is NaN counts as nothing, as in a plain comparison.
inline __m128 magnitudeOf(__m128 x) noexcept
{
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// The samples of a span beyond its last whole 16: out of line, so that the usual span (a
// block of 32, 64, 128 ...) keeps no tail code in its path.
[[gnu::noinline]] __m128 foldTail(const float* in, int n, __m128 m) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        m = _mm_max_ps(magnitudeOf(_mm_loadu_ps(in + i)), m);
    // One sample in the first lane; the others get zero, which changes no magnitude.
    for (; i < n; ++i)
        m = _mm_max_ps(magnitudeOf(_mm_load_ss(in + i)), m);
    return m;
}

// Folds the largest magnitudes of n > 0 samples into the lanes m and m2. The lanes are
// folded into one value only when the peak is read, not every block; the largest of the same
// values comes out whatever the lane and order they are taken in.
inline void foldPeak(const float* in, int n, __m128& m, __m128& m2) noexcept
{
    const float* end = in + (n & ~15);
    for (const float* p = in; p < end; p += 16) {
        m = _mm_max_ps(magnitudeOf(_mm_loadu_ps(p)), m);
        m2 = _mm_max_ps(magnitudeOf(_mm_loadu_ps(p + 4)), m2);
        m = _mm_max_ps(magnitudeOf(_mm_loadu_ps(p + 8)), m);
        m2 = _mm_max_ps(magnitudeOf(_mm_loadu_ps(p + 12)), m2);
    }
    if (n & 15)
        m = foldTail(end, n & 15, m);
}

} // namespace

// ---------------------------------------------------------------------------------------
// ug_voice_monitor

int ug_voice_monitor::Open()
{
    ug_adder2::Open();
    // The inputs are only observed: "Out" feeds nothing.
    SetSubProcess(&ug_base::process_nothing);
    state_ = STATE_STREAMING;
    IUgContainer* container = ParentContainer();
    setter_ = container ? container->GetParameterSetter() : nullptr;
    const float sampleRate = audioMaster ? audioMaster->SampleRate() : 0.0f;
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    blockSize_ = blockSize;
    // About 10 ms of audio between peak reports.
    const float blocks = blockSize > 0 ? sampleRate / static_cast<float>(blockSize * 100) : 0.0f;
    period_ = blocks >= 1.0f && blocks < 1.0e6f ? static_cast<int32_t>(blocks) : 1;
    peakCountdown_ = period_;
    streamingInputs_.assign(plugs.size(), nullptr);
    listStreamingInputs();
    return 0;
}

void ug_voice_monitor::listStreamingInputs() noexcept
{
    streamingCount_ = 0;
    for (const UPlug* p : plugs)
        if (p->isIn() && p->state == STATE_STREAMING && static_cast<size_t>(streamingCount_) < streamingInputs_.size())
            if (const float* in = p->GetSamplePtr())
                streamingInputs_[static_cast<size_t>(streamingCount_++)] = in;
}

bool ug_voice_monitor::anyInputStreams() const noexcept
{
    for (const UPlug* p : plugs)
        if (p->isIn() && p->state == STATE_STREAMING)
            return true;
    return false;
}

void ug_voice_monitor::HandleEvent(KestrixEvent* event) noexcept
{
    const int32_t type = event->type();
    if (type != EV_STREAM_START && type != EV_STREAM_STOP) {
        ug_adder2::HandleEvent(event);
        return;
    }
    UPlug* plug = plugAt(event->pinIndex());
    if (plug && plug->isIn())
        plug->state = type == EV_STREAM_START ? STATE_STREAMING : STATE_STATIC;
    state_ = anyInputStreams() ? STATE_STREAMING : STATE_STATIC;
    listStreamingInputs();
    silentBlocks_ = 0;
}

void ug_voice_monitor::DoProcess(int bufferOffset, int sampleFrames) noexcept
{
    // Mostly the own sub-process does nothing and no event waits: then only the clock moves.
    if (isEventListEmpty() && GetSubProcess() == &ug_base::process_nothing)
        sampleClock += std::max(sampleFrames, 0);
    else
        ug_base::DoProcess(bufferOffset, sampleFrames);
    if (state_ != STATE_STATIC && streamingCount_ > 0 && sampleFrames > 0) {
        __m128 m = _mm_load_ps(peakLanes_);
        __m128 m2 = m;
        for (int32_t i = 0; i < streamingCount_; ++i)
            foldPeak(streamingInputs_[static_cast<size_t>(i)] + bufferOffset, sampleFrames, m, m2);
        _mm_store_ps(peakLanes_, _mm_max_ps(m, m2));
    }
    if (blockSize_ > 0 && bufferOffset + sampleFrames == blockSize_) {
        // Mostly a block end of a sounding voice with no report due: only the countdown moves.
        if (state_ == STATE_STREAMING && lastReported_ == STATE_STREAMING && peakCountdown_ > 0)
            --peakCountdown_;
        else
            onBlockEnd();
    }
}

void ug_voice_monitor::onBlockEnd() noexcept
{
    if (state_ != lastReported_) {
        lastReported_ = state_;
        report(EV_VOICE_OUTPUT_STATE, 0);
    }
    if (state_ != STATE_STREAMING && ++silentBlocks_ == 2)
        report(EV_VOICE_DONE_CHECK, 0);
    // Reports come every period + 1 block ends.
    if (peakCountdown_-- <= 0) {
        const float blockPeak = peak();
        int32_t bits = 0;
        std::memcpy(&bits, &blockPeak, sizeof bits);
        report(EV_VOICE_PEAK, bits);
        std::fill(std::begin(peakLanes_), std::end(peakLanes_), 0.0f);
        peakCountdown_ = period_;
    }
}

float ug_voice_monitor::peak() const noexcept
{
    return std::max(std::max(peakLanes_[0], peakLanes_[1]), std::max(peakLanes_[2], peakLanes_[3]));
}

void ug_voice_monitor::report(int32_t type, int32_t parm2) noexcept
{
    if (!setter_ || !audioMaster)
        return;
    KestrixEvent* e = setter_->newEvent(audioMaster->NextGlobalStartClock(), type, state_, parm2);
    if (!e)
        return;
    e->mp.parm3 = voiceNumber;
    setter_->AddEvent(e, -1);
}

void ug_voice_monitor::Resume() noexcept
{
    peakCountdown_ = period_;
    ug_adder2::Resume();
    listStreamingInputs();
}

// ---------------------------------------------------------------------------------------
// ug_voice_splitter

ug_voice_splitter::ug_voice_splitter()
{
    // Per-voice signals stop here: what leaves the outputs is not per voice.
    flags |= ugflag::kPPDownstreamVisited | ugflag::kVoiceSplitter;
    SetSubProcess(&ug_voice_splitter::processStreamingCopy);
}

void ug_voice_splitter::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Input", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"", L"", pinflag::kAutoDuplicate | pinflag::kCustomisable,
            L"", nullptr);
}

int ug_voice_splitter::Open()
{
    ug_base::Open();
    outputCount_ = std::max(static_cast<int32_t>(plugs.size()) - 1, 0);
    const int32_t v = voiceNumber;
    selectedIndex_ = v <= 0 ? 0 : v - 1;
    SetSubProcess(&ug_base::process_sleep);
    selectedPlug_ = nullptr;
    selectedNumber_ = -2;
    if (outputCount_ > 0 && selectedIndex_ < outputCount_) {
        UPlug* out = plugAt(selectedIndex_ + 1);
        if (out && out->isOut() && out->datatype == DT_FSAMPLE) {
            selectedPlug_ = out;
            selectedNumber_ = v <= 0 ? 1 : v;
        }
    }
    return 0;
}

void ug_voice_splitter::onSetPin(int64_t time, UPlug* /*plug*/, state_type state) noexcept
{
    if (!selectedPlug_)
        return;
    selectedPlug_->TransmitState(time, state);
    if (state == STATE_STREAMING) {
        SetSubProcess(&ug_voice_splitter::processStreamingCopy);
    } else {
        ResetStaticOutput();
        SetSubProcess(&ug_voice_splitter::processStaticCopy);
    }
}

void ug_voice_splitter::copySpan(int bufferOffset, int sampleFrames) noexcept
{
    const UPlug* in = plugAt(0);
    const float* from = in ? in->GetSamplePtr() : nullptr;
    float* to = selectedPlug_ ? selectedPlug_->GetSamplePtr() : nullptr;
    if (from && to)
        std::memmove(to + bufferOffset, from + bufferOffset, static_cast<size_t>(sampleFrames) * sizeof(float));
}

void ug_voice_splitter::processStreamingCopy(int bufferOffset, int sampleFrames) noexcept
{
    copySpan(bufferOffset, sampleFrames);
}

void ug_voice_splitter::processStaticCopy(int bufferOffset, int sampleFrames) noexcept
{
    copySpan(bufferOffset, sampleFrames);
    countDownStaticOutput(sampleFrames);
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

const bool registered = [] {
    auto& registry = CModuleFactory::Instance();
    registry.RegisterModule(new Module_Info(L"VoiceMonitor", 0, 32829, nullptr, &ug_voice_monitor::CreateObject, 0));
    registry.RegisterModule(new Module_Info(L"VoiceSplitter", 152, 324, nullptr, &ug_voice_splitter::CreateObject,
                                            moduleflag::kOnStructure));
    return true;
}();

} // namespace

void linkVoiceMonitorModules() { (void)registered; }

} // namespace kx::parameters
