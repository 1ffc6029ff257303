/*
 * Runs a container at a multiple of the surrounding sample rate. Outside it is one module with
 * mirror plugs; inside it is the audio master of the container's modules, with its own clock and
 * active list. Building goes in order: setMasters, Setup1 for stages and plugs, Setup2 to move the
 * cables, then Open. DoProcess passes events to the input stage on the inner clock and runInner
 * advances the modules; the Relay methods carry results back to outer time. timeOffset_ ties the
 * two clocks together and is taken anew whenever the module wakes or resumes.
 */
#include "parameters/ug_oversampler.h"

#include <algorithm>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/KestrixEventPool.h"
#include "engine/Module_Info.h"
#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "parameters/oversampling/OversamplingKernels.h"
#include "parameters/ug_oversampler_io.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

// The container's first three plugs are its own, not signals that cross it.
constexpr size_t kFirstMirroredContainerPlug = 3;
// Module flag set by the inner container's route to the patch automator.
constexpr int32_t kRouteToPatchAutomator = 0x08000000;
// Reroutes and nesting are followed this deep at most.
constexpr int kMaxHops = 64;

const bool registered = [] {
    module_description_dsp record;
    record.id = "KX Oversampler";
    record.CreateObject = &ug_oversampler::CreateObject;
    record.flags = moduleflag::kOnStructure;
    CModuleFactory::Instance().RegisterModule(record);
    return true;
}();

} // namespace

// A reference to this function pulls the object file, and so its registration, out of a static
// library.
void linkOversampler() { (void)registered; }

ug_oversampler::ug_oversampler()
{
    // Kept running while its voice sleeps would be wrong: it is suspended with its voice,
    // but its stages and modules are its own list, not the outer master's.
    SetSubProcess(&ug_base::process_nothing);
}

ug_oversampler::~ug_oversampler()
{
    // The inner modules (stages included) go before the mirror plugs they are linked to.
    top_.reset();
}

// ---------------------------------------------------------------------------------------
// Building

void ug_oversampler::setMasters(IKxAudioMaster* outer, std::unique_ptr<ug_container> inner)
{
    // The base class works with audioMaster while the forwarding methods below use outer_; both
    // name the same master. The inner container is owned from here on.
    outer_ = outer;
    audioMaster = outer;
    top_ = std::move(inner);
}

// Used for new stages and for those of a voice copy. With this object as their audio master the
// stages run on the inner clock, in the inner active list.
void ug_oversampler::adoptStage(ug_oversampler_io* stage)
{
    stage->setOversampler(this, factor_);
    stage->setOwner(this);
    stage->audioMaster = this;
}

void ug_oversampler::createStages()
{
    // The container owns both stages once AddUG has them; out_ and in_ are plain pointers that
    // last as long as top_.
    out_ = new ug_oversampler_out;
    in_ = new ug_oversampler_in;
    for (ug_oversampler_io* stage : {static_cast<ug_oversampler_io*>(out_), static_cast<ug_oversampler_io*>(in_)}) {
        if (outer_)
            outer_->AssignTemporaryHandle(stage);
        adoptStage(stage);
        top_->AddUG(stage);
        stage->setPatchManagerContainer(top_.get());
    }
}

// Makes the outer-side twin of a plug. The twin must not claim storage that belongs to the
// original, so that flag is cleared.
UPlug* ug_oversampler::addMirror(UPlug* like, EDirection direction)
{
    auto* mirror = new UPlug(this, direction, like->datatype);
    mirror->flags = static_cast<uint16_t>(like->flags & ~plugflag::kOwnsStorage);
    AddPlug(mirror);
    // proxies_ always grows along with plugs, so that a pin index is valid in both. A null entry
    // means that nothing crosses the boundary at that pin.
    proxies_.resize(plugs.size(), nullptr);
    return mirror;
}

