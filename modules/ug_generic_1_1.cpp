/*
 * Runs a per-sample operation over one input and saves work while that input is static. onSetPin
 * chooses between the derived sub_process, for a streaming input, and process_static, which wraps
 * the same operation in a countdown to sleep. The operations work on signal units, where 0.1 is
 * one volt, and the denormal and rectifier ones work on the float's bits.
 */
#include "modules/ug_generic_1_1.h"

#include <bit>
#include <cstdint>

#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

void ug_generic_1_1::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", &input_);
    ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
}

int ug_generic_1_1::Open()
{
    ug_base::Open();
    // Stands until the first onSetPin chooses by the input's state.
    SetSubProcess(&ug_generic_1_1::sub_process);
    return 0;
}

void ug_generic_1_1::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    // Index 1 is "Signal Out", by the order of ListInterface2; a pin listed before it would break
    // this.
    plugs[1]->TransmitState(time, state);
    if (plug->state == STATE_STREAMING) {
        SetSubProcess(&ug_generic_1_1::sub_process);
    } else {
        // The countdown restarts on each static change, so the new value is written over a whole
        // block before the module sleeps.
        ResetStaticOutput();
        SetSubProcess(&ug_generic_1_1::process_static);
    }
}

void ug_generic_1_1::process_static(int start, int count) noexcept
{
    sub_process(start, count);
    countDownStaticOutput(count);
}

// ---------------------------------------------------------------------------------------

namespace {

uint32_t bitsOf(float x) noexcept { return std::bit_cast<uint32_t>(x); }

// c = 10 x + 6e-7: the offset lifts values a hair below a whole volt (0.3f is 2.9999998 V
// times 10) onto it, so whole volts land on their own integer.
float wholeVolts(float x) noexcept { return 10.0f * x + 6e-7f; }

} // namespace

// Truncation goes towards zero, which for a negative c is already upwards: -2.5 V gives -2 V. From
// 0 up one is added: 2.5 V truncates to 2 and gives 3 V.
float ceilVolts(float x) noexcept
{
    const float c = wholeVolts(x);
    const int32_t n = truncToInt32(c);
    return 0.1f * static_cast<float>(c < 0.0f ? n : n + 1);  // n is at most 2^31 - 128
}

// Below zero, truncation goes up, so one is taken off: -2.5 V truncates to -2 and gives -3 V. The
// offset keeps -3 V in place: c is just above -3, truncates to -2 and comes back to -3. INT32_MIN
// is left as it is, since subtracting one would overflow.
float floorVolts(float x) noexcept
{
    const float c = wholeVolts(x);
    const int32_t n = truncToInt32(c);
    return 0.1f * static_cast<float>(c < 0.0f ? n - (n > INT32_MIN ? 1 : 0) : n);
}

float detectDenormal(float x) noexcept
{
    // Subtracting 1 first lets one comparison rule out zero as well: bits of 0 or 0x80000000 wrap
    // to 0x7fffffff after the mask and fail. Bits 1 become 0 and pass, 0xfffff becomes 0xffffe and
    // passes, and 0x100000 becomes 0xfffff and fails.
    return ((bitsOf(x) - 1u) & 0x7fffffffu) < 0xfffffu ? 0.5f : 0.0f;
}

// The mask covers the exponent and the top three fraction bits, the same bound as in
// detectDenormal: 0x000fffff becomes 0, 0x00100000 passes unchanged. Negative zero comes out as
// positive zero.
float cleanDenormal(float x) noexcept { return (bitsOf(x) & 0x7ff00000u) != 0 ? x : 0.0f; }

void ug_rectifier::sub_process(int start, int count) noexcept
{
    const float* in = input_ + start;
    float* out = output_ + start;
    // Clearing the bit needs no comparison: -0 gives 0, and a NaN stays a NaN.
    for (int i = 0; i < count; ++i)
        out[i] = std::bit_cast<float>(bitsOf(in[i]) & 0x7fffffffu);
}

void ug_denormal_detect::sub_process(int start, int count) noexcept
{
    const float* in = input_ + start;
    float* out = output_ + start;
    for (int i = 0; i < count; ++i)
        out[i] = detectDenormal(in[i]);
}

void ug_denormal_stop::sub_process(int start, int count) noexcept
{
    const float* in = input_ + start;
    float* out = output_ + start;
    for (int i = 0; i < count; ++i)
        out[i] = cleanDenormal(in[i]);
}

void ug_math_ceil::sub_process(int start, int count) noexcept
{
    const float* in = input_ + start;
    float* out = output_ + start;
    for (int i = 0; i < count; ++i)
        out[i] = ceilVolts(in[i]);
}

void ug_math_floor::sub_process(int start, int count) noexcept
{
    const float* in = input_ + start;
    float* out = output_ + start;
    for (int i = 0; i < count; ++i)
        out[i] = floorVolts(in[i]);
}

namespace {
const bool registered[] = {
    registerNumbered(L"Denormal Detector", 505, 144, &ug_denormal_detect::CreateObject, 0x100),
    registerNumbered(L"Denormal Cleaner", 504, 144, &ug_denormal_stop::CreateObject, 0x100),
    registerNumbered(L"Rectifier", 451, 303, &ug_rectifier::CreateObject, 0x100),
    registerNumbered(L"Ceil", 512, 312, &ug_math_ceil::CreateObject, 0x100),
    registerNumbered(L"Floor", 511, 312, &ug_math_floor::CreateObject, 0x100),
};
}

KX_MODULE_LINK_KEEPER(ug_generic_1_1)

} // namespace kx::modules
