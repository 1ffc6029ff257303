#include "parameters/ug_feedback_delays.h"

#include <algorithm>
#include <cmath>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/IFeedbackPairRegistry.h"
#include "engine/KestrixEventPool.h"
#include "engine/Module_Info.h"
#include "engine/Voice.h"
#include "engine/VoiceList.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

constexpr const wchar_t* kGroup = L"Special/Feedback";
// 0x20000 marks the family for the sort; 0x100 says the description stands on the structure.
constexpr int kFamilyFlags = kFeedbackDelayFamily | moduleflag::kOnStructure;
constexpr int kLinkFlags = static_cast<int>(pinflag::kDisableIfNotConnected);

// Room for the states of two blocks: on a loop the first module queues up to one block
// ahead of the span the second module processes next.
int pendingCapacity(IKxAudioMaster* master)
{
    const int block = master ? master->BlockSize() : 0;
    return std::max(block, 1) * 2 + 8;
}

// The second module of a pair, added to the first's container and set up like every module
// the engine inserts. Null when the first has no container to put it in.
template <class Second>
Second* buildSecondModule(ug_base* first, bool takesPatchManagerContainer)
{
    IUgContainer* container = first->ParentContainer();
    if (!container) {
        first->message(L"feedback delay outside a container: its output module was not built");
        return nullptr;
    }
    auto* second = new Second;
    second->setModuleType(first->getModuleType());
    if (takesPatchManagerContainer)
        second->setPatchManagerContainer(first->PatchManagerContainer());
    container->AddUG(second);
    second->SetupWithoutCug();
    return second;
}

// Joins the link (the first's last plug to the second's first) and hands the first module's
// outputs over to the second, so cables drawn from them leave from the second.
void wirePair(ug_base* first, ug_base* second, std::initializer_list<int> reroutedOutputs)
{
    if (first->plugs.empty() || !second->plugAt(0))
        return;
    first->connect(first->plugs.back(), second->plugAt(0));
    for (int index : reroutedOutputs)
        if (UPlug* from = first->plugAt(index))
            from->reroutedTo = second->plugAt(index);
    second->setOwner(first->Owner());
    // The top master removes the pair after the sort when the link survived (no loop).
    if (auto* registry = dynamic_cast<IFeedbackPairRegistry*>(first->AudioMaster2()))
        registry->RegisterBypassableModule(first);
}

// A direct cable, as ug_base::connect makes one into a free input. Used after the sort,
// where inserting converters or adders is no longer possible (both ends share a datatype).
void plainLink(UPlug* from, UPlug* to)
{
    from->connections.push_back(to);
    to->connections.push_back(from);
    if (from->datatype == DT_MIDI2 && from->ioVariable)
        *static_cast<UPlug**>(from->ioVariable) = from;
    if (from->ioVariable && to->ioVariable)
        to->CloneBufferValue(*from);
}

bool voiceHolds(const Voice* v, const ug_base* module)
{
    return v && std::find(v->modules.begin(), v->modules.end(), module) != v->modules.end();
}

// The voice of the module's container that holds it: the given index first, then any.
Voice* voiceHolding(ug_base* module, int voiceIndex)
{
    IUgContainer* container = module->ParentContainer();
    VoiceList* voices = container ? container->voiceList() : nullptr;
    if (!voices)
        return nullptr;
    if (Voice* v = voices->voice(voiceIndex); voiceHolds(v, module))
        return v;
    for (int i = 0; i < voices->voiceCount(); ++i)
        if (Voice* v = voices->voice(i); voiceHolds(v, module))
            return v;
    return nullptr;
}

// Takes a clone about to be deleted out of its original's chain of clones.
void unlinkFromCloneChain(ug_base* module)
{
    ug_base* head = module->CloneOf();
    if (!head || head == module)
        return;
    for (ug_base* p = head; p; p = p->nextClone)
        if (p->nextClone == module) {
            p->nextClone = module->nextClone;
            return;
        }
}

// The clone of `partner` made earlier in this cloning pass, when it is of class P.
template <class P>
P* clonedPartner(P* partner, CUGLookupList& list)
{
    if (!partner || !list.contains(partner))
        return nullptr;
    return dynamic_cast<P*>(list.Lookup2(partner));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Audio: first module

ug_feedback_delay::ug_feedback_delay() { SetSubProcess(&ug_base::process_sleep); }

void ug_feedback_delay::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Audio In", DR_IN, DT_FSAMPLE, L"0", L"", static_cast<int>(pinflag::kLinearInput), L"",
            &inBuffer_);
    ListPin(list, nullptr, L"Audio Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L"", &outBuffer_);
    ListPin(list, &delayTimeMs_, L"Delay Time Out", DR_OUT, DT_FLOAT, L"", L"", 0,
            L"The delay in milliseconds that this module adds to the signal (OUTPUT ONLY).", nullptr);
    ListPin(list, nullptr, L"", DR_OUT, DT_MIDI2, L"", L"", kLinkFlags, L"", nullptr);
}