void ug_oversampler::Setup1(int factor, int filterSetting, bool mirrorFirstThree)
{
    // A factor of at least 2 also guarantees that the time conversions never divide by zero.
    factor_ = std::max(clampOversamplingFactor(factor), 2);
    filterSetting_ = filterSetting;
    if (!top_)
        return;
    // Must come before the stages are added, so that the container already has this object as its
    // master.
    top_->audioMaster = this;
    createStages();
    // The constant counts outer samples while the stage counts inner ones, hence the factor.
    // calcDelayCompensation divides it out again.
    in_->setLatency(ug_oversampler_in::kLatencyOuter * factor_);
    out_->calcLatency(filterSetting_, factor_);

    const std::vector<UPlug*> containerPlugs = top_->plugs;
    if (mirrorFirstThree) {
        // These mirrors get no proxy and carry no signal. Clone needs to know that they exist,
        // since they shift the mirror of container plug 3 from pin 0 to pin 3.
        for (size_t i = 0; i < std::min(kFirstMirroredContainerPlug, containerPlugs.size()); ++i)
            addMirror(containerPlugs[i], containerPlugs[i]->direction);
        recordedNullProxies_ = true;
    }
    for (size_t i = kFirstMirroredContainerPlug; i < containerPlugs.size(); ++i) {
        UPlug* cp = containerPlugs[i];
        UPlug* mirror = addMirror(cp, cp->direction);
        // Setup2 follows this link to find where the outside cables of the container plug must go.
        cp->reroutedTo = mirror;
        UPlug* proxy;
        // A container output is read inside and written outside, so it crosses on the output
        // stage; an input crosses on the input stage.
        if (cp->isOut()) {
            proxy = out_->AddProxyPlug(mirror);
        } else {
            mirror->flags |= plugflag::kPPActive;
            proxy = in_->AddProxyPlug(mirror);
        }
        proxies_[static_cast<size_t>(mirror->pinIndex)] = proxy;
    }
    SetupDynamicPlugs();
}

// A container with its own patch manager keeps it, so calling this again replaces nothing.
void ug_oversampler::CreatePatchManagerProxy()
{
    if (top_ && !top_->has_own_patch_manager())
        top_->setPatchManager(std::make_unique<DspPatchManagerProxy>(this));
}

// Moves the cables made while building: inner ones onto the stages' proxies, outer ones from the
// container's inputs onto the mirrors. Needs the plugs of Setup1 and returns null without them. A
// trace that comes back belongs to the caller and reports a feedback loop.
std::unique_ptr<FeedbackTrace> ug_oversampler::Setup2(bool setUnusedPlugs)
{
    if (!top_ || !in_ || !out_)
        return nullptr;
    // The stages' proxies were made in container-plug order, outputs on one stage and
    // inputs on the other: walk each stage's plugs in step with the container plugs.
    auto nextProxy = [](ug_oversampler_io* stage, int& used, EDirection direction) -> UPlug* {
        // The counters are members, so another call continues after the proxies already used.
        // Plugs of the other direction are passed over.
        while (used < static_cast<int>(stage->plugs.size())) {
            UPlug* p = stage->plugs[static_cast<size_t>(used++)];
            if (p->direction == direction)
                return p;
        }
        return nullptr;
    };
    const std::vector<UPlug*> containerPlugs = top_->plugs;
    for (size_t i = kFirstMirroredContainerPlug; i < containerPlugs.size(); ++i) {
        UPlug* cp = containerPlugs[i];
        UPlug* tied = cp->tiedTo;
        if (cp->isOut()) {
            // Taken before looking at the cables: an output that nothing feeds must still use up
            // its proxy, or every later output would be paired with the wrong one.
            UPlug* proxy = nextProxy(out_, outputProxiesUsed_, DR_IN);
            if (!proxy)
                continue;
            if (!tied || tied->connections.empty()) {
                proxy->SetDefault("");
                continue;
            }
            // A copy is walked, because DeleteConnection changes the list being read.
            const std::vector<UPlug*> feeders = tied->connections;
            for (UPlug* f : feeders) {
                tied->DeleteConnection(f);
                f->owner->connect(f, proxy);
            }
            // The tied plug stays on its module, without cables: removing it would renumber
            // the module's later plugs.
        } else {
            UPlug* proxy = nextProxy(in_, inputProxiesUsed_, DR_OUT);
            if (!proxy)
                continue;
            if (tied) {
                const std::vector<UPlug*> destinations = tied->connections;
                for (UPlug* d : destinations) {
                    tied->DeleteConnection(d);
                    in_->connect(proxy, d);
                }
            }
            if (UPlug* mirror = cp->reroutedTo) {
                const std::vector<UPlug*> feeders = cp->connections;
                for (UPlug* f : feeders) {
                    cp->DeleteConnection(f);
                    f->owner->connect(f, mirror);
                }
            }
        }
    }
    // Comes last, so that the container finishes its build with every cable already in its final
    // place.
    return top_->PostBuildStuff(setUnusedPlugs);
}

