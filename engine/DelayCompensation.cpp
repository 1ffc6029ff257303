/*
 * Computes how late a module's input arrives by recursing upstream over its cables, and evens out
 * the paths. Each result is stored in cumulativeLatency, so a module reached over several paths is
 * worked out once. After the feeders are known, a cable whose source is earlier than the latest
 * one is cut and led through a new adjuster in the same container.
 */
#include "engine/DelayCompensation.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/ModuleLookup.h"
#include "engine/ug_base.h"

namespace kx::engine {
using namespace foundation;

int ug_base::calcDelayCompensation()
{
    if (cumulativeLatency != -1)
        return cumulativeLatency;
    // Zero while the inputs are computed: a loop through a feedback delay ends here.
    cumulativeLatency = 0;

    bool anyCable = false;
    // Only cabled inputs count. Feeders at 100 and 30 samples give longest 100 and shortest 30, so
    // the second cable needs 70 more; equal feeders need no adjuster.
    int longest = INT_MIN;
    int shortest = INT_MAX;
    for (UPlug* in : plugs) {
        if (!in->isIn())
            continue;
        const std::vector<UPlug*> feeders = in->connections;
        for (UPlug* feeder : feeders) {
            const int e = feeder->owner->calcDelayCompensation();
            anyCable = true;
            longest = std::max(longest, e);
            shortest = std::min(shortest, e);
        }
    }
    const int m = anyCable ? longest : 0;
    cumulativeLatency = m;

    IUgContainer* container = ParentContainer();
    if (anyCable && longest != shortest && container) {
        for (UPlug* in : plugs) {
            if (!in->isIn())
                continue;
            // A copy, because the loop cuts and makes cables at this same input.
            const std::vector<UPlug*> feeders = in->connections;
            for (UPlug* feeder : feeders) {
                ug_base* upstream = feeder->owner;
                const int e = upstream->cumulativeLatency;
                if (e >= m)
                    continue;
                const bool audio = in->datatype == DT_FSAMPLE;
                // A missing adjuster leaves the cable as it is.
                ug_base* adjuster = buildModuleById(audio ? L"KX LatencyAdjust" : L"KX LatencyAdjust-eventbased2");
                if (!adjuster)
                    continue;
                in->DeleteConnection(feeder);
                if (audioMaster)
                    audioMaster->AssignTemporaryHandle(adjuster);
                adjuster->AddFixedPlugs();
                adjuster->audioMaster = audioMaster;
                container->AddUG(adjuster);
                adjuster->SetupDynamicPlugs();

                auto* control = dynamic_cast<IUgLatencyAdjuster*>(adjuster);
                UPlug* first = adjuster->plugAt(0);
                UPlug* second = adjuster->plugAt(1);
                if (audio) {
                    if (control)
                        control->setLatencySamples(m - e);
                } else {
                    // The event adjuster gets its two plugs here, input first, in the datatype of
                    // the cable's input; they replace those read with plugAt above.
                    if (control)
                        control->setDatatype(in->datatype);
                    first = new UPlug(adjuster, DR_IN, in->datatype);
                    adjuster->AddPlug(first);
                    first->CreateBuffer();
                    second = new UPlug(adjuster, DR_OUT, in->datatype);
                    adjuster->AddPlug(second);
                    second->CreateBuffer();
                }
                connect(feeder, first);
                UPlug* reroute = in->reroutedTo;
                in->reroutedTo = nullptr;  // the cable must end at this input itself
                connect(second, in);
                in->reroutedTo = reroute;

                const bool perVoiceSource =
                    (upstream->flags & ugflag::kPolyphonic) || (feeder->flags & plugflag::kPerVoice);
                if (perVoiceSource && (flags & (ugflag::kPolyphonic | ugflag::kPolyphonicAggregator)))
                    adjuster->setFlags(ugflag::kPolyphonic);
                // Set directly, so a later call on the adjuster returns at once and does not add
                // its own latency again: 30 + 70 is already in m = 100.
                adjuster->cumulativeLatency = m;
                adjuster->setLatency(m - e);
            }
        }
    }

    if (latency_ != 0) {
        const int cap = audioMaster ? audioMaster->latencyCompensationMax() : 0;
        // Summed in 64 bits so that it cannot overflow before the cap applies. With m = 100, an
        // own latency of 20 and a cap of 110 the result is 110; a module without latency of its
        // own passes m on uncapped.
        cumulativeLatency = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(m) + latency_, cap));
    }
    return cumulativeLatency;
}

} // namespace kx::engine
