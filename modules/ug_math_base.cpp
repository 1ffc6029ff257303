/*
 * Computes one output from two inputs, changing the process function whenever an input's state
 * changes instead of testing states per sample. An event reaches onSetPin, chooseProcess picks a
 * loop from the two input states, and the chosen state is sent on from plug 2. With nothing
 * streaming, process_static works out one value, repeats it and counts down. The multiplier and
 * quantiser look for copy and zero cases first and otherwise fall back to chooseProcess. All of
 * this relies on plugs 0 and 1 being the inputs and plug 2 the output.
 */
#include "modules/ug_math_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

int ug_math_base::Open()
{
    ug_base::Open();
    SetSubProcess(&ug_math_base::process_static);
    return 0;
}

void ug_math_base::onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept { chooseProcess(time); }

void ug_math_base::chooseProcess(int64_t time) noexcept
{
    UPlug* in1 = plugs[0];
    UPlug* in2 = plugs[1];
    const bool streams1 = in1->state == STATE_STREAMING;
    const bool streams2 = in2->state == STATE_STREAMING;
    // Taking the larger state relies on STATE_STREAMING ranking highest: one streaming input is
    // then enough to make the output stream.
    state_type s = std::max(in1->state, in2->state);
    forcedZero_ = false;
    // Only a static input is tested, because its value holds until the next event, whereas a
    // streaming one may be 0 for a single sample. With input 1 streaming and input 2 static at 0,
    // s drops to a single change and process_static runs.
    if (zeroShortcut_ && ((!streams1 && in1->getValue() == 0.0f) || (!streams2 && in2->getValue() == 0.0f))) {
        s = STATE_ONE_CHANGE;
        forcedZero_ = true;
    }
    if (s != STATE_STREAMING) {
        // Without this, process_static would go on repeating the value computed for the previous
        // inputs.
        staticComputed_ = false;
        SetSubProcess(&ug_math_base::process_static);
        ResetStaticOutput();
    } else if (streams1 && streams2) {
        SetSubProcess(&ug_math_base::process_both_run);
    } else if (streams1) {
        SetSubProcess(&ug_math_base::process_A_run);
    } else {
        SetSubProcess(&ug_math_base::process_B_run);
    }
    plugs[2]->TransmitState(time, s);
}

// Sets forcedZero_ whatever zeroShortcut_ says, so the quantiser, built without the shortcut, can
// use it too. The next chooseProcess clears the flag again.
void ug_math_base::chooseStaticZero(int64_t time) noexcept
{
    forcedZero_ = true;
    staticComputed_ = false;
    SetSubProcess(&ug_math_base::process_static);
    ResetStaticOutput();
    plugs[2]->TransmitState(time, STATE_ONE_CHANGE);
}

void ug_math_base::process_static(int start, int count) noexcept
{
    if (!staticComputed_) {
        if (forcedZero_) {
            staticValue_ = 0.0f;
        } else {
            // With both inputs static any of the three loops would serve; this one runs for a
            // single sample through the virtual call, so a derived override such as the divider's
            // is used. The result lands in output_[start] and is read back from there.
            process_A_run(start, 1);
            staticValue_ = output_[start];
        }
        staticComputed_ = true;
    }
    std::fill_n(output_ + start, count, staticValue_);
    countDownStaticOutput(count);
}

void ug_math_base::process_copy_A(int start, int count) noexcept
{
    std::memcpy(output_ + start, input1_ + start, sizeof(float) * static_cast<size_t>(count));
}

void ug_math_base::process_copy_B(int start, int count) noexcept
{
    std::memcpy(output_ + start, input2_ + start, sizeof(float) * static_cast<size_t>(count));
}

bool ug_math_base::PPGetActiveFlag()
{
    const auto marked = [](const UPlug* p) { return (p->flags & plugflag::kPPDownstream) != 0; };
    return marked(plugs[0]) && marked(plugs[1]);
}

// ---------------------------------------------------------------------------------------

float quantise(float x, float step) noexcept
{
    // The argument order matters: std::max returns its first argument when the comparison with NaN
    // is false, so swapping them would let a NaN step through.
    const float s = std::max(1e-9f, step);  // a NaN step counts as the smallest step
    // Adding half a step before the floor rounds halves up, also below zero: with step 0.25, 0.375
    // gives 2 steps, or 0.5, while -0.375 gives -1 step, or -0.25.
    const float steps = std::floor((x + s * 0.5f) / s);
    return steps == steps ? steps * s : 0.0f;  // NaN gives 0
}