// Brings a plug inside to the outside by adding a mirror and a proxy on demand, and returns the
// mirror. Null, or a plug that is not inside, comes back as given.
UPlug* ug_oversampler::routePatchCableOut(UPlug* plug)
{
    if (!plug || !in_ || !out_)
        return plug;
    // Only a plug inside this oversampler (at any depth) crosses it; one already outside
    // comes back unchanged, so the order in which nested oversamplers are asked does not
    // matter.
    bool inside = false;
    int hops = 0;
    // Climbs from the plug's own master outwards until it meets this object or runs out of
    // masters.
    for (IKxAudioMaster* m = plug->owner->audioMaster; m && hops < kMaxHops; m = m->OuterMaster(), ++hops)
        if (m == this) {
            inside = true;
            break;
        }
    if (!inside)
        return plug;
    // Deeper oversamplers first, innermost outwards.
    for (hops = 0; plug && plug->owner->audioMaster != this && hops < kMaxHops; ++hops) {
        IKxAudioMaster* deeper = plug->owner->audioMaster;
        UPlug* routed = deeper ? deeper->routePatchCableOut(plug) : nullptr;
        // A master that returns the same plug did not bring it out; asking again would only repeat
        // that.
        if (routed == plug)
            return plug;
        plug = routed;
    }
    if (!plug || plug->owner->audioMaster != this)
        return plug;

    UPlug* mirror = addMirror(plug, plug->direction);
    if (mirror->datatype == DT_FSAMPLE)
        mirror->CreateBuffer();
    UPlug* proxy = plug->isOut() ? out_->AddProxyPlug(mirror) : in_->AddProxyPlug(mirror);
    proxies_[static_cast<size_t>(mirror->pinIndex)] = proxy;
    // Signals run from an inner output into the output stage, or from the input stage to an inner
    // input.
    if (plug->isOut())
        plug->owner->connect(plug, proxy);
    else
        in_->connect(proxy, plug);
    return mirror;
}

void ug_oversampler::ReRoutePlugs()
{
    // The enclosing container's pass reaches its modules only: an inner container that has
    // a parent skipped its own rerouting (and a polyphonic one its voice passes) at Setup2,
    // so it runs them now, as a nested container does when its parent reaches it.
    if (top_ && top_->parentContainer())
        top_->ReRoutePlugs();
    // The extra plug below exists for the sort order alone. As its proxy is null, DoProcess
    // releases any event that arrives on it.
    if ((flags & kRouteToPatchAutomator) == 0)
        return;
    auto* plug = new UPlug(this, DR_IN, DT_MIDI2);
    AddPlug(plug);
    plug->CreateBuffer();
    proxies_.resize(plugs.size(), nullptr);  // ordering only: no proxy
    if (ug_container* parent = containerOf(this))
        parent->RouteDummyPinToPatchAutomator(plug);
}

