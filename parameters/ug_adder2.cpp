/*
 * Sums a variable number of audio inputs into one output, doing as little work per span as the
 * input states allow. Pin events only note which plugs changed and put processPending in front; at
 * the next span it refreshes the noted inputs, sends the output state and runs the loop that
 * chooseSum() picked. The running list, the stream bits and the static values describe the same
 * inputs and must change together. They are sized from the plug list, so sizeRunningInputs() has
 * to follow every change to that list.
 */
#include "parameters/ug_adder2.h"

#include <algorithm>
#include <cmath>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "parameters/StructuralModules.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

// ---------------------------------------------------------------------------------------
// ug_adder2

ug_adder2::ug_adder2()
{
    flags |= ugflag::kSimdOverwritesBufferEnd;
}

// The order matters: Open() and processPending() take plug 0 as the output, and NewConnection()
// copies the last plug as the pattern for further inputs.
void ug_adder2::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    ListPin(list, nullptr, L"In", DR_IN, DT_FSAMPLE, L"0", L"", pinflag::kAdderInput | pinflag::kLinearInput, L"",
            nullptr);
}

void ug_adder2::sizeRunningInputs()
{
    inputs_.clear();
    // The table is indexed by pinIndex, so each audio input's pinIndex must be below plugs.size().
    inputOfPlug_.assign(plugs.size(), -1);
    for (UPlug* p : plugs)
        if (p->isIn() && p->datatype == DT_FSAMPLE) {
            inputOfPlug_[static_cast<size_t>(p->pinIndex)] = static_cast<int32_t>(inputs_.size());
            inputs_.push_back(p);
        }
    inputCount_ = static_cast<int32_t>(inputs_.size());
    running_.assign(inputs_.size(), nullptr);
    // One bit per input, rounded up to whole words: 64 inputs take one word, 65 take two.
    streamBits_.assign((inputs_.size() + 63) / 64, 0);
    inputValue_.assign(inputs_.size(), 0.0f);
    lastRunning_ = -1;
    inputsKnown_ = false;
    // The noted plugs are dropped here, so processPending must not stay selected. With
    // inputsKnown_ false, the next update looks at every input anyway.
    if (pendingChanges_ > 0)
        SetSubProcess(resume_);
    pendingChanges_ = 0;
    pendingPlugCount_ = 0;
}

int ug_adder2::Open()
{
    ug_base::Open();
    if (UPlug* out = plugAt(0); out && !output_)
        output_ = out->GetSamplePtr();
    sizeRunningInputs();
    return 0;
}

void ug_adder2::NewConnection(UPlug* from)
{
    UPlug* last = plugs.empty() ? nullptr : plugs.back();
    if (!from || !last || !last->isIn())
        return;
    // A plug that already has a cable is left alone; its copy gets a buffer before it is connected
    // and becomes the last plug, ready to serve as the next pattern.
    if (!last->connections.empty()) {
        auto* copy = new UPlug(this, last);
        AddPlug(copy);
        copy->CreateBuffer();
        last = copy;
    }
    connect(from, last);
    sizeRunningInputs();
}

bool ug_adder2::collectInputs() noexcept
{
    const int32_t oldLast = lastRunning_;
    const float oldStatic = staticSum_;
    lastRunning_ = -1;

    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    // With no audioMaster or a block size of 0 the upper bound becomes 0, so the clamp range stays
    // valid and the first sample is read.
    const int position = std::clamp(getBlockPosition(), 0, std::max(blockSize - 1, 0));
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const UPlug* p = inputs_[i];
        const float* buffer = p->GetSamplePtr();
        const bool streams = buffer && p->state == STATE_STREAMING;
        setStreamsAt(i, streams);
        // A streaming input or one without a buffer is stored as 0, so it adds nothing to the
        // static sum.
        inputValue_[i] = buffer && !streams ? buffer[position] : 0.0f;
        if (streams)
            running_[static_cast<size_t>(++lastRunning_)] = buffer;
    }
    staticSum_ = staticSumOfInputs();
    inputsKnown_ = true;
    return chooseSum(oldLast, oldStatic);
}

// Adds up from scratch in plug order instead of correcting the old sum, so rounding errors do not
// build up and a single-input update gives the same result as a full look.
float ug_adder2::staticSumOfInputs() const noexcept
{
    float sum = 0.0f;
    for (size_t i = 0; i < inputValue_.size(); ++i)
        if (!streamsAt(i))
            sum += inputValue_[i];
    return sum;
}

void ug_adder2::setStreamsAt(size_t i, bool streams) noexcept
{
    // The 64-bit one is needed because the shift can reach 63, beyond the width of an int.
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (streams)
        streamBits_[i / 64] |= bit;
    else
        streamBits_[i / 64] &= ~bit;
}

size_t ug_adder2::rankOf(size_t i) const noexcept
{
    size_t rank = 0;
    for (size_t w = 0; w < i / 64; ++w)
        rank += static_cast<size_t>(__builtin_popcountll(streamBits_[w]));
    // For i = 70 the loop counts all of word 0, and the mask 63 keeps bits 0 to 5 of word 1, which
    // are inputs 64 to 69. When i is a multiple of 64 the mask is 0 and nothing is added.
    const uint64_t below = (uint64_t{1} << (i % 64)) - 1;
    return rank + static_cast<size_t>(__builtin_popcountll(streamBits_[i / 64] & below));
}

