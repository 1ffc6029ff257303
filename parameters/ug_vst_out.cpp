#include "parameters/ug_vst_out.h"

#include <algorithm>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "parameters/HostIoModules.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

ug_vst_out::ug_vst_out()
{
    flags |= ugflag::kPolyphonicAggregator;
    SetSubProcess(&ug_vst_out::subProcessModeCheck);
}

void ug_vst_out::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Audio", DR_IN, DT_FSAMPLE, L"", L"",
            static_cast<int>(pinflag::kLinearInput | pinflag::kCustomisable | pinflag::kAutoDuplicate), L"", nullptr);
}

UPlug* ug_vst_out::addAudioPlug() { return addDuplicateAudioPlug(*this, kAudioPin, DR_IN); }

int ug_vst_out::audioPlugCount() const noexcept { return std::max(static_cast<int>(plugs.size()) - 1, 0); }

int ug_vst_out::Open()
{
    ug_base::Open();
    const auto outputs = static_cast<size_t>(audioPlugCount());
    hostOutputs_.assign(outputs, nullptr);
    silent_.assign(outputs, 0);
    changed_.assign(outputs, 0);
    hostIoMaster_ = dynamic_cast<IHostIoMaster*>(AudioMaster2());
    SetSubProcess(&ug_vst_out::subProcessModeCheck);
    return 0;
}

void ug_vst_out::setIoBuffers(float* const* outputs, int count, int stride, int64_t hostBlockStartClock) noexcept
{
    stride_ = std::max(stride, 1);
    hostBlockStart_ = hostBlockStartClock;
    // An output beyond the host's channels goes nowhere: sharing the first channel would
    // overwrite what output 0 wrote there.
    for (size_t k = 0; k < hostOutputs_.size(); ++k)
        hostOutputs_[k] = static_cast<int>(k) < count ? hostChannelFor(outputs, count, k) : nullptr;
}

void ug_vst_out::startFade(bool fadeOut) noexcept
{
    const float rate = getSampleRate();
    fadeLengthSamples_ = rate > 0.0f ? static_cast<double>(rate) * kFadeSeconds : 1.0;
    fadeDirection_ = fadeOut ? -1.0 : 1.0;
    targetGain_ = fadeOut ? 0.0f : 1.0f;
    fadeStartGain_ = gain_;
    fadePosition_ = 0;
    SetSubProcess(&ug_vst_out::subProcessModeCheck);
}

double ug_vst_out::fadeGainAt(int64_t samplesIntoFade) const noexcept
{
    const double g = fadeStartGain_ + fadeDirection_ * static_cast<double>(samplesIntoFade) / fadeLengthSamples_;
    return std::clamp(g, 0.0, 1.0);
}

void ug_vst_out::subProcessModeCheck(int bufferOffset, int sampleFrames) noexcept
{
    if (gain_ == targetGain_)
        SetSubProcess(&ug_vst_out::subProcessCopy);
    else
        SetSubProcess(&ug_vst_out::subProcessFade);
    (this->*GetSubProcess())(bufferOffset, sampleFrames);
}

template <class Write>
void ug_vst_out::forEachHostOutput(int bufferOffset, Write&& write) noexcept
{
    const int64_t position = std::max<int64_t>(sampleClock - hostBlockStart_, 0) * stride_;
    const size_t count = std::min(hostOutputs_.size(), plugs.size() - 1);
    for (size_t k = 0; k < count; ++k) {
        if (float* out = hostOutputs_[k]) {
            const float* in = plugs[k + 1]->GetSamplePtr();
            write(out + position, in ? in + bufferOffset : nullptr);
        }
    }
}

void ug_vst_out::subProcessCopy(int bufferOffset, int sampleFrames) noexcept
{
    const int64_t stride = stride_;
    forEachHostOutput(bufferOffset, [&](float* out, const float* in) {
        if (in && stride == 1) {
            std::copy_n(in, sampleFrames, out);
            return;
        }
        for (int j = 0; j < sampleFrames; ++j)
            out[j * stride] = in ? in[j] : 0.0f;
    });
}

void ug_vst_out::subProcessFade(int bufferOffset, int sampleFrames) noexcept
{
    const int64_t stride = stride_;
    forEachHostOutput(bufferOffset, [&](float* out, const float* in) {
        for (int j = 0; j < sampleFrames; ++j) {
            const auto g = static_cast<float>(fadeGainAt(fadePosition_ + j));
            out[j * stride] = in ? in[j] * g : 0.0f;
        }
    });
    fadePosition_ += sampleFrames;
    gain_ = static_cast<float>(fadeGainAt(fadePosition_));
    if (fadeDirection_ < 0.0 && gain_ <= 0.0f) {
        gain_ = 0.0f;
        if (hostIoMaster_)
            hostIoMaster_->onFadeOutComplete();
    } else if (fadeDirection_ >= 0.0 && gain_ >= 1.0f) {
        gain_ = 1.0f;
        SetSubProcess(&ug_vst_out::subProcessModeCheck);
    }
}

void ug_vst_out::onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept
{
    if (!plug || plug->pinIndex < 1)
        return;
    const auto k = static_cast<size_t>(plug->pinIndex - 1);
    if (k >= silent_.size())
        return;
    // NaN compares unequal, so it is not silence.
    silent_[k] = state != STATE_STREAMING && plug->getValue() == 0.0f ? 1 : 0;
    changed_[k] = 1;
}

uint64_t ug_vst_out::updateSilenceFlags(int first, int count) noexcept
{
    uint64_t bits = ~uint64_t{0};
    for (int k = 0; k < count; ++k) {
        const int64_t b = static_cast<int64_t>(first) + k;
        bool isSilent = false;
        if (b >= 0 && b < static_cast<int64_t>(silent_.size())) {
            const auto i = static_cast<size_t>(b);
            isSilent = silent_[i] && !changed_[i];
            changed_[i] = 0;
        }
        if (!isSilent && k < 64)
            bits &= ~(uint64_t{1} << k);
    }
    return bits;
}

void ug_vst_out::HandleEvent(KestrixEvent* event) noexcept
{
    if (event->type() == EV_MIDI) {
        // Every channel goes to the host: no channel filter here.
        midiBuffer_.Add(event->timeStamp, static_cast<const unsigned char*>(event->data()), event->size());
        return;
    }
    ug_base::HandleEvent(event);
}

namespace {
[[maybe_unused]] const bool registered = [] {
    CModuleFactory::Instance().RegisterModule(new Module_Info(L"VST Output", 495, 32829, nullptr, &ug_vst_out::CreateObject, 0));
    return true;
}();
} // namespace

void linkVstOutModule() { (void)registered; }

} // namespace kx::parameters