// Makes the copy for another voice: settings first, then the container with its stages, then the
// links between plugs, proxies and mirrors, which must all point into the copy. Without an inner
// container the copy holds settings only.
ug_base* ug_oversampler::Clone(CUGLookupList& /*list*/)
{
    auto* clone = static_cast<ug_oversampler*>(Create());
    SetupClone(clone);
    clone->outer_ = outer_;
    clone->audioMaster = audioMaster;
    clone->factor_ = factor_;
    clone->filterSetting_ = filterSetting_;
    if (!top_)
        return clone;

    // A separate map for the inner modules; it is what finds the copied stages a few lines below.
    CUGLookupList innerMap;
    auto* copy = dynamic_cast<ug_container*>(top_->Copy(clone, innerMap));
    if (!copy)
        return clone;
    // Ownership passes at once, so the early return further down leaks nothing.
    clone->top_.reset(copy);
    copy->audioMaster = clone;
    copy->setPatchManagerContainer(copy);
    clone->out_ = dynamic_cast<ug_oversampler_out*>(innerMap.Lookup2(out_));
    clone->in_ = dynamic_cast<ug_oversampler_in*>(innerMap.Lookup2(in_));
    if (clone->out_ == out_ || clone->in_ == in_) {
        // The copy lost a stage: an oversampler without stages passes nothing.
        clone->out_ = nullptr;
        clone->in_ = nullptr;
        return clone;
    }
    for (ug_oversampler_io* stage : {static_cast<ug_oversampler_io*>(clone->out_), static_cast<ug_oversampler_io*>(clone->in_)})
        clone->adoptStage(stage);
    clone->recordedNullProxies_ = recordedNullProxies_;

    // Container plugs map onto the clone's plugs in order; each plug's proxy is the stage
    // plug at the same place as the source's.
    const size_t firstContainerPlug = recordedNullProxies_ ? 0 : kFirstMirroredContainerPlug;
    // Without the first three mirrors, container plug 3 pairs with clone plug 0 and plug 5 with
    // plug 2. With them, both counts start at 0 and run equal.
    size_t own = 0;
    for (size_t i = firstContainerPlug; i < copy->plugs.size() && own < clone->plugs.size(); ++i, ++own)
        copy->plugs[i]->reroutedTo = clone->plugs[own];
    clone->proxies_.assign(clone->plugs.size(), nullptr);
    for (size_t i = 0; i < clone->plugs.size() && i < proxies_.size(); ++i) {
        UPlug* source = proxies_[i];
        if (!source)
            continue;
        // The owner of the source proxy tells which stage it sits on; the copy has the same plug
        // at the same pin index of the matching stage.
        ug_oversampler_io* stage = source->owner == out_ ? static_cast<ug_oversampler_io*>(clone->out_)
                                                         : static_cast<ug_oversampler_io*>(clone->in_);
        clone->proxies_[i] = stage->GetProxyPlug(source->pinIndex, clone->plugs[i]);
    }
    // The proxy manager is created with the clone as its oversampler, so it has to be made for
    // each copy.
    clone->CreatePatchManagerProxy();
    // A loop is only reported; the copy is still returned.
    if (std::unique_ptr<FeedbackTrace> trace = copy->PostBuildStuff(false))
        message(L"voice copy of an oversampled container has a loop no feedback delay breaks");
    return clone;
}

// ---------------------------------------------------------------------------------------
// Running

int ug_oversampler::Open()
{
    active_.clear();
    // Reserved before the container opens, because modules enter the list while they do.
    active_.reserve(1024);
    rebuildAwake();
    if (top_) {
        top_->Open();
        // Modules enter in the order they open, but must run in sort order, so that each finds its
        // inputs already computed.
        sortActive([](EventProcessor* a, EventProcessor* b) { return a->sortOrder < b->sortOrder; });
        // Room for every module to be entered again without allocating on the audio thread.
        active_.reserve(active_.size() * 2 + 64);
        // The awake record has to follow the list after sorting has moved its entries.
        rebuildAwake();
        top_->setOwner(nullptr);
        SetHandle(top_->Handle());
    }
    innerNextBlockStart_ = innerBlockStart_ + BlockSize();
    ug_base::Open();
    // Taken last, when opening has settled both clocks.
    takeOffsetFromClocks();
    return 0;
}

int ug_oversampler::Close()
{
    // The inner modules close first, while their master is still open.
    if (top_)
        top_->Close();
    return ug_base::Close();
}

// The offset makes inner = outer x factor + offset hold from now on. With factor 4, inner clock
// 4096 and outer clock 1000 it is 96; outer time 1010 then maps to 4136, and 4136 back to 1010.
void ug_oversampler::takeOffsetFromClocks() noexcept
{
    timeOffset_ = innerSampleClock_ - static_cast<int64_t>(factor_) * sampleClock;
}