// Returns -1 for a plug that is no audio input, or before the first full look; the callers then
// fall back to collectInputs().
int32_t ug_adder2::inputIndexOf(const UPlug& plug) const noexcept
{
    const size_t pin = static_cast<size_t>(plug.pinIndex);
    return inputsKnown_ && pin < inputOfPlug_.size() ? inputOfPlug_[pin] : -1;
}

bool ug_adder2::updateInput(const UPlug& plug) noexcept
{
    const int32_t index = inputIndexOf(plug);
    if (index < 0)
        return collectInputs();
    const int32_t oldLast = lastRunning_;
    const float oldStatic = staticSum_;
    refreshInput(plug, static_cast<size_t>(index));
    return chooseSum(oldLast, oldStatic);
}

bool ug_adder2::updatePending() noexcept
{
    if (pendingPlugCount_ > kPendingPlugs)
        return collectInputs();
    // All plugs are checked before the first is refreshed, so the fallback still sees the old
    // count and sum as its starting point for chooseSum().
    for (int32_t k = 0; k < pendingPlugCount_; ++k)
        if (inputIndexOf(*pendingPlugs_[static_cast<size_t>(k)]) < 0)
            return collectInputs();
    const int32_t oldLast = lastRunning_;
    const float oldStatic = staticSum_;
    for (int32_t k = 0; k < pendingPlugCount_; ++k) {
        const UPlug& plug = *pendingPlugs_[static_cast<size_t>(k)];
        refreshInput(plug, static_cast<size_t>(inputIndexOf(plug)));
    }
    return chooseSum(oldLast, oldStatic);
}

void ug_adder2::refreshInput(const UPlug& plug, size_t i) noexcept
{
    const float* buffer = plug.GetSamplePtr();
    const bool streams = buffer && plug.state == STATE_STREAMING;
    if (streams != streamsAt(i)) {
        // The running list keeps plug order, which fixes the order of the additions.
        const size_t rank = rankOf(i);
        // Since input i is not listed yet and running_ has a slot per input, there is room for one
        // more. If inputs 0, 2 and 3 stream and input 1 starts, its rank is 1: the entries of 2
        // and 3 move up one slot and slot 1 takes the new buffer.
        const auto end = running_.begin() + (lastRunning_ + 1);
        if (streams) {
            std::move_backward(running_.begin() + static_cast<std::ptrdiff_t>(rank), end, end + 1);
            running_[rank] = buffer;
            ++lastRunning_;
        } else {
            std::move(running_.begin() + static_cast<std::ptrdiff_t>(rank) + 1, end, running_.begin() + static_cast<std::ptrdiff_t>(rank));
            --lastRunning_;
        }
        setStreamsAt(i, streams);
    } else if (streams) {
        // Still streaming: its buffer may have moved.
        running_[rankOf(i)] = buffer;
    }
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    const int position = std::clamp(getBlockPosition(), 0, std::max(blockSize - 1, 0));
    const float oldValue = inputValue_[i];
    inputValue_[i] = buffer && !streams ? buffer[position] : 0.0f;
    // A silent input coming or going adds or takes away a 0: the sum stays exactly as it is.
    if (!(oldValue == 0.0f && inputValue_[i] == 0.0f))
        staticSum_ = staticSumOfInputs();
}

// Compares the new state with the one before the update. While anything streams it always reports
// a change; when nothing does, it reports one only if a stream has just stopped or the sum
// differs, and otherwise leaves the process function as it is.
bool ug_adder2::chooseSum(int32_t oldLast, float oldStatic) noexcept
{
    if (lastRunning_ >= 0) {
        if (staticSum_ != 0.0f || std::isnan(staticSum_))
            SetSubProcess(&ug_adder2::processMixedSum);
        else
            SetSubProcess(&ug_adder2::processPlainSum);
        return true;
    }
    // NaN never equals itself, so a NaN sum always counts as a change.
    if (oldLast >= 0 || !(staticSum_ == oldStatic)) {
        // Restarts the countdown that processStaticFill runs, so the new value is written for its
        // full length.
        ResetStaticOutput();
        SetSubProcess(&ug_adder2::processStaticFill);
        return true;
    }
    return false;
}

void ug_adder2::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    // Pin events reach a module only while it handles its events, and a span always follows
    // the events of one time: processPending looks at the inputs then.
    if (pendingChanges_ == 0) {
        // Saved on the first change only; a later one would store processPending itself as the
        // function to go back to.
        resume_ = GetSubProcess();
        pendingPlugCount_ = 0;
        SetSubProcess(&ug_adder2::processPending);
    }
    const auto listed = pendingPlugs_.begin() + std::min(pendingPlugCount_, kPendingPlugs);
    if (std::find(pendingPlugs_.begin(), listed, plug) == listed) {
        if (pendingPlugCount_ < kPendingPlugs)
            pendingPlugs_[static_cast<size_t>(pendingPlugCount_)] = plug;
        // The count stops at kPendingPlugs + 1, which is 9: enough to tell updatePending() that
        // the list is incomplete, however many more plugs change.
        pendingPlugCount_ = std::min(pendingPlugCount_ + 1, kPendingPlugs + 1);
    }
    ++pendingChanges_;
    pendingTime_ = time;
}

