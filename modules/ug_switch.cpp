// "Switch (1->Many)" and "Switch (Many->1)": route audio by a number. The many side is an
// auto-duplicated pin, so the patch file decides how many outputs (inputs) there are;
// "Choice" picks k = min(n - 1, max(Choice, 0)).
//
// 1->Many: the input goes to the chosen output; an output that loses the input is written
// with zeros for exactly one block and then left alone (it reports a single change, so what
// it feeds may sleep on the zeros). With no outputs at all nothing is selected.
// Many->1: the chosen input is copied; with no inputs the output is 0.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// Both switches list two fixed pins first, so the auto-duplicated pins start at index 2 and number
// plugs.size() - 2. With five plugs there are three, at indexes 2 to 4.
constexpr int kFirstSpare = 2;

// The two buffers must not overlap, as memcpy requires.
void copySamples(float* to, const float* from, int count) noexcept
{
    std::memcpy(to, from, sizeof(float) * static_cast<size_t>(count));
}

// The choice as an index among n, or -1 when there is nothing to choose.
int chosenIndex(int choice, int n) noexcept { return n > 0 ? std::min(n - 1, std::max(choice, 0)) : -1; }

// Copies the input to the selected output while the outputs that lost it are zeroed. onSetPin
// picks the process from the input's state and from whether a clear is pending; select moves the
// route and starts the clear.
class ug_switch final : public ug_base {
public:
    ug_switch()
    {
        flags |= ugflag::kSimdOverwritesBufferEnd;
        SetSubProcess(&ug_switch::sub_process);
    }
    static ug_base* CreateObject() { return new ug_switch; }
    ug_base* Create() override { return new ug_switch; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, &choice_, L"Choice", DR_IN, DT_ENUM, L"0", L"{AUTO}", 0,
                L"Chooses which output to route the input signal to.  Connect to a 'List Entry' module.", nullptr);
        ListPin(list, nullptr, L"Input", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &input_);
        ListPin(list, nullptr, L"Spare Output", DR_OUT, DT_FSAMPLE, L"", L"", 0x4c, L"", nullptr);
    }

    int Open() override
    {
        ug_base::Open();
        outputCount_ = static_cast<int>(plugs.size()) - kFirstSpare;
        // Every output starts with a block of zeros owed; select cancels that for the chosen one.
        // The max keeps a negative count from becoming a huge size_t.
        clearCountdown_.assign(static_cast<size_t>(std::max(outputCount_, 0)), blockSize());
        return 0;
    }

    void onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept override
    {
        // Runs until a first selection is made. The outputs that are not chosen report a single
        // change here, because select speaks only for the chosen output and the one it replaces.
        if (selected_ < 0) {
            const int first = chosenIndex(choice_, outputCount_);
            for (int k = 0; k < outputCount_; ++k)
                if (k != first)
                    output(k)->TransmitState(sampleClock, STATE_ONE_CHANGE);
        }
        // With three outputs, a Choice of 7 selects index 2 and a Choice of -1 selects index 0.
        if (plug == plugs[0] || selected_ < 0)
            select(chosenIndex(choice_, outputCount_));
        if (plug == plugs[1]) {
            inputState_ = state;
            if (selected_ >= 0)
                output(selected_)->TransmitState(sampleClock, state);
        }
        if (outputCount_ <= 0) {
            SetSubProcess(&ug_switch::process_sleep);
            return;
        }
        // Streaming input pays for the clearing loop only while zeros are owed. Any other state, a
        // single change included, takes the static path, which always runs the clearing loop and
        // then counts down.
        if (inputState_ == STATE_STREAMING) {
            SetSubProcess(anyToClear() ? &ug_switch::sub_process2 : &ug_switch::sub_process);
        } else {
            SetSubProcess(&ug_switch::sub_process_static);
            ResetStaticOutput();
        }
    }

    void Resume() noexcept override
    {
        ug_base::Resume();
        // A clear that was under way starts again with a full block; finished outputs (0 or less)
        // and the selected one (-1) stay as they are.
        for (int32_t& c : clearCountdown_)
            if (c > 0)
                c = blockSize();
    }

private:
    int blockSize() const noexcept { return audioMaster ? audioMaster->BlockSize() : 0; }
    UPlug* output(int k) const noexcept { return plugs[static_cast<size_t>(kFirstSpare + k)]; }
    bool anyToClear() const noexcept
    {
        return std::any_of(clearCountdown_.begin(), clearCountdown_.end(), [](int32_t c) { return c > 0; });
    }

    void select(int k) noexcept
    {
        if (k < 0)
            return;  // no outputs: the input is never routed anywhere
        // Choosing the same output again must not schedule a clear, or the live output would be
        // marked for zeros.
        if (selected_ >= 0 && selected_ != k) {
            clearCountdown_[static_cast<size_t>(selected_)] = blockSize();
            output(selected_)->TransmitState(sampleClock, STATE_ONE_CHANGE);
        }
        selected_ = k;
        // Cancels a clear still pending from when this output last lost the input, so that
        // anyToClear and Resume no longer count it.
        clearCountdown_[static_cast<size_t>(k)] = -1;
        // A static input is still a change for this output, whose buffer held something else, so
        // it is reported as a single change rather than as static.
        output(k)->TransmitState(sampleClock, inputState_ == STATE_STATIC ? STATE_ONE_CHANGE : inputState_);
        ResetStaticOutput();
    }

    void sub_process(int start, int count) noexcept
    {
        if (selected_ >= 0)
            copySamples(output(selected_)->GetSamplePtr() + start, input_ + start, count);
    }

    // Zeros the span on each output that still owes a clear, then copies the input. With a block
    // of 96 and spans of 40 and 56, a countdown goes 96, 56, 0, and the second span switches to
    // plain sub_process. That switch takes effect from the next span, hence the direct call at the
    // end.
    void sub_process2(int start, int count) noexcept
    {
        bool clearing = false;
        for (int k = 0; k < outputCount_; ++k) {
            int32_t& left = clearCountdown_[static_cast<size_t>(k)];
            if (k == selected_ || left <= 0)
                continue;
            std::fill_n(output(k)->GetSamplePtr() + start, count, 0.0f);
            left -= count;
            clearing = clearing || left > 0;
        }
        if (!clearing)
            SetSubProcess(&ug_switch::sub_process);
        sub_process(start, count);
    }

    void sub_process_static(int start, int count) noexcept
    {
        // sub_process2 selects the streaming process once nothing is left to clear, which would
        // lose the static countdown. The present process is therefore put back, and before
        // countDownStaticOutput, so that whatever that call selects is not overwritten.
        const ug_process_function current = GetSubProcess();
        sub_process2(start, count);
        SetSubProcess(current);
        countDownStaticOutput(count);
    }

    int16_t choice_ = 0;
    float* input_ = nullptr;
    int outputCount_ = 0;
    int selected_ = -1;
    state_type inputState_ = STATE_STATIC;
    // One entry per output: above 0 is the number of samples still to be zeroed, 0 or less means
    // none.
    std::vector<int32_t> clearCountdown_;
};