// Counted in outer frames, since the stages use it on the outer side of the boundary.
void ug_oversampler::setStagePositions(int outerPosition) noexcept
{
    if (in_)
        in_->outerPosition = outerPosition;
    if (out_)
        out_->outerPosition = outerPosition;
}

void ug_oversampler::Wake() noexcept
{
    // While this module sleeps the outer clock moves on and the inner one stands still. The offset
    // must be taken after the base call has dealt with the outer clock, or event times would be
    // converted with the old gap.
    ug_base::Wake();
    takeOffsetFromClocks();
}

void ug_oversampler::Resume() noexcept
{
    ug_base::Resume();
    takeOffsetFromClocks();
    // How far the outer block has already gone when the voice resumes; the stages have to start
    // there and not at its beginning.
    const int position = outer_ ? static_cast<int>(sampleClock - outer_->BlockStartClock()) : 0;
    setStagePositions(position);
    if (in_)
        in_->OnOversamplerResume();
}

void ug_oversampler::DoProcess(int bufferOffset, int sampleFrames) noexcept
{
    innerPosition_ = factor_ * bufferOffset;
    setStagePositions(bufferOffset);
    // Fixed beforehand, because runInner moves sampleClock during the loop.
    const int64_t end = sampleClock + sampleFrames;
    while (!isEventListEmpty() && firstEvent()->timeStamp < end) {
        KestrixEvent* e = firstEvent();
        // A delayed call runs at its own time: run the inner modules up to it first.
        if (e->type() == EV_CALL && e->timeStamp > sampleClock) {
            // With 64 frames to do and a call at frame 16, this runs 16 frames; the loop then
            // finds the call due and executes it, and the last 48 follow at the end. Pin and MIDI
            // events need no such split, as they carry their own time inside.
            runInner(static_cast<int>(e->timeStamp - sampleClock));
            continue;
        }
        e = popFirst();
        const int32_t type = e->type();
        if (type >= EV_PIN_VALUE && type <= EV_MIDI) {
            UPlug* proxy = proxyOf(e->pinIndex());
            if (proxy && in_ && proxy->owner == in_) {
                // The same event object is passed on, renumbered to the stage's pin and moved to
                // inner time. The input stage owns it now, so the continue must skip the release
                // below.
                e->mp.parm1 = proxy->pinIndex;
                e->timeStamp = toInnerTime(e->timeStamp);
                in_->AddEvent(e, proxy->datatype);
                continue;
            }
        } else if (type == EV_CALL) {
            runDelayedCall(e);
        }
        KestrixEventPool::release(e);
    }
    if (end > sampleClock)
        runInner(static_cast<int>(end - sampleClock));
}

// Advances the inner modules by factor x outerFrames samples, cut at inner block ends, because
// inner buffers are no longer than outer ones. With factor 4 and blocks of 64, 64 outer frames
// make four pieces of 64; started at inner position 32 they make 32, 64, 64, 64 and 32.
void ug_oversampler::runInner(int outerFrames) noexcept
{
    const int blockSize = BlockSize();
    if (outerFrames <= 0 || blockSize <= 0)
        return;
    int64_t n = static_cast<int64_t>(factor_) * outerFrames;
    int f = static_cast<int>(innerSampleClock_ - innerBlockStart_);
    while (n > 0) {
        const int g = static_cast<int>(std::min<int64_t>(blockSize - f, n));
        // The clock at the end of this piece. It must be set before the modules run, since
        // InsertBlockDev reads it when one of them wakes another.
        innerTotal_ = innerSampleClock_ + g;
        processModules(f, g);
        innerSampleClock_ += g;
        n -= g;
        f += g;
        if (f >= blockSize) {
            innerBlockStart_ += blockSize;
            innerNextBlockStart_ += blockSize;
            f = 0;
        }
        innerPosition_ += g;
        // Moves the stages on to the outer frame where the next piece begins.
        setStagePositions(innerPosition_ / factor_);
    }
    // The outer clock follows once the inner samples are done. Both have then moved by the same
    // time, so timeOffset_ still holds.
    sampleClock += outerFrames;
}

