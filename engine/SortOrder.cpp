#include "engine/SortOrder.h"

#include "engine/Module_Info.h"
#include "engine/ug_base.h"

namespace kx::engine {
using namespace foundation;

namespace {

// A pair's first module whose link was cut: it feeds nothing in the block (its outputs stand
// for the second module's), so it is numbered after every other module.
constexpr int kLoopReceiver = -3;

bool inFeedbackDelayFamily(const ug_base* m)
{
    const Module_Info* type = m->getModuleType();
    return type && (type->GetFlags() & kFeedbackDelayFamily) != 0;
}

// The cable into a feedback delay's second module from its first: the second module's first
// plug, a MIDI input, fed by the last plug of another member of the family.
bool isFeedbackDelayLink(const ug_base* m, const UPlug* input, const UPlug* feeder)
{
    return inFeedbackDelayFamily(m) && input->pinIndex == 0 && input->datatype == DT_MIDI2 &&
           inFeedbackDelayFamily(feeder->owner) && feeder->owner != m &&
           feeder == feeder->owner->plugs.back();
}

bool hasCabledOutput(const ug_base* m)
{
    for (const UPlug* p : m->plugs)
        if (p->isOut() && !p->connections.empty())
            return true;
    return false;
}

} // namespace

std::unique_ptr<FeedbackTrace> ug_base::CalcSortOrder3(int& counter)
{
    if (sortOrder >= 0)
        return nullptr;
    sortOrder = -2;

    for (UPlug* input : plugs) {
        if (!input->isIn())
            continue;
        for (size_t c = 0; c < input->connections.size(); ++c) {
            UPlug* feeder = input->connections[c];
            ug_base* upstream = feeder->owner;
            if (upstream->sortOrder == -1) {
                std::unique_ptr<FeedbackTrace> trace = upstream->CalcSortOrder3(counter);
                if (!trace)
                    continue;
                if (trace->complete)
                    return trace;
                if (isFeedbackDelayLink(this, input, feeder)) {
                    // The pair lies on a loop: cut its link; this second module runs first.
                    input->DeleteConnection(feeder);
                    upstream->sortOrder = kLoopReceiver;
                    sortOrder = ++counter;
                    return nullptr;
                }
                sortOrder = -1;
                trace->AddLine(input, feeder);
                if (!trace->lines.empty() && trace->lines.front().second.module == this)
                    trace->complete = true;
                return trace;
            }
            if (upstream->sortOrder == -2) {
                sortOrder = -1;
                auto trace = std::make_unique<FeedbackTrace>(FeedbackTrace::kLoop);
                trace->AddLine(input, feeder);
                if (upstream == this)
                    trace->complete = true;
                return trace;
            }
        }
    }
    sortOrder = ++counter;
    return nullptr;
}

std::unique_ptr<FeedbackTrace> SortOrderSetup3(const std::vector<ug_base*>& modules, int& counter,
                                               std::vector<ug_base*>* loopReceivers)
{
    for (ug_base* m : modules)
        if (m->sortOrder == -1 && !hasCabledOutput(m))
            if (auto trace = m->CalcSortOrder3(counter)) {
                trace->complete = true;
                return trace;
            }
    for (ug_base* m : modules)
        if (m->sortOrder == -1)
            if (auto trace = m->CalcSortOrder3(counter)) {
                trace->complete = true;
                return trace;
            }
    for (ug_base* m : modules) {
        if (m->sortOrder != kLoopReceiver)
            continue;
        if (loopReceivers)
            loopReceivers->push_back(m);
        else
            m->sortOrder = ++counter;
    }
    return nullptr;
}

} // namespace kx::engine
