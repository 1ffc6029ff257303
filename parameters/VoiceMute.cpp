/*
 * Passes a voice's input straight to its output while the voice is active, and scales it down to
 * zero along a table when it stops. open must run first, because it sets the fade lengths, finds
 * the tables and installs the copy process. After that onSetPins acts on changes of the active
 * state and installs the process that fits. A fade hands over to silence and the pre-gate to
 * copying by themselves, in the middle of a span if need be, through the shared counters
 * remaining_ and preGateCounter_.
 */
#include "parameters/VoiceMute.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parameters/StructuralModules.h"
#include "sdk/mp_registration.h"

namespace kx::parameters {

namespace {

// Sample counts of the fades: sampleRate / 200 (5 ms) and sampleRate / 50 (20 ms), at least
// one sample so that a bogus rate cannot make an empty fade or a huge table.
int32_t fadeLength(float sampleRate, float divisor) noexcept
{
    const float samples = sampleRate / divisor;
    // Written as a negated test so that a rate that is not a number also gives 1. At 44100 the
    // fast fade is 44100 / 200 = 220.5, cut to 220 samples, and the slow one 882.
    if (!(samples >= 1.0f))
        return 1;
    // The cap keeps the cast within int32, and the byte count in fadeCurve too: 10000001 floats
    // are 40000004 bytes.
    return samples < 1.0e7f ? static_cast<int32_t>(samples) : 10000000;
}

} // namespace

VoiceMute::VoiceMute()
{
    // The indexes must match the pin ids in the XML below.
    initializePin(0, input_);
    initializePin(1, voiceActive_);
    initializePin(2, output_);
    initializePin(3, legacyMode_);
}

void VoiceMute::fillFadeCurve(float* table, int32_t length) noexcept
{
    // Single precision throughout, pi rounded to float.
    const float pi = 3.1415927f;
    const float n = static_cast<float>(length);
    // The loop includes i = length, so the table needs one entry more than the length, and the
    // length must be at least 1 because n divides. With length 4 the entry at i = 2 is 0.5 sin(0)
    // + 0.5 = 0.5.
    for (int32_t i = 0; i <= length; ++i)
        table[i] = 0.5f * std::sin((static_cast<float>(i) / n - 0.5f) * pi) + 0.5f;
}

const float* VoiceMute::fadeCurve(const wchar_t* name, int32_t length, float sampleRate, std::vector<float>& fallback)
{
    if (kxmp::IMpHost* host = getHost()) {
        void* memory = nullptr;
        int32_t needsInitialise = 0;
        const int32_t bytes = (length + 1) * static_cast<int32_t>(sizeof(float));
        if (host->allocateSharedMemory(name, &memory, sampleRate, bytes, needsInitialise) == kxmp::MP_OK && memory) {
            auto* table = static_cast<float*>(memory);
            if (needsInitialise)
                fillFadeCurve(table, length);
            return table;
        }
    }
    // The module's vector owns this table, so the returned pointer holds until the vector is
    // assigned again, as a second open would do.
    fallback.assign(static_cast<size_t>(length) + 1, 0.0f);
    fillFadeCurve(fallback.data(), length);
    return fallback.data();
}

int32_t VoiceMute::open()
{
    // Stays 0 without a host, which makes both fades one sample long.
    float sampleRate = 0.0f;
    if (kxmp::IMpHost* host = getHost())
        host->getSampleRate(sampleRate);
    fastLength_ = fadeLength(sampleRate, 200.0f);
    slowLength_ = fadeLength(sampleRate, 50.0f);
    fastCurve_ = fadeCurve(L"VoiceMute:FadeCurveFast", fastLength_, sampleRate, ownFastCurve_);
    slowCurve_ = fadeCurve(L"VoiceMute:FadeCurveSlow", slowLength_, sampleRate, ownSlowCurve_);
    // Agrees with the initial passing_ = true: the input is copied until the first change of the
    // active state.
    setSubProcess(&VoiceMute::subProcessCopy);
    return MpBase::open();
}

void VoiceMute::onSetPins() noexcept
{
    if (voiceActive_.isUpdated()) {
        const float value = voiceActive_.getValue();
        const bool nowActive = value > 0.0f;
        // Only a change between active and inactive acts. A value going from 0 to negative during
        // the slow fade therefore does not restart it as a fast one.
        if (nowActive != active_) {
            if (nowActive) {
                passing_ = true;
                if (legacyMode_.getValue()) {
                    // Counting 4, 3, 2 and stopping at 1 gives the three silent samples.
                    preGateCounter_ = 4;
                    setSubProcess(&VoiceMute::subProcess3SamplePreGate);
                } else {
                    setSubProcess(&VoiceMute::subProcessCopy);
                }
            } else if (value < 0.0f) {
                passing_ = false;
                curve_ = fastCurve_;
                remaining_ = fastLength_;
                setSubProcess(&VoiceMute::subProcessMuting);
            } else {
                passing_ = false;
                curve_ = slowCurve_;
                remaining_ = slowLength_;
                setSubProcess(&VoiceMute::subProcessMuting);
            }
            active_ = nowActive;
        }
    }
    // Copying (or pre-gating), the output follows the input; fading, it streams until the end.
    output_.setStreaming(passing_ ? input_.isStreaming() : remaining_ > 0);
}

void VoiceMute::subProcessCopy(int32_t bufferOffset, int32_t sampleFrames) noexcept
{
    const float* in = input_.getBuffer();
    float* out = output_.getBuffer();
    if (in && out)
        std::memmove(out + bufferOffset, in + bufferOffset, static_cast<size_t>(sampleFrames) * sizeof(float));
}

void VoiceMute::subProcessMuting(int32_t bufferOffset, int32_t sampleFrames) noexcept
{
    const float* in = input_.getBuffer();
    float* out = output_.getBuffer();
    if (!in || !out || !curve_)
        return;
    int32_t i = 0;
    // Gains curve[length - 1] down to curve[0] = 0, one per sample.
    for (; i < sampleFrames && remaining_ > 0; ++i) {
        // remaining_ carries the position across spans: a fade of 220 samples in spans of 64 takes
        // 64, 64, 64 and 28, and the last span ends with 36 zeros.
        out[bufferOffset + i] = in[bufferOffset + i] * curve_[remaining_ - 1];
        --remaining_;
    }
    if (remaining_ > 0)
        return;
    // Not above 0, so later calls of onSetPins keep the output marked as not streaming while
    // silence runs.
    remaining_ = -1;
    output_.setStreaming(false, bufferOffset + i);
    // The silence process takes over only from the next call, so the rest of this span is cleared
    // here.
    std::fill(out + bufferOffset + i, out + bufferOffset + sampleFrames, 0.0f);
    setSubProcess(&VoiceMute::subProcessSilence);
}

void VoiceMute::subProcess3SamplePreGate(int32_t bufferOffset, int32_t sampleFrames) noexcept
{
    float* out = output_.getBuffer();
    if (!out)
        return;
    int32_t i = 0;
    // From a start of 4: zeros while the counter is above 1, three samples in all, carried
    // across spans.
    for (; i < sampleFrames && preGateCounter_ > 1; ++i) {
        out[bufferOffset + i] = 0.0f;
        --preGateCounter_;
    }
    if (preGateCounter_ > 1)
        return;
    preGateCounter_ = 0;
    // onSetPins copied the input's streaming state before the zeros ran out. For an input that is
    // not streaming, this marks the sample where the output goes from zero to the input's value.
    if (!input_.isStreaming())
        output_.setStreaming(false, bufferOffset + i);
    setSubProcess(&VoiceMute::subProcessCopy);
    // The rest of the span must be copied now: of 64 frames, 3 are zero and 61 come from the
    // input.
    if (i < sampleFrames)
        subProcessCopy(bufferOffset + i, sampleFrames - i);
}

void VoiceMute::subProcessSilence(int32_t bufferOffset, int32_t sampleFrames) noexcept
{
    if (float* out = output_.getBuffer())
        std::fill(out + bufferOffset, out + bufferOffset + sampleFrames, 0.0f);
}

namespace {

constexpr const char* kVoiceMuteXml = R"(<PluginList>
<Plugin id="KX Voice Mute" name="Voice Mute" category="Debug" simdOverwritesBufferEnd="true" alwaysExport="true">
  <Audio>
    <Pin id="0" name="Input1" direction="in" datatype="float" rate="audio"/>
    <Pin id="1" name="VoiceActive" direction="in" datatype="float" hostConnect="Voice/Active" isPolyphonic="true"/>
    <Pin id="2" name="Output" direction="out" datatype="float" rate="audio"/>
    <Pin id="3" name="legacyMode" direction="in" datatype="bool"/>
  </Audio>
</Plugin>
</PluginList>)";

// The initialiser does the registration when the program or library is loaded.
const bool registered = kxmp::Register<VoiceMute>::withXml(kVoiceMuteXml);

} // namespace

// A call from another file makes the linker keep this one, which it could otherwise drop from a
// static library together with the registration.
void linkVoiceMuteModule() { (void)registered; }

} // namespace kx::parameters
