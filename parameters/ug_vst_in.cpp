#include "parameters/ug_vst_in.h"

#include <algorithm>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "parameters/HostIoModules.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

ug_vst_in::ug_vst_in() { SetSubProcess(&ug_base::process_sleep); }

void ug_vst_in::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Audio", DR_OUT, DT_FSAMPLE, L"", L"", static_cast<int>(pinflag::kAutoDuplicate), L"", nullptr);
}

UPlug* ug_vst_in::addAudioPlug() { return addDuplicateAudioPlug(*this, kAudioPin, DR_OUT); }

int ug_vst_in::audioPlugCount() const noexcept { return std::max(static_cast<int>(plugs.size()) - 1, 0); }

int ug_vst_in::Open()
{
    ug_base::Open();
    midiOut_ = plugAt(kMidiPin);
    hostInputs_.assign(static_cast<size_t>(audioPlugCount()), nullptr);
    for (size_t i = 1; i < plugs.size(); ++i)
        plugs[i]->TransmitState(sampleClock, STATE_STREAMING);
    if (audioPlugCount() > 0)
        SetSubProcess(&ug_vst_in::subProcess);
    else
        SetSubProcess(&ug_base::process_sleep);
    return 0;
}

void ug_vst_in::setInputs(const float* const* inputs, int count, int stride, int offset, int64_t hostBlockStartClock) noexcept
{
    stride_ = std::max(stride, 1);
    hostBlockStart_ = hostBlockStartClock;
    const size_t first = offset > 0 ? static_cast<size_t>(offset) * static_cast<size_t>(stride_) : 0;
    for (size_t k = 0; k < hostInputs_.size(); ++k) {
        const float* channel = hostChannelFor(inputs, count, k);
        hostInputs_[k] = channel ? channel + first : nullptr;
    }
}

void ug_vst_in::setInputSilent(int input, bool silent) noexcept
{
    if (input < 0 || input >= audioPlugCount())
        return;
    UPlug* plug = plugs[static_cast<size_t>(input) + 1];
    const state_type wanted = silent ? STATE_STATIC : STATE_STREAMING;
    if (plug->state != wanted)
        plug->TransmitState(sampleClock, wanted);
}

void ug_vst_in::subProcess(int bufferOffset, int sampleFrames) noexcept
{
    const int64_t position = std::max<int64_t>(sampleClock - hostBlockStart_, 0);
    const size_t count = std::min(hostInputs_.size(), plugs.size() - 1);
    for (size_t k = 0; k < count; ++k) {
        float* out = plugs[k + 1]->GetSamplePtr();
        if (!out)
            continue;
        out += bufferOffset;
        const float* in = hostInputs_[k];
        if (!in) {
            std::fill_n(out, sampleFrames, 0.0f);
            continue;
        }
        in += position * stride_;
        if (stride_ == 1) {
            std::copy_n(in, sampleFrames, out);
        } else {
            for (int j = 0; j < sampleFrames; ++j)
                out[j] = in[static_cast<int64_t>(j) * stride_];
        }
    }
}

namespace {
[[maybe_unused]] const bool registered = [] {
    CModuleFactory::Instance().RegisterModule(new Module_Info(L"VST Input", 494, 32829, nullptr, &ug_vst_in::CreateObject, 0));
    return true;
}();
} // namespace

void linkVstInModule() { (void)registered; }

} // namespace kx::parameters