void ug_feedback_delay::BuildHelperModule()
{
    auto* second = buildSecondModule<ug_feedback_delay_out>(this, false);
    if (!second)
        return;
    partner_ = second;
    second->partner_ = this;
    wirePair(this, second, {1, 2});
}

ug_base* ug_feedback_delay::partnerModule() const noexcept { return partner_; }

int ug_feedback_delay::Open()
{
    ug_base::Open();
    IKxAudioMaster* master = audioMaster;
    const int block = master ? master->BlockSize() : 0;
    delay_ = partner_ && partner_->sortOrder < sortOrder ? block : 0;
    const float rate = master ? master->SampleRate() : 0.0f;
    delayTimeMs_ = rate > 0.0f ? static_cast<float>(delay_) * 1000.0f / rate : 0.0f;
    setStaticCopy();
    return 0;
}

void ug_feedback_delay::DoProcess(int bufferOffset, int sampleFrames) noexcept
{
    pieceStart_ = sampleClock;
    blockEnd_ = sampleClock + sampleFrames;
    ug_base::DoProcess(bufferOffset, sampleFrames);
}

void ug_feedback_delay::process_copy(int bufferOffset, int sampleFrames) noexcept
{
    float* out = partner_ ? partner_->outBuffer_ : nullptr;
    if (!inBuffer_ || !out || sampleFrames <= 0)
        return;
    // A NaN or an infinity crosses as 0: on a loop it would otherwise come round for ever.
    const float* in = inBuffer_ + bufferOffset;
    out += bufferOffset;
    for (int i = 0; i < sampleFrames; ++i)
        out[i] = std::isfinite(in[i]) ? in[i] : 0.0f;
}

void ug_feedback_delay::process_copy_static(int bufferOffset, int sampleFrames) noexcept
{
    process_copy(bufferOffset, sampleFrames);
    countDownStaticOutput(sampleFrames);
}

void ug_feedback_delay::setStaticCopy() noexcept
{
    ResetStaticOutput();
    SetSubProcess(&ug_feedback_delay::process_copy_static);
}

void ug_feedback_delay::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    if (plug != plugAt(0))
        return;
    if (state != STATE_STREAMING) {
        const float v = plug->getValue();
        if (lastState_ != STATE_STREAMING && v == lastValue_) {
            // The same constant again: the partner's buffer already holds it.
            lastValue_ = v;
            lastState_ = state;
            setStaticCopy();
            return;
        }
        lastValue_ = v;
    }

    // Offsets count from the start of the partner's next span: on a loop that is the next
    // piece (the partner ran before us), otherwise this piece (it runs after us).
    int64_t offset = delay_ > 0 ? time + delay_ - blockEnd_ : time - pieceStart_;
    offset = std::clamp<int64_t>(offset, 0, INT32_MAX);
    if (partner_) {
        partner_->queueState(static_cast<int32_t>(offset), state);
        partner_->Wake();
    }

    lastState_ = state;
    if (state == STATE_STREAMING)
        SetSubProcess(&ug_feedback_delay::process_copy);
    else
        setStaticCopy();
}

ug_base* ug_feedback_delay::Clone(CUGLookupList& list)
{
    ug_base* clone = ug_base::Clone(list);
    auto* self = dynamic_cast<ug_feedback_delay*>(clone);
    if (auto* p = clonedPartner(partner_, list); self && p) {
        self->partner_ = p;
        p->partner_ = self;
    }
    return clone;
}

std::unique_ptr<FeedbackTrace> ug_feedback_delay::PPSetDownstream()
{
    if (auto trace = ug_base::PPSetDownstream())
        return trace;
    if (!partner_)
        return nullptr;
    auto trace = partner_->ug_base::PPSetDownstream();
    if (partner_->flags & ugflag::kPPReachesSink)
        flags |= ugflag::kPPReachesSink;
    return trace;
}

void ug_feedback_delay::PPPropogateVoiceNum(int n)
{
    ug_base::PPPropogateVoiceNum(n);
    if (partner_)
        partner_->ug_base::PPPropogateVoiceNum(n);
}

void ug_feedback_delay::BypassRedundentModules(int voice) { BypassFeedbackModule(this, voice); }