void ug_math_sub::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"Input 2 is Subtracted from Input 1", &input1_);
    ListPin(list, nullptr, L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"", &input2_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
}

void ug_math_mult::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", 0x200, L"The 2 inputs are Multiplied", &input1_);
    ListPin(list, nullptr, L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"", &input2_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
}

void ug_math_div::process_A_run(int start, int count) noexcept
{
    // For 8 V over 2 V the signals are 0.8 and 0.2, so the factor is 0.5 and the output 0.4, which
    // is 4 V. A zero divisor makes the factor infinite, and a zero input then gives NaN.
    const float factor = 0.1f / input2_[start];
    for (int i = start; i < start + count; ++i)
        output_[i] = input1_[i] * factor;
}

void ug_math_div::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", 0x200, L"Input 1 is Divided by Input 2", &input1_);
    ListPin(list, nullptr, L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"", &input2_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
}

void ug_multiplier::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Input 1", DR_IN, DT_FSAMPLE, L"8", L"", 0x200,
            L"The 2 inputs are Multiplied. Then 'normalised' eg 5V multiplied by 2 V = 1V, (5 * 2 ) / 10 ", &input1_);
    ListPin(list, nullptr, L"Input 2", DR_IN, DT_FSAMPLE, L"8", L"", 0x200, L"", &input2_);
    ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
}
void ug_multiplier::onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept
{
    const bool streams1 = plugs[0]->state == STATE_STREAMING;
    const bool streams2 = plugs[1]->state == STATE_STREAMING;
    // The shortcuts apply when exactly one input streams, so the other has a single value to test.
    // Two static or two streaming inputs go to chooseProcess.
    if (streams1 != streams2) {
        const float other = streams1 ? plugs[1]->getValue() : plugs[0]->getValue();
        if (other == 0.0f) {
            chooseStaticZero(time);
            return;
        }
        if (other == 1.0f) {  // 10 V: unity gain
            // Copies whichever input streams, so the output must be reported as streaming although
            // the gain is static.
            SetSubProcess(streams1 ? &ug_multiplier::process_copy_A : &ug_multiplier::process_copy_B);
            plugs[2]->TransmitState(time, STATE_STREAMING);
            return;
        }
    }
    chooseProcess(time);
}

void ug_quantiser::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", &input1_);
    ListPin(list, nullptr, L"Step Size", DR_IN, DT_FSAMPLE, L"1", L"", 1, L"Quantisation step size in Volts", &input2_);
    ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
}
void ug_quantiser::onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept
{
    UPlug* signal = plugs[0];
    UPlug* step = plugs[1];
    // Written as a negated comparison so that a NaN step also takes the copy path. A static signal
    // with such a step is not copied: it goes on to quantise, where the step is raised to 1e-9.
    if (signal->state == STATE_STREAMING && step->state != STATE_STREAMING && !(step->getValue() > 0.0f)) {
        SetSubProcess(&ug_quantiser::process_copy_A);
        plugs[2]->TransmitState(time, STATE_STREAMING);
        return;
    }
    // Zero rounds to zero at any step, so the output can go static even while the step input
    // streams.
    if (signal->state != STATE_STREAMING && signal->getValue() == 0.0f) {
        chooseStaticZero(time);
        return;
    }
    chooseProcess(time);
}

namespace {
// Two of the names create the same class, so a change to ug_multiplier alters both modules.
const bool registered[] = {
    registerNumbered(L"Subtract", 508, 312, &ug_math_sub::CreateObject, 0x100),
    registerNumbered(L"Multiply", 506, 312, &ug_math_mult::CreateObject, 0x100),
    registerNumbered(L"Divide", 507, 312, &ug_math_div::CreateObject, 0x100),
    registerNumbered(L"Ring Modulator", 461, 317, &ug_multiplier::CreateObject, 0x100),
    registerNumbered(L"Level Adj", 411, 303, &ug_multiplier::CreateObject, 0x100),
    registerNumbered(L"Quantiser", 503, 303, &ug_quantiser::CreateObject, 0x100),
};
}

KX_MODULE_LINK_KEEPER(ug_math_base)

} // namespace kx::modules