// Copies the selected input to the single output. The state of every input is remembered, selected
// or not, so a change of Choice can report the new source's state and pick the matching process at
// once.
class ug_switch2 final : public ug_base {
public:
    ug_switch2()
    {
        flags |= ugflag::kSimdOverwritesBufferEnd;
        SetSubProcess(&ug_switch2::sub_process);
    }
    static ug_base* CreateObject() { return new ug_switch2; }
    ug_base* Create() override { return new ug_switch2; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, &choice_, L"Choice", DR_IN, DT_ENUM, L"0", L"{AUTO}", 0,
                L"Chooses which output to route the input signal to.  Connect to a 'List Entry' module.", nullptr);
        ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
        ListPin(list, nullptr, L"Spare Input", DR_IN, DT_FSAMPLE, L"", L"", 0x24c, L"", nullptr);
    }

    int Open() override
    {
        ug_base::Open();
        inputCount_ = static_cast<int>(plugs.size()) - kFirstSpare;
        inputStates_.assign(static_cast<size_t>(std::max(inputCount_, 0)), STATE_STATIC);
        // Returns before select, which would otherwise index inputStates_ with the -1 that
        // chosenIndex gives for no inputs.
        if (inputCount_ <= 0) {
            SetSubProcess(&ug_switch2::sub_process_no_inputs);
            return 0;
        }
        select(chosenIndex(choice_, inputCount_));
        return 0;
    }

    void onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept override
    {
        if (plug == plugs[0]) {
            if (inputCount_ > 0)
                select(chosenIndex(choice_, inputCount_));
            chooseProcess();
            return;
        }
        const int k = plug->pinIndex - kFirstSpare;
        // Rejects pins that are not inputs of the many side; the output, at index 1, would give k
        // = -1.
        if (k < 0 || k >= inputCount_)
            return;
        // Stored before the test for the selected input, because select reads it when this input
        // is chosen later.
        inputStates_[static_cast<size_t>(k)] = state;
        if (k != selected_)
            return;
        plugs[1]->TransmitState(sampleClock, state);
        chooseProcess();
    }

private:
    // Needs a valid index. It only records the route and reports the output's state; onSetPin
    // follows it with chooseProcess.
    void select(int k) noexcept
    {
        selected_ = k;
        const state_type s = inputStates_[static_cast<size_t>(k)];
        plugs[1]->TransmitState(sampleClock, s == STATE_STATIC ? STATE_ONE_CHANGE : s);
    }

    // Restarts the static countdown whenever the source is not streaming, so a changed value is
    // written out again before the module can go quiet.
    void chooseProcess() noexcept
    {
        if (inputCount_ <= 0 || selected_ < 0) {
            SetSubProcess(&ug_switch2::sub_process_no_inputs);
            ResetStaticOutput();
        } else if (inputStates_[static_cast<size_t>(selected_)] == STATE_STREAMING) {
            SetSubProcess(&ug_switch2::sub_process);
        } else {
            SetSubProcess(&ug_switch2::sub_process_static);
            ResetStaticOutput();
        }
    }

    void sub_process(int start, int count) noexcept
    {
        if (selected_ >= 0)
            copySamples(output_ + start, plugs[static_cast<size_t>(kFirstSpare + selected_)]->GetSamplePtr() + start, count);
    }

    void sub_process_static(int start, int count) noexcept
    {
        sub_process(start, count);
        countDownStaticOutput(count);
    }

    // Zeros need writing only until the countdown is done, as on the static path.
    void sub_process_no_inputs(int start, int count) noexcept
    {
        std::fill_n(output_ + start, count, 0.0f);
        countDownStaticOutput(count);
    }

    int16_t choice_ = 0;
    float* output_ = nullptr;
    int inputCount_ = 0;
    int selected_ = -1;
    std::vector<state_type> inputStates_;
};

const bool registered[] = {
    registerNumbered(L"Switch (1->Many)", 438, 239, &ug_switch::CreateObject, 0x100),
    registerNumbered(L"Switch (Many->1)", 439, 239, &ug_switch2::CreateObject, 0x100),
};

} // namespace

KX_MODULE_LINK_KEEPER(ug_switch)

} // namespace kx::modules
