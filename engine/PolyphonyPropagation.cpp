// Polyphony propagation and module cloning: which modules of a polyphonic container run
// once per voice, the voice mutes and adders where per-voice signals enter shared modules,
// and the copying of a module and its cables into another voice. Build thread.
//
// Passes, in the order the container drives them: downstream from the per-voice
// parameters (flag 0x10, plug flag 0x4), upstream from the modules that take a per-voice
// signal on an input that matters (0x4), voice adders, then cloning per voice.
#include <string>
#include <vector>

#include "engine/FeedbackTrace.h"
#include "engine/IUgParameterSetter.h"
#include "engine/ModuleLookup.h"
#include "engine/Voice.h"
#include "engine/VoiceList.h"
#include "engine/ug_base.h"

namespace kx::engine {
using namespace foundation;

namespace {

bool isMidi(const UPlug* p) { return p->datatype == DT_MIDI2; }

} // namespace

// ---------------------------------------------------------------------------------------
// Lookup map

ug_base* CUGLookupList::Lookup2(ug_base* module) const
{
    // A module that is not in the map stands for itself, so cables to modules that were not copied
    // lead to the originals.
    auto it = map_.find(module);
    return it == map_.end() ? module : it->second;
}

ug_base* CUGLookupList::LookupPolyphonic(ug_base* module) const
{
    auto it = map_.find(module);
    if (it != map_.end())
        return it->second;
    // An unmapped polyphonic module has no counterpart in this voice, so null tells the caller to
    // make no cable. An unmapped shared module is returned itself, since all voices feed the same
    // one.
    return module && (module->flags & ugflag::kPolyphonic) ? nullptr : module;
}

// ---------------------------------------------------------------------------------------
// Propagation

std::unique_ptr<FeedbackTrace> UPlug::PPSetDownstream()
{
    // The plug is marked even when its module was visited before, because PPGetActiveFlag looks at
    // each input separately.
    flags |= plugflag::kPPDownstream;
    return owner->PPSetDownstream();
}

// Follows the per-voice signal depth first through all outputs except MIDI. Null means no
// conflict. Otherwise the trace names the cable that reached a polyphonic source, and each level
// adds its own cable while returning, so the lines run from the conflict back to the start.
std::unique_ptr<FeedbackTrace> ug_base::PPSetDownstream()
{
    if (flags & ugflag::kPPDownstreamVisited)
        return nullptr;
    // An aggregator ends the per-voice region. It is not marked as visited here, so PPSetUpstream
    // does not turn it polyphonic on account of this signal.
    if (flags & ugflag::kPolyphonicAggregator) {
        flags |= ugflag::kPPReachesSink;
        return nullptr;
    }
    // Set before the cables are followed, so a feedback loop stops when it comes back to this
    // module.
    flags |= ugflag::kPPDownstreamVisited;

    bool hasOutput = false;
    for (UPlug* out : plugs) {
        if (!out->isOut() || isMidi(out))
            continue;
        hasOutput = true;
        for (UPlug* in : out->connections) {
            ug_base* downstream = in->owner;
            if (downstream->flags & ugflag::kPolyphonicSource) {
                auto trace = std::make_unique<FeedbackTrace>(FeedbackTrace::kVoiceSignalReachesPolySource);
                trace->AddLine(out, in);
                return trace;
            }
            if (auto trace = in->PPSetDownstream()) {
                trace->AddLine(out, in);
                return trace;
            }
            // Read after the recursion, which sets it on the way back. With A feeding B and B
            // having no outputs, B is marked as a sink first and A then takes the flag over.
            if (downstream->flags & ugflag::kPPReachesSink)
                flags |= ugflag::kPPReachesSink;
        }
    }
    if (!hasOutput)
        flags |= ugflag::kPPReachesSink;  // a sink
    return nullptr;
}

bool ug_base::PPGetActiveFlag()
{
    // Both flags must sit on the same input. A per-voice signal on one input and an active flag on
    // another do not count.
    for (const UPlug* p : plugs)
        if (p->isIn() && (p->flags & plugflag::kPPActive) && (p->flags & plugflag::kPPDownstream))
            return true;
    return false;
}

void ug_base::PPSetUpstream()
{
    // Needs the downstream pass to have run: only modules it visited can become polyphonic, so a
    // shared module feeding this one stays shared. The second test ends loops and repeated visits.
    if (!(flags & ugflag::kPPDownstreamVisited) || (flags & ugflag::kPolyphonic))
        return;
    flags |= ugflag::kPolyphonic;
    for (UPlug* in : plugs)
        if (in->isIn())
            for (UPlug* feeder : in->connections)
                feeder->owner->PPSetUpstream();
}

// Finds each cable that leads from a polyphonic module to a shared one and replaces out -> in by
// out -> mute -> adder -> in. The mute is left out if the shared module ignores voice monitoring,
// and the adder if the input can add by itself.
void ug_base::InsertVoiceAdders()
{
    // A voice mute is polyphonic and feeds a shared module, so without this exit it would be given
    // a mute of its own.
    if (!(flags & ugflag::kPolyphonic) || (flags & ugflag::kVoiceMute))
        return;
    IUgContainer* container = ParentContainer();
    if (!container)
        return;
    VoiceList* voices = container->voiceList();
    for (UPlug* out : plugs) {
        if (!out->isOut() || isMidi(out))
            continue;
        // Runs from last to first because the body removes and adds cables. A cable appended to
        // this list lands at or after c and is not visited again; the check below skips an index
        // that has fallen off a shortened list.
        for (size_t c = out->connections.size(); c-- > 0;) {
            if (c >= out->connections.size())
                continue;
            UPlug* in = out->connections[c];
            ug_base* shared = in->owner;
            if (shared->flags & ugflag::kPolyphonic)
                continue;

            // The adder first: a type without one (anything but audio) cannot take several
            // voices, so the cable is reported and dropped before anything is built.
            ug_base* adder = nullptr;
            if (!in->IsAdder()) {
                adder = container->InsertAdder(out->datatype);
                if (!adder || !adder->plugAt(0) || !adder->plugAt(1)) {
                    out->DeleteConnection(in);
                    message(L"a per-voice output of this type cannot feed a shared input of " +
                            shared->DebugModuleName(true) + L": cable not connected");
                    continue;
                }
            }
            out->DeleteConnection(in);
            // source is the current end of the chain. It moves to the mute's output only if the
            // mute was built and has both plugs; otherwise the signal goes straight on.
            UPlug* source = out;

            if (!(shared->flags & ugflag::kVoiceMonitorIgnore)) {
                if (ug_base* mute = buildModuleById(L"KX Voice Mute")) {
                    // The polyphonic flag counts the mute among the per-voice modules, while the
                    // sink flag is taken over from the module it feeds.
                    mute->setFlags(ugflag::kVoiceMute | ugflag::kPolyphonic |
                                   (shared->flags & ugflag::kPPReachesSink));
                    container->AddUG(mute);
                    mute->SetupWithoutCug();
                    if (voices && voices->legacyVoiceMute())
                        if (UPlug* legacy = mute->GetPlug(L"legacyMode"))
                            legacy->SetDefault("1");
                    UPlug* muteIn = mute->GetPlug(L"Input1");
                    UPlug* muteOut = mute->GetPlug(L"Output");
                    if (muteIn && muteOut) {
                        connect(source, muteIn);
                        source = muteOut;
                    }
                }
            }

            if (!adder) {
                in->reroutedTo = nullptr;
                connect(source, in);
                // The shared module adds the voices itself, so it becomes the aggregator where the
                // per-voice region ends.
                shared->setFlags(ugflag::kPPReachesSink | ugflag::kPolyphonicAggregator);
                continue;
            }
            // Plug 1 of the adder is its input and plug 0 its output. reroutedTo stays null while
            // the adder's output is connected to the shared input, and names the adder's input
            // only once that cable stands.
            connect(source, adder->plugAt(1));
            in->reroutedTo = nullptr;
            connect(adder->plugAt(0), in);
            if (shared->flags & ugflag::kVoiceMonitorIgnore)
                adder->setFlags(ugflag::kVoiceMonitorIgnore);
            in->reroutedTo = adder->plugAt(1);
            adder->setFlags(ugflag::kPPReachesSink | ugflag::kPolyphonicAggregator);
        }
    }
}

void ug_base::SetPPVoiceNumber(int n)
{
    flags |= ugflag::kPolyphonic;
    voiceNumber = n;
}

namespace {

// True when the module takes the voice number (and should pass it on).
bool takeVoiceNumber(ug_base& m, int n)
{
    // A negative number means not reached yet, and 0 means shared by several voices. Starting at
    // -1, voice 3 gives 3; voice 3 again stops here; voice 5 gives 0 and is passed on; after that
    // nothing changes. For voice numbers above 0 a module changes at most twice, so loops end.
    if (m.voiceNumber == 0 || m.voiceNumber == n || (m.flags & ugflag::kPolyphonicAggregator))
        return false;
    m.voiceNumber = m.voiceNumber < 0 ? n : 0;  // reached from two voices: belongs to none
    return true;
}

} // namespace

// Goes along the outputs, MIDI included, but stays among modules of the same parent container.
void ug_base::PPPropogateVoiceNum(int n)
{
    if (!takeVoiceNumber(*this, n))
        return;
    for (UPlug* out : plugs)
        if (out->isOut())
            for (UPlug* in : out->connections)
                if (in->owner->ParentContainer() == ParentContainer())
                    in->owner->PPPropogateVoiceNum(n);
}

// The mirror of the downstream walk, with other limits: it skips MIDI feeders and does not compare
// containers.
void ug_base::PPPropogateVoiceNumUp(int n)
{
    if (!takeVoiceNumber(*this, n))
        return;
    for (UPlug* in : plugs)
        if (in->isIn())
            for (UPlug* feeder : in->connections)
                if (!isMidi(feeder))
                    feeder->owner->PPPropogateVoiceNumUp(n);
}

void ug_base::FlagUpStream(int32_t flag, bool value)
{
    // A module that already has the flag was walked before, which also ends loops.
    if ((flags & flag) == flag)
        return;
    flags |= flag;
    for (UPlug* in : plugs) {
        if (!in->isIn())
            continue;
        const std::vector<UPlug*> feeders = in->connections;  // a transfer edits the list
        for (UPlug* feeder : feeders) {
            ug_base* upstream = feeder->owner;
            if (upstream->PatchManagerContainer() != PatchManagerContainer())
                continue;
            // For this flag a parameter setter is neither marked nor walked through; its cable is
            // transferred instead. The break leaves only this input's feeders, and the next input
            // is still handled.
            if ((upstream->flags & ugflag::kParameterSetter) && flag == ugflag::kUpstreamOfRedirector) {
                if (auto* setter = dynamic_cast<IUgParameterSetter*>(upstream))
                    setter->TransferConnectiontoSecondary(feeder);
                break;
            }
            upstream->FlagUpStream(flag, value);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Cloning

ug_base* ug_base::Clone(CUGLookupList& /*list*/)
{
    // The clone gets its plugs from SetupClone but no cables; CloneConnectorsFrom or
    // CopyConnectorsFrom adds those afterwards.
    ug_base* clone = Create();
    if (clone)
        SetupClone(clone);
    return clone;
}

void ug_base::SetupClone(ug_base* clone)
{
    // Appends at the end of the chain, so clones stay in the order they were made: a second clone
    // turns original -> c1 into original -> c1 -> c2.
    ug_base* last = this;
    while (last->nextClone)
        last = last->nextClone;
    last->nextClone = clone;
    clone->setCloneOf(this);

    clone->moduleType_ = moduleType_;
    clone->SetHandle(Handle());
    clone->latency_ = latency_;
    clone->owner_ = owner_;
    clone->parentContainer_ = parentContainer_;
    clone->patchManagerContainer_ = patchManagerContainer_;
    clone->audioMaster = audioMaster;
    clone->AddPlugs(this);
    // Assigned after AddPlugs, so these flags are the ones that count. Being suspended or open is
    // the state of one instance and is not inherited.
    clone->flags = flags & ~(ugflag::kVoiceSuspended | ugflag::kOpen);
    if (debugInfo)
        clone->debugInfo = std::make_unique<UgDebugInfo>();
}

ug_base* ug_base::Copy(IKxAudioMaster* master, CUGLookupList& list)
{
    ug_base* copy = Clone(list);
    if (copy) {
        // SetupClone has just copied the original's audio master, so it is replaced here by the
        // one the copy will run under.
        copy->audioMaster = master;
        // The first copy entered for a module stays in the map, so an entry that already exists is
        // not overwritten.
        if (!list.contains(this))
            list.insert(this, copy);
    }
    return copy;
}

namespace {

// Calls visit(originalPlug, samePlugOfCopy, partner) for every cable of the original, each
// plug's cables from last to first. Walks copies of the lists: connecting may splice an
// adder into the original's cables.
template <class Visit>
void forEachCableOf(ug_base* original, ug_base* copy, Visit&& visit)
{
    if (!original)
        return;
    std::vector<UPlug*> cables;  // one copy's storage serves every plug
    for (size_t i = 0; i < original->plugs.size(); ++i) {
        UPlug* from = original->plugs[i];
        // Plugs are paired by index, so a plug without a counterpart in the copy is passed over
        // with its cables.
        UPlug* mine = copy->plugAt(static_cast<int>(i));
        if (!mine)
            continue;
        cables.assign(from->connections.begin(), from->connections.end());
        for (auto it = cables.rbegin(); it != cables.rend(); ++it)
            visit(from, mine, *it);
    }
}

} // namespace

// Wires a new voice. A cable between two polyphonic modules is made once, from its output side, so
// an input skips polyphonic feeders. If A feeds B and shared S feeds B, then A's clone makes the
// cable to B's clone, and B's clone takes only the one from S. The clones must therefore be in the
// list before cables are made.
void ug_base::CloneConnectorsFrom(ug_base* original, CUGLookupList& list)
{
    forEachCableOf(original, this, [&](UPlug* from, UPlug* mine, UPlug* other) {
        if (from->isOut()) {
            if (ug_base* target = list.LookupPolyphonic(other->owner))
                connect(mine, target->plugAt(other->pinIndex));
        } else if (!(other->owner->flags & ugflag::kPolyphonic)) {
            connect(other, mine);  // a shared source feeds every voice directly
        }
    });
}

void ug_base::CopyConnectorsFrom(ug_base* original, CUGLookupList& list)
{
    // Only outputs are followed, so each cable is made once, by the copy of its source. An input
    // fed by a module that was not copied gets no cable here.
    forEachCableOf(original, this, [&](UPlug* from, UPlug* mine, UPlug* other) {
        if (from->isOut())
            if (ug_base* target = list.Lookup2(other->owner))
                connect(mine, target->plugAt(other->pinIndex));
    });
}

} // namespace kx::engine
