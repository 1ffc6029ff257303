/*
 * Two audio modules that scale signals by a cross-fade curve: one splits an input into left and
 * right, the other blends two inputs into one. Open builds the tables. Later pin changes arrive in
 * onSetPin, which refreshes the curve and the fixed gains, picks one of three process functions
 * and tells the outputs what state to expect. The static function fills a span from one sample,
 * the fixed one applies stored gains to moving input, and the moving one works out gains for each
 * sample. Both modules use the same InitFadeTables, SetLookupTable and fade.
 */
#include "modules/ug_pan.h"

#include <algorithm>
#include <cmath>

#include "engine/SharedLookupTables.h"
#include "modules/ModuleRegistration.h"
#include "modules/SharedTables.h"
#include "modules/ug_vca.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// The pin stores the choice as a number in fadeLaw_, so the order of these entries has to agree
// with the kFade values that SetLookupTable compares against.
constexpr const wchar_t* kFadeLawList = L"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root";
constexpr const wchar_t* kFadeLawNote = L"Chooses different cross fade laws";

// Pan: "Input", "Pan", "Left Out", "Right Out", "Volume", "Fade Law".
enum PanPin { kPanInput, kPanPosition, kPanLeft, kPanRight, kPanVolume, kPanLaw };
// X-Mix: "Input A", "Input B", "Mix", "Signal Out", "Fade Law".
enum MixPin { kMixA, kMixB, kMixPosition, kMixOut, kMixLaw };

bool isMarked(const UPlug* p) { return p && (p->flags & plugflag::kPPDownstream) != 0; }

} // namespace

// A quarter sine wave over 512 steps: entry 256 is sin(pi/4), about 0.707, and entry 512 is 1.
// Opposite positions p and 1 - p give sine and cosine, so their squares add up to 1.
const float* ug_pan::InitSineFadeTable(ug_base& module)
{
    return sharedFloatTable(module, L"Sin Equal Power Curve", -1, kFadeTableSize, [](ULookup& t) {
        for (int i = 1; i < kFadeTableSize; ++i)
            t.SetValue(i, std::sin(static_cast<float>(i) * 1.5707964f / 512.0f));
    });
}

// Here too the squares of the gains at p and 1 - p add up to 1, but the curve rises faster near
// zero: entry 128 is 0.5, against about 0.383 in the sine table.
const float* ug_pan::InitSquareRootFadeTable(ug_base& module)
{
    return sharedFloatTable(module, L"Equal Power Curve", -1, kFadeTableSize, [](ULookup& t) {
        for (int i = 0; i < kFadeTableSize; ++i)
            t.SetValue(i, std::sqrt(static_cast<float>(i) / 512.0f));
    });
}

void ug_pan::InitFadeTables()
{
    sineTable_ = InitSineFadeTable(*this);
    squareRootTable_ = InitSquareRootFadeTable(*this);
    volumeTable_ = ug_vca::InitVolTable(*this);
}

void ug_pan::SetLookupTable() noexcept
{
    // An out-of-range pin value is pulled to the nearest law and written back. A null fadeTable_
    // stands for the linear law, so a curve whose table is null also falls back to linear.
    fadeLaw_ = std::clamp<int16_t>(fadeLaw_, kFadeLinear, kFadeSquareRoot);
    fadeTable_ = fadeLaw_ == kFadeSine ? sineTable_ : fadeLaw_ == kFadeSquareRoot ? squareRootTable_ : nullptr;
}

// Turns a position into a gain; the 0 to 1 range is scaled to table steps 0 to 512. A centre
// position of 0.5 gives 0.5 with the linear law and about 0.707 with either table.
float ug_pan::fade(float position) const noexcept
{
    const float p = clampPosition(position);
    return fadeTable_ ? interpolate(fadeTable_, p * 512.0f) : p;
}

// ---------------------------------------------------------------------------------------
// Pan