void ug_oversampler::HandleEvent(KestrixEvent* event) noexcept
{
    if (event->type() == EV_GRAPH_START) {
        // The audio outputs are declared streaming at time 0. The event ends here and does not
        // reach the base class.
        for (UPlug* p : plugs)
            if (p->isOut() && p->datatype == DT_FSAMPLE)
                p->TransmitState(0, STATE_STREAMING);
        return;
    }
    ug_base::HandleEvent(event);
}

void ug_oversampler::SetPPVoiceNumber(int n)
{
    ug_base::SetPPVoiceNumber(n);
    if (top_)
        top_->SetPPVoiceNumber(n);
}

void ug_oversampler::IterateContainersDepthFirst(std::function<void(IUgContainer*)>& visit)
{
    if (top_)
        top_->IterateContainersDepthFirst(visit);
}

int ug_oversampler::calcDelayCompensation()
{
    // A negative value means not yet worked out; afterwards the stored result is returned.
    if (delayCompensation_ >= 0)
        return delayCompensation_;
    delayCompensation_ = 0;  // a loop back through here ends
    const int outside = ug_base::calcDelayCompensation();
    // The output stage counts inner samples, so 132 at factor 4 adds 33 outer samples to what the
    // outside inputs need.
    const int inside = out_ ? out_->calcDelayCompensation() / factor_ : 0;
    delayCompensation_ = outside + inside;
    cumulativeLatency = delayCompensation_;
    return delayCompensation_;
}

void ug_oversampler::OnCpuMeasure()
{
    SumCpu();
    if (top_)
        top_->OnCpuMeasure();
}

// ---------------------------------------------------------------------------------------
// Time and relays

int64_t ug_oversampler::toOuterTime(int64_t innerTime) const noexcept
{
    // Whole outer samples: with factor 4 and offset 96, inner times 4136 to 4139 all become 1010.
    return (innerTime - timeOffset_) / factor_;
}

int64_t ug_oversampler::toInnerTime(int64_t outerTime) const noexcept
{
    return outerTime * factor_ + timeOffset_;
}

// Repeats an inner event on an outer plug at outer time. The data is sent anew and the event
// itself is not released here, so it stays with the caller. Types other than the four handled are
// dropped.
void ug_oversampler::RelayOutGoingEvent(UPlug* plug, KestrixEvent* event) noexcept
{
    if (!plug)
        return;
    const int64_t t = toOuterTime(event->timeStamp);
    switch (event->type()) {
    case EV_PIN_VALUE:
    case EV_MIDI:
        plug->Transmit(t, event->size(), event->data());
        break;
    case EV_STREAM_START:
        plug->TransmitState(t, STATE_STREAMING);
        break;
    case EV_STREAM_STOP:
        plug->TransmitState(t, STATE_STATIC);
        break;
    default:
        break;
    }
}

void ug_oversampler::RelayOutGoingState(int64_t innerTime, UPlug* plug, state_type state) noexcept
{
    if (plug)
        plug->TransmitState(toOuterTime(innerTime), state);
}

void ug_oversampler::RelayOutGoingValue(int64_t innerTime, UPlug* plug, int size, const void* data) noexcept
{
    if (plug)
        plug->Transmit(toOuterTime(innerTime), size, data);
}

int64_t ug_oversampler::CalculateOversampledTimestamp(IUgContainer* from, int64_t time)
{
    // First onto this oversampler's own clock (its parent's), then inwards: nested
    // oversamplers apply their mappings outermost first.
    int64_t outerTime = time;
    // If the enclosing level doubles and this one has factor 4, both with offset 0, time 100 first
    // becomes 200 and then 800.
    if (ug_container* parent = containerOf(this))
        outerTime = parent->CalculateOversampledTimestamp(from, time);
    else if (outer_)
        outerTime = outer_->CalculateOversampledTimestamp(from, time);
    return toInnerTime(outerTime);
}