// ---------------------------------------------------------------------------------------
// Audio: second module

ug_feedback_delay_out::ug_feedback_delay_out() { SetSubProcess(&ug_base::process_sleep); }

void ug_feedback_delay_out::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Audio Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L"", &outBuffer_);
    ListPin(list, &delayTimeMs_, L"Delay Time Out", DR_OUT, DT_FLOAT, L"", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"", DR_OUT, DT_MIDI2, L"", L"", kLinkFlags, L"", nullptr);
}

ug_base* ug_feedback_delay_out::partnerModule() const noexcept { return partner_; }

int32_t ug_feedback_delay_out::delaySamples() const noexcept { return partner_ ? partner_->delaySamples() : 0; }

int ug_feedback_delay_out::Open()
{
    ug_base::Open();
    pending_.clear();
    pending_.reserve(static_cast<size_t>(pendingCapacity(audioMaster)));
    // The buffer starts out silent: say so once, at the first sample.
    queueState(0, STATE_ONE_CHANGE);
    SetSubProcess(&ug_feedback_delay_out::process_forward_states);
    RunDelayed<ug_feedback_delay_out, &ug_feedback_delay_out::sendDelayTime>(sampleClock);
    return 0;
}

void ug_feedback_delay_out::sendDelayTime(KestrixEvent*) noexcept
{
    const UPlug* link = plugAt(0);
    const float rate = audioMaster ? audioMaster->SampleRate() : 0.0f;
    const bool cut = link && link->connections.empty();
    delayTimeMs_ = cut && rate > 0.0f ? static_cast<float>(audioMaster->BlockSize()) * 1000.0f / rate : 0.0f;
    SendPinsCurrentValue(sampleClock, plugAt(2));
}

void ug_feedback_delay_out::queueState(int32_t offset, state_type state) noexcept
{
    if (pending_.size() < pending_.capacity()) {
        pending_.emplace_back(offset, state);
        return;
    }
    if (!pending_.empty())
        pending_.back().second = state;
}

void ug_feedback_delay_out::process_forward_states(int /*bufferOffset*/, int sampleFrames) noexcept
{
    UPlug* out = plugAt(1);
    size_t sent = 0;
    for (auto& [offset, state] : pending_) {
        if (offset < sampleFrames) {
            if (out)
                out->TransmitState(sampleClock + offset, state);
            ++sent;
        } else {
            offset -= sampleFrames;
        }
    }
    // Entries are in time order, so the ones sent are the first.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (pending_.empty())
        SleepMode();
}

ug_base* ug_feedback_delay_out::Clone(CUGLookupList& list)
{
    ug_base* clone = ug_base::Clone(list);
    auto* self = dynamic_cast<ug_feedback_delay_out*>(clone);
    if (auto* p = clonedPartner(partner_, list); self && p) {
        self->partner_ = p;
        p->partner_ = self;
    }
    return clone;
}

// The pair's link carries no signal; on a loop it is even cut. Both passes reach the first
// module through the partner pointer instead.
void ug_feedback_delay_out::PPSetUpstream()
{
    ug_base::PPSetUpstream();
    if (partner_)
        partner_->ug_base::PPSetUpstream();
}

void ug_feedback_delay_out::PPPropogateVoiceNumUp(int n)
{
    ug_base::PPPropogateVoiceNumUp(n);
    if (partner_)
        partner_->ug_base::PPPropogateVoiceNumUp(n);
}

// ---------------------------------------------------------------------------------------
// Event pairs

int feedbackZeroValueSize(int datatype) noexcept
{
    // Text and blob: the empty value; MIDI: nothing; an enum pair sends none either.
    return datatype == DT_ENUM ? 0 : std::max(0, fixedValueSize(datatype));
}

template <int Datatype, int Side>
ug_feedback_delay_base<Datatype, Side>::ug_feedback_delay_base()
{
    SetSubProcess(&ug_base::process_sleep);
}

template <int Datatype, int Side>
void ug_feedback_delay_base<Datatype, Side>::ListInterface2(std::vector<InterfaceObject*>& list)
{
    const auto type = static_cast<EPlugDataType>(Datatype);
    if constexpr (Side == 0) {
        ListPin(list, nullptr, L"In", DR_IN, type, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, type, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"", DR_OUT, DT_MIDI2, L"", L"", kLinkFlags, L"", nullptr);
    } else {
        ListPin(list, nullptr, L"", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, type, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"", DR_OUT, DT_MIDI2, L"", L"", kLinkFlags, L"", nullptr);
    }
}