void ug_pan::ListInterface2(std::vector<InterfaceObject*>& list)
{
    // The pins are listed in the order of PanPin, whose values index plugs[]; a pin added or moved
    // here needs the same change in the enum.
    ListPin(list, nullptr, L"Input", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"Audio signal input", &input_);
    ListPin(list, nullptr, L"Pan", DR_IN, DT_FSAMPLE, L"0", L"5,-5,5,-5", 1, L"-5V = Left, +5V = Right", &pan_);
    ListPin(list, nullptr, L"Left Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L"", &left_);
    ListPin(list, nullptr, L"Right Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L"", &right_);
    ListPin(list, nullptr, L"Volume", DR_IN, DT_FSAMPLE, L"8", L"", 1,
            L"Controls the Volume of the input signal. 10 V = original volume, 0 V = silence", &volume_);
    ListPin(list, &fadeLaw_, L"Fade Law", DR_IN, DT_ENUM, L"1", kFadeLawList, 0x40000, kFadeLawNote, nullptr);
}

int ug_pan::Open()
{
    // The tables come first because SetLookupTable copies one of their pointers. The gains are not
    // worked out here but in onSetPin.
    InitFadeTables();
    SetLookupTable();
    ug_base::Open();
    SetSubProcess(&ug_pan::sub_process_static);
    return 0;
}

void ug_pan::CalcFixedMultipliers() noexcept
{
    // A value of 1.0 is 10 V, so -5 V gives c = 1 (all left), 0 V gives 0.5 and +5 V gives 0 (all
    // right).
    const float c = clampPosition(0.5f - plugs[kPanPosition]->getValue());
    // Without a volume table both gains become 0, so the module is silent rather than at full
    // level.
    const float volume = volumeTable_ ? volumeLookup(volumeTable_, plugs[kPanVolume]->getValue()) : 0.0f;
    leftGain_ = fade(c) * volume;
    rightGain_ = fade(1.0f - c) * volume;
}

void ug_pan::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    UPlug* input = plugs[kPanInput];
    UPlug* position = plugs[kPanPosition];
    UPlug* volume = plugs[kPanVolume];
    // The curve has to be switched before the gains are recalculated, and the gains must be
    // current before they are compared with zero further down.
    if (plug == plugs[kPanLaw])
        SetLookupTable();
    if ((plug == position || plug == volume || plug == plugs[kPanLaw]) && state != STATE_STREAMING)
        CalcFixedMultipliers();

    // Taking the maximum relies on STATE_STREAMING being the highest state: one streaming pin is
    // enough to make the result streaming.
    state_type m = std::max({input->state, position->state, volume->state});
    // A steady zero on the input or volume makes the product constant, so the static function
    // serves even while the pan position is streaming.
    const bool silent = (input->state != STATE_STREAMING && input->getValue() == 0.0f) ||
                        (volume->state != STATE_STREAMING && volume->getValue() == 0.0f);
    if (silent)
        m = STATE_ONE_CHANGE;

    state_type leftState = m;
    state_type rightState = m;
    if (m == STATE_STREAMING && (position->state == STATE_STREAMING || volume->state == STATE_STREAMING)) {
        SetSubProcess(&ug_pan::sub_process_moving);
    } else if (m == STATE_STREAMING) {
        SetSubProcess(&ug_pan::sub_process_fixed);
        // With a gain of exactly 0 this side stays at zero however the input moves, so it is
        // announced as a single change while the other side may still stream. Panning hard right
        // under the linear law does this to the left output.
        if (leftGain_ == 0.0f)
            leftState = STATE_ONE_CHANGE;
        if (rightGain_ == 0.0f)
            rightState = STATE_ONE_CHANGE;
    } else {
        SetSubProcess(&ug_pan::sub_process_static);
        ResetStaticOutput();
    }
    plugs[kPanLeft]->TransmitState(time, leftState);
    plugs[kPanRight]->TransmitState(time, rightState);
}

void ug_pan::sub_process_static(int start, int count) noexcept
{
    // One sample stands for the whole span, which holds only while the input is steady or the
    // gains are zero.
    const float in = input_[start];
    std::fill_n(left_ + start, count, in * leftGain_);
    std::fill_n(right_ + start, count, in * rightGain_);
    countDownStaticOutput(count);
}

void ug_pan::sub_process_fixed(int start, int count) noexcept
{
    // Local copies spare the loop from rereading the members, since a write through a float
    // pointer could otherwise have changed them.
    const float l = leftGain_;
    const float r = rightGain_;
    for (int i = start; i < start + count; ++i) {
        left_[i] = input_[i] * l;
        right_[i] = input_[i] * r;
    }
}

void ug_pan::sub_process_moving(int start, int count) noexcept
{
    for (int i = start; i < start + count; ++i) {
        // Volume and position are both read per sample, so this function also covers the case
        // where only one of them streams.
        const float volume = volumeTable_ ? volumeLookup(volumeTable_, volume_[i]) : 0.0f;
        const float c = clampPosition(0.5f - pan_[i]);
        left_[i] = input_[i] * fade(c) * volume;
        right_[i] = input_[i] * fade(1.0f - c) * volume;
    }
}

// A marked input alone is not enough: pan or volume must be marked as well. A null plug counts as
// unmarked.
bool ug_pan::PPGetActiveFlag()
{
    return isMarked(plugs[kPanInput]) && (isMarked(plugs[kPanPosition]) || isMarked(plugs[kPanVolume]));
}

// ---------------------------------------------------------------------------------------
// X-Mix

void ug_cross_fade::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Input A", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &inputA_);
    ListPin(list, nullptr, L"Input B", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &inputB_);
    ListPin(list, nullptr, L"Mix", DR_IN, DT_FSAMPLE, L"0", L"5,-5,5,-5", 1,
            L"Varies the mix from +5V - Input A, to -5V - Input B", &mix_);
    ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L"", &output_);
    ListPin(list, &fadeLaw_, L"Fade Law", DR_IN, DT_ENUM, L"1", kFadeLawList, 0x40000, kFadeLawNote, nullptr);
}

