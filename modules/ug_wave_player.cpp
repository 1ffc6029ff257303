/*
 * Plays a WAVE file on each rise of the gate, resampled to the engine's rate. onSetPin opens the
 * file and picks the outer process; sub_process_file splits a block where a changing gate crosses
 * zero and passes the runs to inner_, which is silence or playFile. A rise calls retrigger_sample,
 * which rewinds cursor_ and selects playFile; when the cursor runs out, playFile puts silence
 * back. The position is readIndex_ plus fraction_, advanced by step_. inner_ may point at playFile
 * only with a file open, as cursor_ is used there unchecked.
 */
#include "modules/ug_wave_player.h"

#include <algorithm>
#include <cmath>

#include "engine/IModuleHostServices.h"
#include "engine/SharedLookupTables.h"
#include "foundation/UnicodeConversions.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr uint32_t kOne = 1u << 24;         // one frame in 8.24
constexpr uint32_t kFractionMask = kOne - 1;
constexpr int kRowShift = 19;               // 32 table rows between two frames
constexpr uint32_t kRowMask = (1u << kRowShift) - 1;
constexpr float kRowWeight = 524288.0f;     // 2^19
constexpr float kOutputScale = 1.0f / 1048576.0f;  // 2^-20: the rows sum to 1, the output is half

// One channel at the read position: two neighbouring table rows over frames -3..+4, blended by
// the fraction's low 19 bits. f points at frame 0 of the channel; frames are `stride` apart.
inline float interpolate(const float* table, uint32_t fraction, const float* f, int stride) noexcept
{
    // The top 5 of the 24 fraction bits pick row 0 to 31 and next is one further, so the table
    // needs 33 rows and fraction must be below 2^24. A fraction of 0x0C0000 gives row 1 and w =
    // 2^18, an even blend of rows 1 and 2.
    const float* row = table + 8 * (fraction >> kRowShift);
    const float* next = row + 8;
    float a = 0.0f;
    float b = 0.0f;
    for (int j = 0; j < 8; ++j) {
        // Reads three frames before f and four after it, so these must be readable even at the
        // ends of a span.
        const float x = f[(j - 3) * stride];
        a += next[j] * x;
        b += row[j] * x;
    }
    const float w = static_cast<float>(fraction & kRowMask);
    return (w * a + (kRowWeight - w) * b) * kOutputScale;
}

} // namespace

int32_t ug_wave_player::calcIncrement(float fileRate, float engineRate, float pitch) noexcept
{
    // At pitch 0.5 the power is 1 and the step is the plain rate ratio: a 22050 Hz file in a 44100
    // Hz engine moves about 8388608, half a frame, per sample. Each further 0.1 doubles it.
    const float step = fileRate * ((std::exp2((pitch - 0.5f) * 10.0f) / engineRate) * 16777216.0f);
    if (!(step > 0.0f))
        return 0;
    if (step >= static_cast<float>(kMaxStep))
        return kMaxStep;
    return static_cast<int32_t>(step);
}