template <int Datatype, int Side>
void ug_feedback_delay_base<Datatype, Side>::BuildHelperModule()
{
    if constexpr (Side == 0) {
        auto* second = buildSecondModule<Partner>(this, true);
        if (!second)
            return;
        partner_ = second;
        second->partner_ = this;
        wirePair(this, second, {1});
    }
}

template <int Datatype, int Side>
int32_t ug_feedback_delay_base<Datatype, Side>::delaySamples() const noexcept
{
    if constexpr (Side == 0)
        return delay_;
    else
        return partner_ ? partner_->delay_ : 0;
}

template <int Datatype, int Side>
int ug_feedback_delay_base<Datatype, Side>::Open()
{
    ug_base::Open();
    if constexpr (Side == 0) {
        delay_ = partner_ && partner_->sortOrder < sortOrder && audioMaster ? audioMaster->BlockSize() : 0;
    } else if constexpr (Datatype != DT_MIDI2) {
        // Destinations start from the datatype's zero, sized as the datatype is.
        static constexpr unsigned char kZero[8] = {};
        if (UPlug* out = plugAt(1))
            out->Transmit(sampleClock, feedbackZeroValueSize(Datatype), kZero);
    }
    return 0;
}

template <int Datatype, int Side>
void ug_feedback_delay_base<Datatype, Side>::HandleEvent(KestrixEvent* event) noexcept
{
    const int32_t type = event->type();
    if (type != EV_PIN_VALUE && type != EV_MIDI) {
        ug_base::HandleEvent(event);
        return;
    }
    if constexpr (Side == 0) {
        if (!partner_)
            return;
        KestrixEvent* copy = partner_->newEvent(event->timeStamp + delay_, type, event->pinIndex(), 0);
        if (!copy)
            return;
        copy->mp.parm2 = event->mp.parm2;
        copy->mp.parm3 = event->mp.parm3;
        copy->mp.parm4 = event->mp.parm4;
        KestrixEventPool::movePayload(event, copy);
        // An interface value's reference travels with it.
        copy->holdsReference = event->holdsReference;
        event->holdsReference = false;
        partner_->AddEvent(copy, Datatype);
    } else {
        if (UPlug* out = plugAt(1))
            out->Transmit(event->timeStamp, event->size(), event->data());
    }
}

template <int Datatype, int Side>
ug_base* ug_feedback_delay_base<Datatype, Side>::Clone(CUGLookupList& list)
{
    ug_base* clone = ug_base::Clone(list);
    auto* self = dynamic_cast<ug_feedback_delay_base*>(clone);
    if (auto* p = clonedPartner(partner_, list); self && p) {
        self->partner_ = p;
        p->partner_ = self;
    }
    return clone;
}

template <int Datatype, int Side>
void ug_feedback_delay_base<Datatype, Side>::PPSetUpstream()
{
    ug_base::PPSetUpstream();
    if (partner_)
        partner_->ug_base::PPSetUpstream();
}

template <int Datatype, int Side>
void ug_feedback_delay_base<Datatype, Side>::PPPropogateVoiceNumUp(int n)
{
    ug_base::PPPropogateVoiceNumUp(n);
    if (partner_)
        partner_->ug_base::PPPropogateVoiceNumUp(n);
}

template <int Datatype, int Side>
void ug_feedback_delay_base<Datatype, Side>::BypassRedundentModules(int voice)
{
    if constexpr (Side == 0)
        BypassFeedbackModule(this, voice);
}

#define KX_FEEDBACK_PAIR(T)                        \
    template class ug_feedback_delay_base<T, 0>;   \
    template class ug_feedback_delay_base<T, 1>;
KX_FEEDBACK_PAIR(DT_MIDI2)
KX_FEEDBACK_PAIR(DT_FLOAT)
KX_FEEDBACK_PAIR(DT_INT)
KX_FEEDBACK_PAIR(DT_TEXT)
KX_FEEDBACK_PAIR(DT_DOUBLE)
KX_FEEDBACK_PAIR(DT_BOOL)
KX_FEEDBACK_PAIR(DT_INT64)
KX_FEEDBACK_PAIR(DT_BLOB)
#undef KX_FEEDBACK_PAIR

// ---------------------------------------------------------------------------------------
// Removal of pairs on no loop

