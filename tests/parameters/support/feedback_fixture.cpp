#include "support/feedback_fixture.h"

#include <algorithm>
#include <cstring>

#include "engine/SortOrder.h"
#include "engine/Voice.h"
#include "foundation/StringHelpers.h"
#include "parameters/ug_feedback_delays.h"

namespace fbfix {

// ---------------------------------------------------------------------------------------
// Master

void Master::InsertBlockDev(EventProcessor* module)
{
    if (module->listIndex >= 0 && module->listIndex < static_cast<int>(active_.size())) {
        active_[static_cast<size_t>(module->listIndex)].suspended = false;
    } else {
        module->listIndex = static_cast<int>(active_.size());
        active_.push_back({module, false});
    }
    // A module the running one has passed this piece starts with the next piece.
    const bool passed = running_ && running_->listIndex > module->listIndex;
    module->SetClockRescheduleEvents(passed ? nextGlobalStart_ : sampleClock_);
}

void Master::SuspendModule(EventProcessor* module)
{
    if (module->listIndex >= 0 && module->listIndex < static_cast<int>(active_.size()))
        active_[static_cast<size_t>(module->listIndex)].suspended = true;
}

void Master::Wake(EventProcessor* module)
{
    if (module->sleeping)
        InsertBlockDev(module);
}

void Master::RegisterDspMsgHandle(dsp_msg_target* target, int handle)
{
    handles_.emplace(handle, target);
    target->SetHandle(handle);
}

dsp_msg_target* Master::HandleToObject(int handle)
{
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

void Master::UnRegisterPin(UPlug* plug)
{
    std::erase(bufferPlugs_, plug);
    constants_.erase(plug);
}

void Master::RegisterConstantPin(UPlug* plug, const char* voltsText)
{
    RegisterConstantPin(plug, static_cast<float>(StringToDouble(voltsText) * 0.1));
}

float Master::getConstantPinVal(UPlug* plug)
{
    auto it = constants_.find(plug);
    return it == constants_.end() ? 0.0f : it->second;
}

bool Master::isSuspended(const EventProcessor* module) const
{
    for (const Entry& e : active_)
        if (e.module == module)
            return e.suspended;
    return true;
}

bool Master::hasBuffer(const UPlug* plug) const
{
    return std::find(bufferPlugs_.begin(), bufferPlugs_.end(), plug) != bufferPlugs_.end();
}

void Master::open(const std::vector<ug_base*>& modules)
{
    const size_t stride = static_cast<size_t>(blockSize_);
    buffers_.assign((bufferPlugs_.size() + constants_.size()) * stride, 0.0f);
    float* next = buffers_.data();
    for (const auto& [plug, value] : constants_) {
        std::fill_n(next, stride, value);
        plug->AssignBuffer(next);
        next += stride;
    }
    for (UPlug* plug : bufferPlugs_) {
        plug->AssignBuffer(next);
        next += stride;
    }
    active_.reserve(modules.size() * 2 + 8);
    std::vector<ug_base*> ordered = modules;
    std::stable_sort(ordered.begin(), ordered.end(), [](ug_base* a, ug_base* b) { return a->sortOrder < b->sortOrder; });
    for (ug_base* m : ordered)
        m->Open();
    std::stable_sort(active_.begin(), active_.end(), [](const Entry& a, const Entry& b) { return a.module->sortOrder < b.module->sortOrder; });
    for (size_t i = 0; i < active_.size(); ++i)
        active_[i].module->listIndex = static_cast<int>(i);
}

void Master::run(int frames)
{
    while (frames > 0) {
        if (sampleClock_ == blockStart_ + blockSize_)
            blockStart_ = sampleClock_;
        const int piece = static_cast<int>(std::min<int64_t>(blockStart_ + blockSize_ - sampleClock_, frames));
        nextGlobalStart_ = sampleClock_ + piece;
        const int position = static_cast<int>(sampleClock_ - blockStart_);
        for (size_t i = 0; i < active_.size(); ++i) {
            if (active_[i].suspended)
                continue;
            running_ = active_[i].module;
            running_->DoProcess(position, piece);
        }
        running_ = nullptr;
        sampleClock_ += piece;
        frames -= piece;
    }
}

// ---------------------------------------------------------------------------------------
// Container

namespace {

// Sends the values of its outputs once, at the graph's start, then sleeps.
class DefaultSetter : public ug_base {
public:
    DefaultSetter()
    {
        flags |= ugflag::kDefaultSetter;
        SetSubProcess(&ug_base::process_sleep);
    }
    ug_base* Create() override { return new DefaultSetter; }
    int Open() override
    {
        ug_base::Open();
        RunDelayed<DefaultSetter, &DefaultSetter::send>(sampleClock);
        return 0;
    }
    void send(KestrixEvent*) { SendPendingOutputChanges(); }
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
    if (!module->audioMaster)
        module->audioMaster = audioMaster;
    VoiceList::AddUG(module);
}

ug_base* Container::GetDefaultSetter()
{
    if (!defaultSetter_) {
        defaultSetter_ = new DefaultSetter;
        // Into voice 0 with the shared modules, whichever voice is being built.
        voice(0)->AddUG(defaultSetter_);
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
    if (auto trace = SortOrderSetup3(modules(), counter))
        return trace;
    SortAll3();
    std::vector<ug_base*> registered = FindBypassableModules(modules());
    CleanupBypassableModules(registered);
    // A default setter made by the removal comes last, after everything numbered.
    for (ug_base* m : modules())
        if (m->sortOrder < 0)
            m->sortOrder = ++counter;
    static_cast<Master*>(audioMaster)->open(modules());
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Probe

Probe::Probe() { SetSubProcess(&Probe::process); }

UPlug* Probe::addPlug(EDirection direction, EPlugDataType datatype)
{
    auto* p = new UPlug(this, direction, datatype);
    if (datatype == DT_FLOAT && plugs.size() < std::size(floats))
        p->ioVariable = &floats[plugs.size()];
    AddPlug(p);
    p->CreateBuffer();
    return p;
}

int Probe::Open()
{
    ug_base::Open();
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
        received.push_back({event->timeStamp, event->pinIndex(), type,
                            data ? std::string(data, static_cast<size_t>(event->size())) : std::string()});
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
        const int64_t t = sampleClock + (i - bufferOffset);
        if (rec && recorded.size() < recorded.capacity())
            recorded.push_back(rec[i]);
        if (!o)
            continue;
        if (inPin >= 0)
            o[i] = (in ? in[i] : 0.0f) + gain * (fb ? fb[i] : 0.0f);
        else
            o[i] = t < static_cast<int64_t>(signal.size()) ? signal[static_cast<size_t>(t)] : 0.0f;
        if (produced.size() < produced.capacity())
            produced.push_back(o[i]);
    }
}

} // namespace fbfix