void ug_wave_player::ListInterface2(std::vector<InterfaceObject*>& list)
{
    // The order of these calls sets the pin numbers used elsewhere: onSetPin switches on 0, 1 and
    // 4, and the outputs are plugs[2] and plugs[3].
    ListPin(list, nullptr, L"Gate", DR_IN, DT_FSAMPLE, L"10", L"", 1, L"Triggers wave file playback", &gate_);
    ListPin(list, nullptr, L"Pitch Shift", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 1,
            L"1 Volt per Octave, 5V = Original Pitch", &pitch_);
    ListPin(list, nullptr, L"Left Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &left_);
    ListPin(list, nullptr, L"Right Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &right_);
    ListPin(list, &fileName_, L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", 16,
            L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.", nullptr);
}

int ug_wave_player::Open()
{
    table_ = GetInterpolationtable();
    plugs[2]->TransmitState(sampleClock, STATE_ONE_CHANGE);
    plugs[3]->TransmitState(sampleClock, STATE_ONE_CHANGE);
    return ug_base::Open();
}

void ug_wave_player::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    switch (plug->pinIndex) {
    case 0:  // Gate
        // A gate that is already static at its new value still counts as one change, because the
        // scan in sub_process_file has to find the edge before it may be skipped.
        gateState_ = std::max(state, STATE_ONE_CHANGE);
        if (cursor_) {
            SetSubProcess(&ug_wave_player::sub_process_file);
        } else {
            SetSubProcess(&ug_wave_player::sub_process_file_silence);
            enterSilence(time);
        }
        break;
    case 1:  // Pitch Shift
        pitchState_ = state;
        if (cursor_)
            step_ = calcIncrement(fileRate_, getSampleRate(), plugs[1]->getValue());
        break;
    case 4:  // File Name
        if (fileName_ == lastOpened_)  // both empty, or the file already open
            break;
        ResetStaticOutput();
        // An empty name also returns 0 but leaves no cursor; the silent inner process then puts
        // the module to sleep. A new file does not start under a gate that is already high, it
        // waits for the next rise.
        if (open_file() == 0) {
            SetSubProcess(&ug_wave_player::sub_process_file);
            inner_ = &ug_wave_player::sub_process_file_silence;
        } else {
            SetSubProcess(&ug_wave_player::sub_process_file_silence);
        }
        // Whatever played before has stopped.
        enterSilence(time);
        break;
    default:
        break;
    }
}

void ug_wave_player::enterSilence(int64_t time) noexcept
{
    plugs[2]->TransmitState(time, STATE_STATIC);
    plugs[3]->TransmitState(time, STATE_STATIC);
}

int ug_wave_player::open_file() noexcept
{
    if (fileName_ == lastOpened_ && !fileName_.empty())
        return 0;
    lastOpened_.clear();
    cursor_.reset();
    if (fileName_.empty())
        return 0;

    IModuleHostServices* services = moduleHostServices(*this);
    const std::wstring path = services ? services->ResolveFilename(fileName_, L"wav") : std::wstring();
    std::wstring failure = L"Can't open: " + fileName_ + L". Check: filename is correct, check it's a WAVE file";
    cursor_ = file_.open(PathToBytes(path), WavFileCursor::kMaxChannels);
    switch (file_.status()) {
    case WavFileStreaming::Status::ok:
        // A rate of 0 would make every step 0, and playback would stay on one frame without
        // reaching the end.
        if (cursor_->sampleRate() == 0) {
            cursor_.reset();
            failure = L"Can't open: " + fileName_ + L". Its sample rate is 0";
            break;
        }
        lastOpened_ = fileName_;
        fileRate_ = static_cast<float>(cursor_->sampleRate());
        return 0;
    case WavFileStreaming::Status::tooManyChannels:
        message(L"Multichannel WAVE file format is not supported");
        return 1;
    case WavFileStreaming::Status::refused:
        failure = Utf8ToWstring(file_.error());
        break;
    case WavFileStreaming::Status::notOpened:
        break;
    }
    // One message per patch, not one per voice.
    if (voiceNumber <= 1)
        message(failure);
    return 1;
}

void ug_wave_player::retrigger_sample(int64_t time) noexcept
{
    if (!cursor_)
        return;
    cursor_->Reset();
    SetSubProcess(&ug_wave_player::sub_process_file);
    inner_ = cursor_->channels() == 1 ? &ug_wave_player::sub_process_file_mono : &ug_wave_player::sub_process_file_stereo;
    fraction_ = 0;
    const WavFileCursor::Span span = cursor_->GetMoreSamples(true);
    span_ = span.data;
    spanCount_ = span.count;
    readIndex_ = 0;
    plugs[2]->TransmitState(time, STATE_STREAMING);
    plugs[3]->TransmitState(time, STATE_STREAMING);
    // Needed here as well as on pitch events, because a newly opened file changes fileRate_
    // without any event on the pitch pin.
    step_ = calcIncrement(fileRate_, getSampleRate(), plugs[1]->getValue());
}

void ug_wave_player::sub_process_file(int start, int count) noexcept
{
    if (gateState_ == STATE_STATIC) {
        (this->*inner_)(start, count);
        return;
    }
    // The clock follows the runs, so a retrigger and the end of the file are stamped with the
    // sample they happen at; DoProcess advances it over the whole span afterwards.
    const int64_t entryClock = sampleClock;
    const int end = start + count;
    int i = start;
    // Each pass covers one run on the same side of zero. If a low gate rises at sample 10 of a
    // 32-sample block, the old inner process gets 10 samples, retrigger_sample sees the clock 10
    // further on, and the new inner process gets the other 22.
    while (i < end) {
        int j = i;
        if (gateHigh_) {
            while (j < end && gate_[j] > 0.0f)
                ++j;
        } else {
            // Must be the exact opposite of the test above. NaN counts as low here; with gate_[j]
            // <= 0 neither scan would pass it and the outer loop would never end.
            while (j < end && !(gate_[j] > 0.0f))
                ++j;
        }
        if (j > i) {
            (this->*inner_)(i, j - i);
            sampleClock += j - i;
        }
        if (j < end) {
            gateHigh_ = !gateHigh_;
            if (gateHigh_)
                retrigger_sample(sampleClock);
        }
        i = j;
    }
    sampleClock = entryClock;
    if (gateState_ == STATE_ONE_CHANGE)
        gateState_ = STATE_STATIC;
}

// Runs as the whole process or as the inner one. With a file open and the gate still changing it
// must not go to sleep, or the scan for the next rise would stop too.
void ug_wave_player::sub_process_file_silence(int start, int count) noexcept
{
    if (staticOutputCountdown >= 0) {
        std::fill_n(left_ + start, count, 0.0f);
        std::fill_n(right_ + start, count, 0.0f);
        staticOutputCountdown -= count;
    }
    // Without a file no gate can start anything: sleep whatever the gate does.
    if ((gateState_ == STATE_STATIC || !cursor_) && staticOutputCountdown <= 0)
        SetSubProcess(&ug_base::process_sleep);
}

void ug_wave_player::sub_process_file_mono(int start, int count) noexcept { playFile<1>(start, count); }

void ug_wave_player::sub_process_file_stereo(int start, int count) noexcept { playFile<2>(start, count); }

template <int Channels>
void ug_wave_player::playFile(int start, int count) noexcept
{
    const int end = start + count;
    const bool pitchStreams = pitchState_ == STATE_STREAMING;
    const float engineRate = getSampleRate();
    for (int i = start; i < end; ++i) {
        // Whole frames move to readIndex_ before anything is read, which keeps fraction_ in the
        // table's range. In stereo, 3.25 frames in fraction_ add 6 to readIndex_ and leave 0.25.
        if (fraction_ >= kOne) {
            readIndex_ += static_cast<int>(fraction_ >> 24) * Channels;
            fraction_ &= kFractionMask;
        }
        if (readIndex_ >= spanCount_) {
            // The loop jump is taken only while the gate is high at this sample.
            const WavFileCursor::Span span = cursor_->GetMoreSamples(gate_[i] > 0.0f);
            span_ = span.data;
            spanCount_ = span.count;
            readIndex_ = 0;
            if (span.count < 1) {
                // Ended: silent from here until the next rise of the gate.
                enterSilence(sampleClock + (i - start));
                // Clears only the rest of this run; sub_process_file gives later runs of the block
                // to the new inner_.
                std::fill(left_ + i, left_ + end, 0.0f);
                std::fill(right_ + i, right_ + end, 0.0f);
                inner_ = &ug_wave_player::sub_process_file_silence;
                ResetStaticOutput();
                // The zeros just written already count towards the silence the countdown asks for.
                staticOutputCountdown -= end - i;
                return;
            }
        }
        const float* frame = span_ + readIndex_;
        if constexpr (Channels == 1) {
            const float out = interpolate(table_, fraction_, frame, 1);
            left_[i] = out;
            right_[i] = out;
        } else {
            left_[i] = interpolate(table_, fraction_, frame, 2);
            right_[i] = interpolate(table_, fraction_, frame + 1, 2);
        }
        if (pitchStreams)
            step_ = calcIncrement(fileRate_, engineRate, pitch_[i]);
        fraction_ += static_cast<uint32_t>(step_);
    }
}

namespace {
const bool registered = registerNumbered(L"Wave Player", 522, 323, &ug_wave_player::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_wave_player)

} // namespace kx::modules
