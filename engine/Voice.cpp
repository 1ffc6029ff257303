/*
 * Keeps the modules of one voice and takes them through adding, cloning or copying, polyphonic
 * set-up, opening, suspending, resuming and closing. Duplication runs in two passes, modules first
 * and cables second, with a lookup from original to duplicate joining them. During playback
 * refresh and suspend switch the state, and DoneCheck decides when a silent, released voice may be
 * suspended; each switch is reported to the VoiceList so that its index follows. The modules are
 * held as plain pointers and are not deleted here.
 */
#include "engine/Voice.h"

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/IKxAudioMaster.h"
#include "engine/KestrixEventPool.h"
#include "engine/ModuleLookup.h"
#include "engine/VoiceList.h"
#include "engine/ug_base.h"

namespace kx::engine {
using namespace foundation;

namespace {

// Used by the second pass of SetUpNoteMonitor to recognise a module where the audio path of a
// voice ends.
bool hasCabledAudioOutput(const ug_base* m)
{
    for (const UPlug* p : m->plugs)
        if (p->isOut() && p->datatype == DT_FSAMPLE && !p->connections.empty())
            return true;
    return false;
}

// Whether a module is a container, by its dynamic type: a graph holds few types in many
// voices, and each cast costs more than looking its type up here.
class ContainerTypes {
public:
    // The first module of a type pays for a cast and its outcome is remembered. Later modules of a
    // non-container type return null without one; containers are still cast, because the pointer
    // differs for each object.
    IUgContainer* of(ug_base* m)
    {
        // Types are compared by address. Should one type have two type_info objects, it merely
        // gets a second entry with the same answer.
        const std::type_info* type = &typeid(*m);
        for (const auto& [known, container] : known_)
            if (known == type)
                return container ? dynamic_cast<IUgContainer*>(m) : nullptr;
        auto* container = dynamic_cast<IUgContainer*>(m);
        known_.emplace_back(type, container != nullptr);
        return container;
    }

private:
    std::vector<std::pair<const std::type_info*, bool>> known_;
};

// Appends depth first: the modules of all inner voices come before the container that holds them.
void exportModules(const Voice& voice, std::vector<ug_base*>& out, ContainerTypes& types)
{
    for (ug_base* m : voice.modules) {
        if (IUgContainer* container = types.of(m))
            if (VoiceList* inner = container->voiceList())
                for (int v = 0; v < inner->voiceCount(); ++v)
                    exportModules(*inner->voice(v), out, types);
        out.push_back(m);
    }
}

} // namespace

Voice::Voice(VoiceList* list, int32_t number) : voiceNumber(number), list(list) {}

// ---------------------------------------------------------------------------------------
// Module store

ug_base* Voice::AddUG(ug_base* module)
{
    if (!module)
        return nullptr;
    modules.push_back(module);
    // The list is told after the module is stored, so it finds the voice already complete. A voice
    // without a list skips this.
    if (list)
        list->onModuleAdded(*this, module);
    return module;
}

void Voice::RemoveUG(ug_base* module)
{
    // The module is taken off the list and not deleted; one that is not here is ignored.
    auto it = std::find(modules.begin(), modules.end(), module);
    if (it != modules.end())
        modules.erase(it);
}

void Voice::Open(IKxAudioMaster* master, bool setVoiceNumbers)
{
    audioMaster = master;
    // An index loop stays valid if a call appends to the modules, where iterators would not. The
    // voice number is set before Open, so the module opens knowing its voice.
    for (size_t i = 0; i < modules.size(); ++i) {
        ug_base* m = modules[i];
        if (setVoiceNumbers && (m->flags & ugflag::kPolyphonic))
            m->SetPPVoiceNumber(voiceNumber);
        m->Open();
    }
    // Without silence optimisation no module of the voice ever sleeps: an event that never
    // comes due keeps each event list non-empty.
    if (master && !master->SilenceOptimisation())
        for (ug_base* m : modules)
            if (KestrixEvent* e = m->newEvent(INT64_MAX, EV_VOICE_OPEN))
                m->AddEvent(e, -1);
    open = true;
}

void Voice::Close()
{
    for (ug_base* m : modules)
        m->Close();
    open = false;
}

// Unlike Open, this numbers each module whether or not it is polyphonic.
void Voice::SetPPVoiceNumber(int n)
{
    for (ug_base* m : modules)
        m->SetPPVoiceNumber(n);
}

void Voice::IterateContainersDepthFirst(std::function<void(IUgContainer*)>& visit)
{
    for (ug_base* m : modules)
        m->IterateContainersDepthFirst(visit);
}

void Voice::SetUnusedPlugs2()
{
    for (size_t i = 0; i < modules.size(); ++i)
        modules[i]->SetUnusedPlugs2();
}

// Returns the first module with tied plugs, or null if the voice has none.
ug_base* Voice::findIoMod() const
{
    for (ug_base* m : modules)
        if (m->flags & ugflag::kTiedPlugs)
            return m;
    return nullptr;
}

void Voice::ExportUgs(std::vector<ug_base*>& out) const
{
    ContainerTypes types;
    exportModules(*this, out, types);
}

// Follows the numbering of the sort order; modules with equal numbers keep their places. Negative
// numbers, which mark modules not yet numbered, would come first.
void Voice::Sort3()
{
    std::stable_sort(modules.begin(), modules.end(),
                     [](const ug_base* a, const ug_base* b) { return a->sortOrder < b->sortOrder; });
}

// ---------------------------------------------------------------------------------------
// Cloning and copying

void Voice::CloneFrom(Voice* source)
{
    // The cables can be made only when each module has its clone, since a cable may lead to a
    // module later in the list.
    CUGLookupList lookup;
    CloneUGsFrom(source, lookup);
    CloneConnectorsFrom(source, lookup);
}

void Voice::CloneUGsFrom(Voice* source, CUGLookupList& lookup)
{
    if (!source)
        return;
    // Works on a copy of the list, so that additions during the loop cannot disturb it.
    const std::vector<ug_base*> originals = source->modules;
    for (ug_base* m : originals) {
        ug_base* clone = m->Clone(lookup);
        if (!clone)
            continue;
        AddUG(clone);
        clone->SetPPVoiceNumber(voiceNumber);
        // Clone receives the lookup too and may have entered the pair itself; an existing entry is
        // kept.
        if (!lookup.contains(m))
            lookup.insert(m, clone);
    }
}

void Voice::CloneConnectorsFrom(Voice* source, CUGLookupList& lookup)
{
    if (!source)
        return;
    const std::vector<ug_base*> originals = source->modules;
    // Modules without a polyphonic clone in the lookup are passed over, and their cables are not
    // repeated.
    for (ug_base* m : originals)
        if (ug_base* clone = lookup.LookupPolyphonic(m))
            clone->CloneConnectorsFrom(m, lookup);
}

void Voice::CopyFrom(IKxAudioMaster* master, IUgContainer* container, Voice* source, CUGLookupList& lookup)
{
    if (!source)
        return;
    // The copies are wired through a lookup of their own, so cables join modules of this copy and
    // do not pick up entries the caller's lookup holds from before.
    CUGLookupList local;
    const std::vector<ug_base*> originals = source->modules;
    for (ug_base* m : originals) {
        ug_base* copy = m->Copy(master, local);
        if (!copy)
            continue;
        copy->setParentContainer(container);
        AddUG(copy);
        if (!local.contains(m))
            local.insert(m, copy);
    }
    // Runs over the lookup and not over the modules, so pairs that Copy itself entered are wired
    // as well.
    for (const auto& [original, copy] : local.entries())
        copy->CopyConnectorsFrom(original, local);
    // Entries the caller already has win; only new originals are added.
    for (const auto& [original, copy] : local.entries())
        if (!lookup.contains(original))
            lookup.insert(original, copy);
}

// ---------------------------------------------------------------------------------------
// Polyphonic set-up

void Voice::PolyphonicSetup()
{
    // An empty voice, or one without a list, has nothing to set up, and inside a polyphonic
    // oversampler these passes are skipped.
    if (modules.empty() || !list || list->insidePolyphonicOversampler())
        return;
    // Index loops: the passes add voice mutes and adders to this voice as they go.
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i]->PPGetActiveFlag())
            modules[i]->PPSetUpstream();
    // The upstream marking above can affect whether the list is polyphonic, so this is asked only
    // afterwards. Adders and monitor serve polyphonic lists alone.
    if (!list->isPolyphonic())
        return;
    if (list->hasClonedNoteSource())
        for (size_t i = 0; i < modules.size(); ++i)
            modules[i]->InsertVoiceAdders();
    SetUpNoteMonitor(false);
}