void ug_adder2::processPending(int bufferOffset, int sampleFrames) noexcept
{
    // Restored before the update because chooseSum() may keep the current function; the call at
    // the end would otherwise enter processPending again.
    SetSubProcess(resume_);
    const bool changed = updatePending();
    pendingChanges_ = 0;
    pendingPlugCount_ = 0;
    if (changed)
        if (UPlug* out = plugAt(0))
            out->TransmitState(pendingTime_, lastRunning_ >= 0 ? STATE_STREAMING : STATE_ONE_CHANGE);
    (this->*GetSubProcess())(bufferOffset, sampleFrames);
}

bool ug_adder2::BypassPin(UPlug* in, UPlug* out)
{
    ug_base::BypassPin(in, out);
    // A full look after the base class has handled the bypass, so running_ holds the buffer
    // pointers the plugs have now.
    collectInputs();
    return true;
}

void ug_adder2::processPlainSum(int bufferOffset, int sampleFrames) noexcept
{
    if (!output_ || lastRunning_ < 0)
        return;
    float* out = output_ + bufferOffset;
    // With a static sum of 0 the first input is simply copied, which also overwrites what the
    // previous span left in the output.
    std::memmove(out, running_[0] + bufferOffset, static_cast<size_t>(sampleFrames) * sizeof(float));
    addRunning(out, bufferOffset, sampleFrames);
}

namespace {

// out[s] = (((out[s] + a[s]) + b[s]) + c[s]) + d[s]: distinct buffers.
void addFour(float* __restrict out, const float* __restrict a, const float* __restrict b, const float* __restrict c,
             const float* __restrict d, int n) noexcept
{
    for (int s = 0; s < n; ++s)
        out[s] = (((out[s] + a[s]) + b[s]) + c[s]) + d[s];
}

} // namespace

void ug_adder2::addRunning(float* out, int bufferOffset, int sampleFrames) const noexcept
{
    // Adds inputs lastRunning_ down to 1 in that order; four at a time, so the output is read
    // and written once per four inputs.
    int32_t i = lastRunning_;
    // With lastRunning_ = 6 this pass adds inputs 6, 5, 4 and 3, and the loop below adds 2 and 1.
    // Input 0 is already in the output, put there by the caller.
    for (; i >= 4; i -= 4) {
        const float* a = running_[static_cast<size_t>(i)] + bufferOffset;
        const float* b = running_[static_cast<size_t>(i - 1)] + bufferOffset;
        const float* c = running_[static_cast<size_t>(i - 2)] + bufferOffset;
        const float* d = running_[static_cast<size_t>(i - 3)] + bufferOffset;
        addFour(out, a, b, c, d, sampleFrames);
    }
    for (; i > 0; --i) {
        const float* in = running_[static_cast<size_t>(i)] + bufferOffset;
        for (int s = 0; s < sampleFrames; ++s)
            out[s] += in[s];
    }
}

void ug_adder2::processMixedSum(int bufferOffset, int sampleFrames) noexcept
{
    if (!output_ || lastRunning_ < 0)
        return;
    float* out = output_ + bufferOffset;
    const float* first = running_[0] + bufferOffset;
    // A local copy, since writes through `out` could alias the float member and force a reload for
    // each sample.
    const float constant = staticSum_;
    for (int s = 0; s < sampleFrames; ++s)
        out[s] = first[s] + constant;
    addRunning(out, bufferOffset, sampleFrames);
}

void ug_adder2::processStaticFill(int bufferOffset, int sampleFrames) noexcept
{
    if (output_)
        std::fill_n(output_ + bufferOffset, sampleFrames, staticSum_);
    countDownStaticOutput(sampleFrames);
}

// ---------------------------------------------------------------------------------------
// ug_voice_combiner

ug_voice_combiner::ug_voice_combiner()
{
    // The base constructor has already set its own flag, so this one is added to it.
    flags |= ugflag::kPolyphonicAggregator;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// Runs during static initialisation, so both modules are registered as a side effect of setting
// this constant.
const bool registered = [] {
    auto& registry = CModuleFactory::Instance();
    registry.RegisterModule(new Module_Info(L"Float Adder2", 155, 32829, nullptr, &ug_adder2::CreateObject, 0));
    registry.RegisterModule(
        new Module_Info(L"Voice Combiner", 518, 324, nullptr, &ug_voice_combiner::CreateObject, moduleflag::kOnStructure));
    return true;
}();

} // namespace

// A call to this from elsewhere makes the linker keep this object file when it comes from a static
// library; otherwise the registration above could be left out.
void linkAdderModules() { (void)registered; }

} // namespace kx::parameters
