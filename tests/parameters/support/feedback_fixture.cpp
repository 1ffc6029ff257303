/*
 * Small hand-built module graphs for the feedback and sort-order tests. Modules go into a
 * Container, whose sortCleanupAndOpen numbers them, removes the bypassable ones and opens the rest
 * through Master in sort order, or returns a trace and opens nothing. Probe is the configurable
 * module in such a graph: it records the events and samples reaching it, and plays a signal, mixes
 * in a feedback pin or forwards events.
 */
#include "engine/FeedbackTrace.h"
#include "support/feedback_fixture.h"

#include <algorithm>

#include "engine/SortOrder.h"
#include "engine/Voice.h"
#include "parameters/ug_feedback_delays.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace fbfix {

// ---------------------------------------------------------------------------------------
// Master

void Master::open(const std::vector<ug_base*>& modules)
{
    std::vector<ug_base*> ordered = modules;
    // Sorts a copy, leaving the caller's list alone; the stable sort keeps modules with equal
    // numbers in the order given.
    std::stable_sort(ordered.begin(), ordered.end(), [](ug_base* a, ug_base* b) { return a->sortOrder < b->sortOrder; });
    FakeAudioMaster::open(ordered);
}

// ---------------------------------------------------------------------------------------
// Container

namespace {

class DefaultSetter : public fixture::StandInSetter {
public:
    DefaultSetter() : StandInSetter(ugflag::kDefaultSetter) {}
    ug_base* Create() override { return new DefaultSetter; }
};

} // namespace

Container::Container(Master* master)
{
    audioMaster = master;
    master->AssignTemporaryHandle(this);
}

void Container::AddUG(ug_base* module)
{
    module->setParentContainer(this);
    // A module that already has a master keeps it.
    if (!module->audioMaster)
        module->audioMaster = audioMaster;
    VoiceList::AddUG(module);
}

ug_base* Container::GetDefaultSetter()
{
    // Made on first request and then reused, so all callers share one setter.
    if (!defaultSetter_) {
        defaultSetter_ = new DefaultSetter;
        // Into voice 0 with the shared modules, whichever voice is being built.
        voice(0)->AddUG(defaultSetter_);
        // Adding directly to the voice skips Container::AddUG, so the parent is set by hand.
        defaultSetter_->setParentContainer(this);
        defaultSetter_->SetupWithoutCug();
    }
    return defaultSetter_;
}

std::vector<ug_base*> Container::modules() const
{
    std::vector<ug_base*> list;
    ExportUgs(list);
    return list;
}

bool Container::holds(const ug_base* module) const
{
    const std::vector<ug_base*> list = modules();
    return std::find(list.begin(), list.end(), module) != list.end();
}

std::unique_ptr<FeedbackTrace> Container::sortCleanupAndOpen()
{
    int counter = -1;
    // A non-null trace ends the run before any module is removed or opened.
    if (auto trace = SortOrderSetup3(modules(), counter))
        return trace;
    SortAll3();
    std::vector<ug_base*> registered = FindBypassableModules(modules());
    CleanupBypassableModules(registered);
    // A default setter made by the removal comes last, after everything numbered.
    for (ug_base* m : modules())
        if (m->sortOrder < 0)
            m->sortOrder = ++counter;
    // The list is fetched again because the clean-up may have changed it. The cast relies on the
    // constructor having stored a Master.
    static_cast<Master*>(audioMaster)->open(modules());
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Probe

Probe::Probe() { SetSubProcess(&Probe::process); }

UPlug* Probe::addPlug(EDirection direction, EPlugDataType datatype)
{
    auto* p = new UPlug(this, direction, datatype);
    // Must run before AddPlug, while plugs.size() is still the new pin's index, so that pin 2 is
    // tied to floats[2]. Float pins past the end of the array get no variable.
    if (datatype == DT_FLOAT && plugs.size() < std::size(floats))
        p->ioVariable = &floats[plugs.size()];
    AddPlug(p);
    p->CreateBuffer();
    return p;
}

int Probe::Open()
{
    ug_base::Open();
    // Only an audio output on pin 0 announces a state; streamsAtOpen chooses between a running
    // stream and a single change.
    if (UPlug* out = plugAt(0); out && out->isOut() && out->datatype == DT_FSAMPLE)
        out->TransmitState(sampleClock, streamsAtOpen ? STATE_STREAMING : STATE_ONE_CHANGE);
    return 0;
}

void Probe::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    states.push_back({time, plug->pinIndex, state});
}

void Probe::HandleEvent(KestrixEvent* event) noexcept
{
    const int type = event->type();
    if (type == EV_PIN_VALUE || type == EV_MIDI) {
        const auto* data = static_cast<const char*>(event->data());
        // The bytes are copied, so the record outlives the event; null data is stored as an empty
        // string.
        received.push_back({event->timeStamp, event->pinIndex(), type,
                            data ? std::string(data, static_cast<size_t>(event->size())) : std::string()});
        // Passes the event on with its original timestamp, before the base class handles it.
        if (event->pinIndex() == forwardFrom)
            if (UPlug* out = plugAt(forwardTo))
                out->Transmit(event->timeStamp, event->size(), event->data());
    }
    ug_base::HandleEvent(event);
}

void Probe::process(int bufferOffset, int sampleFrames) noexcept
{
    UPlug* out = plugAt(0);
    float* o = out && out->isOut() && out->datatype == DT_FSAMPLE ? out->GetSamplePtr() : nullptr;
    const UPlug* inPlug = plugAt(inPin);
    const UPlug* fbPlug = plugAt(feedbackPin);
    const UPlug* recPlug = plugAt(recordPin);
    const float* in = inPlug ? inPlug->GetSamplePtr() : nullptr;
    const float* fb = fbPlug ? fbPlug->GetSamplePtr() : nullptr;
    const float* rec = recPlug ? recPlug->GetSamplePtr() : nullptr;
    for (int i = bufferOffset; i < bufferOffset + sampleFrames; ++i) {
        // The clock belongs to the first sample of this call: with sampleClock 128 and
        // bufferOffset 32, index 35 is time 131.
        const int64_t t = sampleClock + (i - bufferOffset);
        // Recording stops at the reserved capacity, so push_back never allocates during
        // processing.
        if (rec && recorded.size() < recorded.capacity())
            recorded.push_back(rec[i]);
        if (!o)
            continue;
        // With an input pin set, the output is input plus scaled feedback: 0.5 + 0.5 * 0.2 gives
        // 0.6. Otherwise the signal plays once by absolute time, followed by silence.
        if (inPin >= 0)
            o[i] = (in ? in[i] : 0.0f) + gain * (fb ? fb[i] : 0.0f);
        else
            o[i] = t < static_cast<int64_t>(signal.size()) ? signal[static_cast<size_t>(t)] : 0.0f;
        if (produced.size() < produced.capacity())
            produced.push_back(o[i]);
    }
}

} // namespace fbfix