int ug_cross_fade::Open()
{
    InitFadeTables();
    SetLookupTable();
    ug_base::Open();
    SetSubProcess(&ug_cross_fade::sub_process_static);
    return 0;
}

void ug_cross_fade::CalcFixedMultipliers() noexcept
{
    // x is the share of Input B: +5 V gives 0 and leaves only A, -5 V gives 1 and leaves only B.
    const float x = clampPosition(0.5f - plugs[kMixPosition]->getValue());
    gainB_ = fade(x);
    gainA_ = fade(1.0f - x);
}

void ug_cross_fade::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    if (plug == plugs[kMixLaw])
        SetLookupTable();
    if ((plug == plugs[kMixPosition] || plug == plugs[kMixLaw]) && state != STATE_STREAMING)
        CalcFixedMultipliers();

    state_type out;
    // A streaming mix pin takes precedence over the input states, because the stored gains are
    // refreshed only when that pin or the law changes without streaming. Steady inputs are then
    // still processed sample by sample.
    if (plugs[kMixPosition]->state == STATE_STREAMING) {
        SetSubProcess(&ug_cross_fade::sub_process_moving);
        out = STATE_STREAMING;
    } else if (std::max(plugs[kMixA]->state, plugs[kMixB]->state) == STATE_STREAMING) {
        SetSubProcess(&ug_cross_fade::sub_process_fixed);
        out = STATE_STREAMING;
    } else {
        SetSubProcess(&ug_cross_fade::sub_process_static);
        ResetStaticOutput();
        out = STATE_ONE_CHANGE;
    }
    plugs[kMixOut]->TransmitState(time, out);
}

void ug_cross_fade::sub_process_static(int start, int count) noexcept
{
    std::fill_n(output_ + start, count, inputA_[start] * gainA_ + inputB_[start] * gainB_);
    countDownStaticOutput(count);
}

void ug_cross_fade::sub_process_fixed(int start, int count) noexcept
{
    const float a = gainA_;
    const float b = gainB_;
    for (int i = start; i < start + count; ++i)
        output_[i] = inputA_[i] * a + inputB_[i] * b;
}

void ug_cross_fade::sub_process_moving(int start, int count) noexcept
{
    for (int i = start; i < start + count; ++i) {
        const float x = clampPosition(0.5f - mix_[i]);
        output_[i] = inputA_[i] * fade(1.0f - x) + inputB_[i] * fade(x);
    }
}

// The mix pin is not consulted: both signal inputs have to be marked.
bool ug_cross_fade::PPGetActiveFlag() { return isMarked(plugs[kMixA]) && isMarked(plugs[kMixB]); }

namespace {
// These constants exist for their initialisers, which register the two modules during static
// initialisation.
const bool panRegistered = registerNumbered(L"Pan", 437, 303, &ug_pan::CreateObject, 0x100);
const bool mixRegistered = registerNumbered(L"X-Mix", 442, 303, &ug_cross_fade::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_pan)

} // namespace kx::modules