UPlug* ug_oversampler::proxyOf(int index) const noexcept
{
    // Null serves both an index outside the list and a plug without a proxy, so callers need one
    // test only.
    return index >= 0 && index < static_cast<int>(proxies_.size()) ? proxies_[static_cast<size_t>(index)] : nullptr;
}

// ---------------------------------------------------------------------------------------
// Inner active list

void ug_oversampler::InsertBlockDev(EventProcessor* module)
{
    if (!module)
        return;
    // A module that was passed gets the clock of the piece's end and first runs in the next piece.
    // One still ahead gets the piece's start and runs in this one.
    enterOrInsertSorted(module);
    // A module placed before the one running has been passed in this span already.
    module->SetClockRescheduleEvents(passedInThisPiece(module) ? innerTotal_ : innerSampleClock_);
}

// ---------------------------------------------------------------------------------------
// What belongs to the whole engine: the outer master's

float ug_oversampler::SampleRate() { return outer_ ? outer_->SampleRate() * static_cast<float>(factor_) : 0.0f; }
// Inner blocks are as long as outer ones, which is why runInner needs several pieces for one outer
// block.
int ug_oversampler::BlockSize() { return outer_ ? outer_->BlockSize() : 0; }
int ug_oversampler::getBlockPosition()
{
    const int blockSize = BlockSize();
    return blockSize > 0 ? static_cast<int>(innerSampleClock_ % blockSize) : 0;
}
// Scaled because inner modules count latency in inner samples: a limit of 1000 outside is 4000 at
// factor 4.
int ug_oversampler::latencyCompensationMax() { return outer_ ? outer_->latencyCompensationMax() * factor_ : 0; }
bool ug_oversampler::SilenceOptimisation() { return outer_ ? outer_->SilenceOptimisation() : true; }
// Handles are kept by the outermost master this leads to, so one table serves the inner modules
// and those outside.
void ug_oversampler::RegisterDspMsgHandle(dsp_msg_target* target, int handle)
{
    if (outer_)
        outer_->RegisterDspMsgHandle(target, handle);
}
void ug_oversampler::UnRegisterDspMsgHandle(int handle)
{
    if (outer_)
        outer_->UnRegisterDspMsgHandle(handle);
}
void ug_oversampler::AssignTemporaryHandle(dsp_msg_target* target)
{
    if (outer_)
        outer_->AssignTemporaryHandle(target);
}
dsp_msg_target* ug_oversampler::HandleToObject(int handle) { return outer_ ? outer_->HandleToObject(handle) : nullptr; }
const void* ug_oversampler::getShell() { return outer_ ? outer_->getShell() : nullptr; }
void ug_oversampler::setSilenceOptimisation(bool on)
{
    if (outer_)
        outer_->setSilenceOptimisation(on);
}
void ug_oversampler::setMpeMode(int mode)
{
    if (outer_)
        outer_->setMpeMode(mode);
}
std::map<int32_t, int32_t> ug_oversampler::GetModuleLatencies() { return outer_ ? outer_->GetModuleLatencies() : std::map<int32_t, int32_t>{}; }
KestrixEventPool& ug_oversampler::eventPool()
{
    // An oversampler is always built on a master (setMasters comes first).
    return outer_->eventPool();
}
// Pins are registered outside too; this object keeps no pin table of its own.
void ug_oversampler::RegisterPin(UPlug* plug)
{
    if (outer_)
        outer_->RegisterPin(plug);
}
void ug_oversampler::UnRegisterPin(UPlug* plug)
{
    if (outer_)
        outer_->UnRegisterPin(plug);
}
void ug_oversampler::RegisterConstantPin(UPlug* plug, float value)
{
    if (outer_)
        outer_->RegisterConstantPin(plug, value);
}
void ug_oversampler::RegisterConstantPin(UPlug* plug, const char* voltsText)
{
    if (outer_)
        outer_->RegisterConstantPin(plug, voltsText);
}
float ug_oversampler::getConstantPinVal(UPlug* plug) { return outer_ ? outer_->getConstantPinVal(plug) : 0.0f; }
void ug_oversampler::ugmessage(const std::wstring& text, int type)
{
    if (outer_)
        outer_->ugmessage(text, type);
}

} // namespace kx::parameters