// Connects the audio outputs where this voice's sound leaves the polyphonic part to one
// VoiceMonitor module, made when the first such output is found. The first pass looks for outputs
// feeding non-polyphonic modules. If it finds none, the second looks for outputs feeding a voice
// splitter or a polyphonic module without cabled audio output.
void Voice::SetUpNoteMonitor(bool secondPass)
{
    ug_base* monitor = nullptr;
    UPlug* monitorInput = nullptr;
    // The count is fixed before the loop, because the monitor is appended to the same list and
    // must not be examined as a source.
    const size_t count = modules.size();
    for (size_t i = 0; i < count; ++i) {
        ug_base* m = modules[i];
        if (!(m->flags & ugflag::kPolyphonic))
            continue;
        if (!secondPass && !(m->flags & ugflag::kPPReachesSink))
            continue;
        for (size_t p = 0; p < m->plugs.size(); ++p) {
            UPlug* out = m->plugs[p];
            if (!out->isOut() || out->datatype != DT_FSAMPLE || out->connections.empty())
                continue;
            bool monitored = false;
            for (const UPlug* in : out->connections) {
                const ug_base* d = in->owner;
                if (!secondPass)
                    monitored = monitored || !(d->flags & (ugflag::kPolyphonic | ugflag::kVoiceMonitorIgnore));
                else
                    monitored = monitored || ((d->flags & ugflag::kPolyphonic) &&
                                              ((d->flags & ugflag::kVoiceSplitter) || !hasCabledAudioOutput(d)));
            }
            if (!monitored)
                continue;
            if (!monitor) {
                monitor = buildModuleById(L"VoiceMonitor");
                if (!monitor)
                    return;
                // The new module takes its handle, master and containers from the module it
                // watches, before its plugs are made.
                if (m->audioMaster)
                    m->audioMaster->AssignTemporaryHandle(monitor);
                monitor->audioMaster = m->audioMaster;
                monitor->setParentContainer(m->ParentContainer());
                monitor->setPatchManagerContainer(m->PatchManagerContainer());
                monitor->AddFixedPlugs();
                monitor->SetupDynamicPlugs();
                AddUG(monitor);
                monitor->SetPolyphonic(true);
                monitor->voiceNumber = voiceNumber;
                monitorInput = monitor->plugAt(1);
            }
            if (!monitorInput)
                continue;
            // The reroute is hidden while the cable is made, so that connect sees this very input
            // without a redirect, and is put back afterwards.
            UPlug* reroute = monitorInput->reroutedTo;
            monitorInput->reroutedTo = nullptr;
            m->connect(out, monitorInput);
            monitorInput->reroutedTo = reroute;
        }
    }
    // Only the first pass can start the second, so the recursion ends after one step.
    if (!secondPass && !monitor)
        SetUpNoteMonitor(true);
}

