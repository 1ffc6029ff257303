/*
 * Splits each block at the samples where an input level changes, so that a derived module can work
 * on events while its outputs stay exact to the sample. onSetPin picks the path: process_run scans
 * streaming inputs, while static ones get a direct input_changed call and then sub_process. Both
 * paths write through render, and the derived module's setOutput calls rely on sampleClock being
 * on the event.
 */
#include "modules/ug_logic_complex.h"

#include <algorithm>

namespace kx::modules {
using namespace foundation;
using namespace engine;

ug_logic_complex::ug_logic_complex() { SetSubProcess(&ug_logic_complex::sub_process); }

void ug_logic_complex::listBitOutputs(std::vector<InterfaceObject*>& list, int count)
{
    static const wchar_t* const kNames[] = {L"B0", L"B1", L"B2", L"B3", L"B4", L"B5", L"B6", L"B7", L"B8", L"B9"};
    for (int k = 0; k < count && k < 10; ++k)
        ListPin(list, nullptr, kNames[k], DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
}

int ug_logic_complex::Open()
{
    inputs_.clear();
    size_t outputs = 0;
    for (UPlug* p : plugs) {
        if (p->isIn() && p->datatype == DT_FSAMPLE)
            inputs_.push_back(p);
        else if (p->isOut() && p->datatype == DT_FSAMPLE)
            ++outputs;
    }
    // Levels start low, so an input that is already high counts as a change on its first streamed
    // sample. Only process_run updates them, so input_changed may be called for a level it has
    // already seen; derived modules track their own edges.
    levels_.assign(inputs_.size(), 0);
    outputs_.assign(outputs, smart_output(smart_output::kJump, 0));
    size_t k = 0;
    for (UPlug* p : plugs)
        if (p->isOut() && p->datatype == DT_FSAMPLE) {
            // Outputs are numbered in plug order, which is the k that setOutput and showBits take.
            smart_output& out = outputs_[k++];
            out.Attach(p);
            out.Jump(0.0f);
        }
    return ug_base::Open();
}

void ug_logic_complex::onSetPin(int64_t /*time*/, UPlug* /*plug*/, state_type /*state*/) noexcept
{
    Wake();
    anyStreaming_ = std::any_of(inputs_.begin(), inputs_.end(), [](const UPlug* p) { return p->state == STATE_STREAMING; });
    if (anyStreaming_) {
        // input_changed is not called here, because process_run finds the changes sample by
        // sample.
        SetSubProcess(&ug_logic_complex::process_run);
    } else {
        SetSubProcess(&ug_logic_complex::sub_process);
        input_changed();
    }
}

void ug_logic_complex::Resume() noexcept
{
    ug_base::Resume();
    for (smart_output& out : outputs_)
        out.Resume();
}

void ug_logic_complex::render(int start, int count, bool& canSleep) noexcept
{
    for (smart_output& out : outputs_)
        out.Process(start, count, canSleep);
}

// Streaming inputs: the clock visits each sample where a level changes (the engine moves it
// over the whole span afterwards, so it is put back).
void ug_logic_complex::process_run(int start, int count) noexcept
{
    const int64_t spanStart = sampleClock;
    // The sleep answer is ignored: streaming inputs must still be scanned when the outputs are at
    // rest.
    bool unused = true;
    int rendered = start;
    for (int i = start; i < start + count; ++i) {
        bool changed = false;
        for (size_t k = 0; k < inputs_.size(); ++k) {
            const bool was = levels_[k] != 0;
            const bool now = logicLevel(inputs_[k]->GetSamplePtr()[i], was);
            if (now != was) {
                levels_[k] = now ? 1 : 0;
                changed = true;
            }
        }
        if (!changed)
            continue;
        // The samples before the change are written first, while the outputs still hold their old
        // targets. With start 0, count 64 and changes at 20 and 50, the pieces are 0 to 19, 20 to
        // 49 and, after the loop, 50 to 63. A change on the first sample renders an empty piece.
        render(rendered, i - rendered, unused);
        rendered = i;
        sampleClock = spanStart + (i - start);
        input_changed();
    }
    render(rendered, start + count - rendered, unused);
    sampleClock = spanStart;
}

void ug_logic_complex::sub_process(int start, int count) noexcept
{
    // Shared by all outputs: one that still needs rendering clears it and keeps the module awake.
    bool canSleep = true;
    render(start, count, canSleep);
    if (canSleep && !anyStreaming_)
        SetSubProcess(&ug_logic_complex::process_sleep);
}

} // namespace kx::modules