bool BypassFeedbackModule(ug_base* first, int voice)
{
    auto* pair = dynamic_cast<IFeedbackDelayPair*>(first);
    if (!pair || !pair->isFirstModule())
        return false;
    ug_base* second = pair->partnerModule();
    if (!second || first->plugs.size() < 2 || second->plugs.size() < 2)
        return false;
    if (first->plugs.back()->connections.empty())
        return false;  // the sort cut the link: the pair is on a loop
    // Clones point back at the module they were cloned from: those go first.
    if (first->nextClone || second->nextClone)
        return false;
    Voice* firstVoice = voiceHolding(first, voice);
    Voice* secondVoice = voiceHolding(second, voice);
    if (!firstVoice || !secondVoice)
        return false;  // deleting a module its container still lists would leave it dangling

    UPlug* in = first->plugs[0];
    const std::vector<UPlug*> sources = in->connections;
    for (UPlug* s : sources)
        in->DeleteConnection(s);

    UPlug* out = second->plugs[1];
    const char* fallback = out->datatype == DT_FSAMPLE ? "0" : "";
    const std::vector<UPlug*> destinations = out->connections;
    for (UPlug* d : destinations) {
        out->DeleteConnection(d);
        for (UPlug* s : sources)
            plainLink(s, d);
        if (sources.empty())
            d->SetDefault(fallback);
    }

    if (UPlug* delayOut = second->plugAt(2); delayOut && delayOut->datatype != DT_MIDI2) {
        const std::vector<UPlug*> readers = delayOut->connections;
        for (UPlug* d : readers) {
            delayOut->DeleteConnection(d);
            if (d->connections.empty())
                d->SetDefault("0");
        }
    }

    firstVoice->RemoveUG(first);
    secondVoice->RemoveUG(second);
    IKxAudioMaster* top = first->AudioMaster2();
    for (ug_base* m : {first, second}) {
        if (IKxAudioMaster* master = m->audioMaster; master && master->HandleToObject(m->Handle()) == m)
            master->UnRegisterDspMsgHandle(m->Handle());
        if (top)
            for (UPlug* p : m->plugs)
                top->UnRegisterPin(p);
        unlinkFromCloneChain(m);
    }
    delete second;
    delete first;
    return true;
}

std::vector<ug_base*> FindBypassableModules(const std::vector<ug_base*>& modules)
{
    std::vector<ug_base*> found;
    for (ug_base* m : modules)
        if (auto* pair = dynamic_cast<IFeedbackDelayPair*>(m); pair && pair->isFirstModule() && m->CloneOf() == m)
            found.push_back(m);
    return found;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

struct FamilyMember {
    const wchar_t* id;
    const wchar_t* name;
    ModuleFactoryFunction create;
};

const FamilyMember kFamily[] = {
    {L"Feedback Delay", L"Feedback - Volts", &ug_feedback_delay::CreateObject},
    {L"Feedback Delay - MIDI", L"Feedback - MIDI", &ug_feedback_delay_base<DT_MIDI2, 0>::CreateObject},
    {L"KX Feedback Delay - Float", L"Feedback - Float", &ug_feedback_delay_base<DT_FLOAT, 0>::CreateObject},
    {L"KX Feedback Delay - Int", L"Feedback - Int", &ug_feedback_delay_base<DT_INT, 0>::CreateObject},
    {L"KX Feedback Delay - Text", L"Feedback - Text", &ug_feedback_delay_base<DT_TEXT, 0>::CreateObject},
    {L"KX Feedback Delay - Double", L"Feedback - Double", &ug_feedback_delay_base<DT_DOUBLE, 0>::CreateObject},
    {L"KX Feedback Delay - Bool", L"Feedback - Bool", &ug_feedback_delay_base<DT_BOOL, 0>::CreateObject},
    {L"KX Feedback Delay - Int64", L"Feedback - Int64", &ug_feedback_delay_base<DT_INT64, 0>::CreateObject},
    {L"KX Feedback Delay - Blob", L"Feedback - Blob", &ug_feedback_delay_base<DT_BLOB, 0>::CreateObject},
};

} // namespace

bool RegisterFeedbackDelayModules()
{
    static const bool once = [] {
        CModuleFactory& registry = CModuleFactory::Instance();
        for (const FamilyMember& m : kFamily)
            if (!registry.GetById(m.id))
                registry.RegisterModule(new Module_Info(m.id, m.name, kGroup, nullptr, m.create, kFamilyFlags));
        return true;
    }();
    (void)once;
    CModuleFactory& registry = CModuleFactory::Instance();
    return std::all_of(std::begin(kFamily), std::end(kFamily),
                       [&](const FamilyMember& m) { return registry.GetById(m.id) != nullptr; });
}

namespace {
// Kept when anything links this file (the library is static: see RegisterFeedbackDelayModules).
[[maybe_unused]] const bool registeredAtLoad = RegisterFeedbackDelayModules();
} // namespace

} // namespace kx::parameters