// ---------------------------------------------------------------------------------------
// Audio thread

void Voice::resumeModules() noexcept
{
    for (ug_base* m : modules)
        m->Resume();
}

void Voice::refresh() noexcept
{
    // Only a suspended voice is woken; for any other the modules and the voice id stay as they
    // are.
    if (state != kSuspended)
        return;
    resumeModules();
    voiceId = -1;
    state = kActive;
    if (list)
        list->reindex(*this);
}

void Voice::suspend() noexcept
{
    if (state == kSuspended)
        return;
    activeValue = -5.0f;
    for (ug_base* m : modules) {
        // Such modules keep running while the rest of the voice sleeps, and do not get the
        // suspended flag.
        if (m->flags & ugflag::kNeverSuspend)
            continue;
        if (m->audioMaster)
            m->audioMaster->SuspendModule(m);
        // UPlug::TransmitState reads this flag to drop outdated pin events before it adds a new
        // one.
        m->flags |= ugflag::kVoiceSuspended;
    }
    // The state and release time are set before the list is told, so the list sees the voice as
    // already suspended.
    state = kSuspended;
    releaseTime = 0;
    if (list) {
        list->reindex(*this);
        list->OnVoiceSuspended();
    }
}

void Voice::DoneCheck(int64_t time) noexcept
{
    if (state == kSuspended)
        return;
    const int blockSize = audioMaster ? audioMaster->BlockSize() : 0;
    // The silence must have lasted at least one block. At time 1000 with blocks of 96, silence
    // since 905 is too recent, since 905 is above 904; silence since 904 goes on to the next
    // tests.
    if (silentSince > time - blockSize)
        return;
    // An active voice that has not been released, or whose release is held back by the pedal,
    // stays awake even when silent.
    if (activeValue == 1.0f && (releaseTime == 0 || (list && list->holdPedalDown)))
        return;
    // Voice 0 and negative numbers are not suspended here, and neither is a held voice.
    if (voiceNumber <= 0 || isHeld())
        return;
    suspend();
}

} // namespace kx::engine
