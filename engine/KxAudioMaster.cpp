/*
 * Builds, opens, retunes and closes the engine's module graph. BuildDspGraph parses the patch,
 * BuildModules walks it recursively to create modules and connect their lines, SetupVstIO joins
 * the I/O container to the host modules, and PostBuildStuff may still reject the result; a failed
 * build is discarded whole. During a build reads_ collects what was derived from the sample rate
 * and block size, and retune consults it to move a graph that was not opened yet. Open then sizes
 * the pin buffers, reserves events and sorts the active list, so any retune has to come between
 * the build and Open.
 */
#include "engine/KxAudioMaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/IUgOversampler.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "engine/SharedLookupTables.h"
#include "engine/ug_container.h"
#include "foundation/HostControls.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/XmlLimits.h"

namespace kx::engine {
using namespace foundation;

namespace {

// Free events kept beside one per connection, for host events and module messages.
constexpr int kEventsBesideConnections = 1024;

// Connections from output plugs: each may carry an event in one instant (a module's opening
// state, say).
int outputConnections(const std::vector<ug_base*>& modules)
{
    size_t n = 0;
    for (const ug_base* m : modules)
        for (const UPlug* p : m->plugs)
            if (p->isOut())
                n += p->connections.size();
    // The cap of 16777216 keeps the int conversion in range and leaves room for the constant Open
    // adds to it.
    return static_cast<int>(std::min<size_t>(n, 1u << 24));
}

int32_t attributeInt(TiXmlElement* element, const char* name, int32_t fallback)
{
    // A missing attribute and one that is not a number both fail the query, and both give the
    // fallback.
    int value = fallback;
    if (element->QueryIntAttribute(name, &value) != TIXML_SUCCESS)
        return fallback;
    return value;
}

// The int32 value of a host control for one container in a patch manager, or the fallback
// when it has none.
int32_t hostControlInt(IDspPatchManager* manager, int32_t hostControl, const ug_container* container, int32_t fallback)
{
    std::string raw;
    if (!manager || !manager->containerHostControlValue(hostControl, container->Handle(), raw) || raw.size() < sizeof(int32_t))
        return fallback;
    int32_t value = 0;
    // Copied byte by byte because the string's data need not be aligned for an int32. At least
    // four bytes are present here; further ones are ignored.
    std::copy_n(raw.data(), sizeof value, reinterpret_cast<char*>(&value));
    return value;
}

// What the walks ask of a module, by its dynamic type: a graph holds few types in many
// voices, and each cast costs more than looking its type up here.
class ModuleKinds {
public:
    struct Kind {
        bool container;
        bool oversampler;
    };

    // Searches by the address of the type_info, which is cheap for the few types of a graph.
    // Should one type have two type_info objects, it just gets a second entry with the same
    // answer. The module must not be null.
    Kind of(ug_base* m)
    {
        const std::type_info* type = &typeid(*m);
        for (const auto& [known, kind] : known_)
            if (known == type)
                return kind;
        const Kind kind{dynamic_cast<ug_container*>(m) != nullptr, dynamic_cast<IUgOversampler*>(m) != nullptr};
        known_.emplace_back(type, kind);
        return kind;
    }

private:
    std::vector<std::pair<const std::type_info*, Kind>> known_;
};

// Appends modules voice by voice, a container ahead of its contents. The starting container itself
// is not appended, so a caller that needs it adds it. The kinds table is passed down by reference,
// so one table serves the whole recursion.
void collectModules(const ug_container* container, std::vector<ug_base*>& out, ModuleKinds& kinds)
{
    for (int v = 0; v < container->voiceCount(); ++v)
        for (ug_base* m : container->voice(v)->modules) {
            out.push_back(m);
            const ModuleKinds::Kind kind = kinds.of(m);
            if (kind.container) {
                collectModules(static_cast<ug_container*>(m), out, kinds);
            } else if (kind.oversampler) {
                // The oversampled container is the oversampler's, not a module of this one.
                std::vector<ug_container*> inner;
                std::function<void(IUgContainer*)> visit = [&](IUgContainer* c) {
                    if (auto* uc = dynamic_cast<ug_container*>(c))
                        inner.push_back(uc);
                };
                // The oversampler's container is not in any voice's module list, so it is reached
                // through this visit.
                m->IterateContainersDepthFirst(visit);
                // Depth first: the last one visited is the outermost, which covers the others.
                if (!inner.empty()) {
                    out.push_back(inner.back());
                    collectModules(inner.back(), out, kinds);
                }
            }
        }
}

// Gives 0 for NaN, infinity, zero, negative rates and rates of ten million or more, for which the
// cast or the later arithmetic would make no sense. A fraction is cut off: 44100.7 becomes 44100.
int wholeRate(float sampleRate) noexcept
{
    return std::isfinite(sampleRate) && sampleRate > 0.0f && sampleRate < 1.0e7f ? static_cast<int>(sampleRate) : 0;
}

} // namespace

// The callback given to mpe_ captures this, so the master must stay at one address for as long as
// mpe_ lives.
KxAudioMaster::KxAudioMaster(float sampleRate, IKxShellDsp* shell, int32_t latencyConstraint)
    : latencyConstraint_(latencyConstraint), shell_(shell),
      mpe_([this](kxmp::midi::message_view packet, int32_t timestamp) { onMpePacket(packet, timestamp); })
{
    audioMaster = this;
    SetHandle(kMasterHandle);
    setSampleRate(sampleRate);
}

// Keeps the values derived from the rate in step with it; set sampleRate_ through here. At 44100
// the queue period is 735 samples, a sixtieth of a second, and an unusable rate gives a period of
// 1, so it is never zero.
void KxAudioMaster::setSampleRate(float sampleRate) noexcept
{
    sampleRate_ = sampleRate;
    const int rate = wholeRate(sampleRate);
    latencyCompensationMax_ = latencyCompensationMaxAt(rate);
    queuePeriod_ = std::max(1, rate / 60);
}

// At 48000 the short setting allows 2400 samples and the long one 48000; other settings allow
// none. The rate is a parameter so that servesRate can ask about one that is not set yet.
int32_t KxAudioMaster::latencyCompensationMaxAt(int rate) const noexcept
{
    return latencyConstraint_ == kLatencyShort ? static_cast<int>(rate * 0.05) : latencyConstraint_ == kLatencyLong ? rate : 0;
}

KxAudioMaster::~KxAudioMaster()
{
    discardGraph();
    // The modules are gone: the shared tables only this engine read go too.
    SharedLookupTables::instance().release(static_cast<const IKxAudioMaster*>(this));
}

// ---------------------------------------------------------------------------------------
// Building

int KxAudioMaster::oversamplingFactor(int requested, int sampleRate, bool insideOversampled) noexcept
{
    if (requested < 1)
        return 1;
    // Here the outer rate plays no part, so the request stands as given.
    if (insideOversampled)
        return requested;
    int64_t f = requested;
    // Halves the factor until the resulting rate fits a budget of 50000 per requested step. A
    // request of 4 allows 200000: at 44100 the product is 176400 and 4 stays, at 96000 it is
    // 384000 and the factor drops to 2, at 192000 it drops to 1. The 64-bit products cannot
    // overflow.
    while (f >= 2 && f * static_cast<int64_t>(sampleRate) > static_cast<int64_t>(requested) * 50000)
        f /= 2;
    return static_cast<int>(f);
}

// Replaces whatever graph was there. reads_ starts empty so that servesRate and retune judge by
// this build alone, and building_ is set for exactly the span of buildGraph. On false the reason
// stays in buildError_ and no graph is left.
bool KxAudioMaster::BuildDspGraph(const char* xmlText, const PresetStates& presetStates)
{
    discardGraph();
    buildError_.clear();
    reads_ = BuildReads{};
    building_ = true;
    const bool built = buildGraph(xmlText, presetStates);
    building_ = false;
    return built;
}

bool KxAudioMaster::buildGraph(const char* xmlText, const PresetStates& presetStates)
{
    TiXmlDocument document;
    if (!xmlText || !*xmlText) {
        buildError_ = L"the patch is empty";
    } else {
        std::string why;
        if (!kx::foundation::parseBoundedXml(document, xmlText, &why))
            buildError_ = L"the patch is not well-formed XML: " + Utf8ToWstring(why);
    }
    // The last test keeps a specific reason that buildFromDocument recorded; the general text
    // fills in when it gave none.
    if (buildError_.empty() && !buildFromDocument(document.RootElement(), presetStates) && buildError_.empty())
        buildError_ = L"the patch could not be built";
    if (!buildError_.empty()) {
        // A failure can leave a half-built graph with host pointers already set, so everything
        // goes.
        discardGraph();
        reportOnce(L"Engine not built: " + buildError_);
        return false;
    }
    return true;
}

bool KxAudioMaster::buildFromDocument(TiXmlElement* document, const PresetStates& presetStates)
{
    if (!document || document->ValueStr() != "Document") {
        buildError_ = L"no \"Document\" element";
        return false;
    }
    TiXmlElement* dsp = document->FirstChildElement("DSP");
    TiXmlElement* element = dsp ? dsp->FirstChildElement() : nullptr;
    if (!element) {
        buildError_ = L"no \"DSP\" element with a container";
        return false;
    }
    ug_base* topModule = buildModuleById(L"Container");
    // top_ takes ownership only if the cast succeeds. Otherwise the module, which may be null,
    // still belongs to this function and is deleted below.
    top_.reset(dynamic_cast<ug_container*>(topModule));
    if (!top_) {
        delete topModule;
        buildError_ = L"the module registry has no \"Container\"";
        return false;
    }
    top_->audioMaster = this;
    top_->Setup(this, element);
    // The patch manager has to exist before BuildModules, which reads oversampling and voice
    // settings of nested containers from it.
    top_->SetupPatchManager(element->FirstChildElement("PatchManager"), presetStates);
    BuildModules(top_.get(), top_.get(), element, top_.get(), presetStates, false, this);
    top_->BuildAutomationModules();
    // The host modules are added and connected before PostBuildStuff, so they are part of the
    // graph it examines.
    if (!SetupVstIO())
        return false;
    std::unique_ptr<FeedbackTrace> trace = top_->PostBuildStuff(true);
    // The second pass runs only when the first found nothing, and an error kept by the container
    // is asked for last. The first trace found ends the build.
    if (!trace)
        trace = top_->PostBuildStuff_pass2();
    if (!trace)
        trace = top_->takeBuildError();
    if (trace) {
        buildError_ = (trace->reason == FeedbackTrace::kLoop ? L"a feedback loop that no feedback delay breaks:\n"
                                                              : L"a per-voice signal reaches a polyphonic source:\n") +
                      trace->describe();
        return false;
    }
    CleanupBypassableModules();
    const std::vector<ug_base*> modules = allModules();
    collectAutomators(modules);
    for (ug_base* m : modules)
        if (m->debugInfo)
            cpuInfo_.RegisterModuleDebugger(m);
    return true;
}

// Puts the oversampler module in the enclosing container and the nested container inside the
// oversampler. The contents are built between Setup1 and Setup2 with innerMaster() as their
// master, and with insideOversampled true, so containers further down take their requested factor
// without regard to the rate.
void KxAudioMaster::buildOversampled(ug_container* container, ug_container* parameterContainer,
                                     ug_container* nestedParameters, TiXmlElement* element, ug_container* nested,
                                     ug_base* oversamplerModule, IUgOversampler* oversampler, int factor,
                                     const PresetStates& presetStates, IKxAudioMaster* master)
{
    IDspPatchManager* inCharge = parameterContainer->get_patch_manager();
    master->AssignTemporaryHandle(oversamplerModule);
    oversamplerModule->audioMaster = master;
    oversamplerModule->setPatchManagerContainer(parameterContainer);
    oversamplerModule->setOwner(container);
    container->AddUG(oversamplerModule);
    // The container is set up on the enclosing master (its handle and plugs), then handed
    // to the oversampler, which becomes its master; it is not a module of `container`.
    nested->setParentContainer(container);
    nested->Setup(master, element);
    if (nested->isPolyphonic()) {
        // The settings come from the enclosing patch manager; without stored values the container
        // gets 3 reserve voices and a polyphony of 6.
        nested->setVoiceReserveCount(hostControlInt(inCharge, HC_RESERVE_VOICES, nested, 3));
        nested->setVoiceCount(hostControlInt(inCharge, HC_POLYPHONY, nested, 6));
    }
    // Ownership of nested passes to the oversampler here. The raw pointer is still used below, so
    // the oversampler has to stay alive until this function ends.
    oversampler->setMasters(master, std::unique_ptr<ug_container>(nested));
    oversampler->Setup1(factor, hostControlInt(inCharge, HC_OVERSAMPLING_FILTER, nested, 7), false);
    // With no patch manager of its own, the container's parameters belong to one outside the
    // oversampler, and the proxy is made for that case.
    if (!element->FirstChildElement("PatchManager"))
        oversampler->CreatePatchManagerProxy();
    if (inCharge)
        inCharge->setupContainerHandles(nested);
    BuildModules(nested, nestedParameters, element, oversamplerModule, presetStates, true, oversampler->innerMaster());
    // Unlike a trace from the top container, this one is only reported and the build goes on.
    if (std::unique_ptr<FeedbackTrace> trace = oversampler->Setup2(true))
        ugmessage(L"container " + std::to_wstring(nested->Handle()) + L": " + trace->describe(), 0);
    if (nested->has_own_patch_manager())
        nested->BuildAutomationModules();
}

// Creates the modules of one element, then its lines. The container receives the modules,
// parameterContainer supplies the patch manager in charge, and owner is the container or
// oversampler they stand for; with inline expansion these can be three different objects. Modules
// must come first, nested ones included, because a line finds its ends by handle.
void KxAudioMaster::BuildModules(ug_container* container, ug_container* parameterContainer, TiXmlElement* element,
                                 ug_base* owner, const PresetStates& presetStates, bool insideOversampled,
                                 IKxAudioMaster* master)
{
    TiXmlElement* modules = element->FirstChildElement("Modules");
    for (TiXmlElement* m = modules ? modules->FirstChildElement("Module") : nullptr; m; m = m->NextSiblingElement("Module")) {
        const char* type = m->Attribute("Type");
        if (!type)
            continue;
        // A module is set up under its handle: one without cannot take its plugs, and
        // kept anyway it would run with no buffers.
        int handle = 0;
        if (m->QueryIntAttribute("Id", &handle) != TIXML_SUCCESS) {
            ugmessage(L"a module without an \"Id\" was skipped", 0);
            continue;
        }
        const std::wstring id = Utf8ToWstring(type);
        ug_base* module = buildModuleById(id);
        if (!module)
            continue;  // unknown ids are skipped; lines naming them are skipped too
        module->setPatchManagerContainer(parameterContainer);
        module->setOwner(owner);
        auto* nested = dynamic_cast<ug_container*>(module);
        if (!nested) {
            container->AddUG(module);
            module->Setup(master, m);
            continue;
        }
        // Set ahead of Setup because the host-control lookups below identify the container by its
        // handle.
        nested->SetHandle(handle);
        ug_container* nestedParameters = parameterContainer;
        if (TiXmlElement* pm = m->FirstChildElement("PatchManager")) {
            nested->SetupPatchManager(pm, presetStates);
            nestedParameters = nested;
        }
        nested->setPatchManagerContainer(nestedParameters);
        int expandInline = attributeInt(m, "ExpandInline", 1);
        IDspPatchManager* inCharge = parameterContainer->get_patch_manager();
        // The container's own settings are looked up in the enclosing patch manager, even when it
        // has one itself. No stored value means 0, which gives a factor of 1.
        const int requested = hostControlInt(inCharge, HC_OVERSAMPLING_RATE, nested, 0);
        const int factor = oversamplingFactor(requested, static_cast<int>(sampleRate_), insideOversampled);
        // Records the decisions that depend on the sample rate, for servesRate to repeat at
        // another rate. A request below 1, or one inside an oversampled container, comes out the
        // same at every rate and is left out.
        if (requested >= 1 && !insideOversampled)
            reads_.oversampling.emplace_back(requested, factor);
        ug_base* oversamplerModule = nullptr;
        IUgOversampler* oversampler = nullptr;
        // A factor of 1, whether requested or reached by halving, needs no oversampler and takes
        // the ordinary path.
        if (factor >= 2) {
            // The oversampler lives above the engine: made by id, driven through its interface.
            oversamplerModule = buildModuleById(kOversamplerModuleId);
            oversampler = dynamic_cast<IUgOversampler*>(oversamplerModule);
            if (!oversampler) {
                delete oversamplerModule;
                oversamplerModule = nullptr;
                ugmessage(L"oversampling is not available: container " + std::to_wstring(nested->Handle()) + L" runs unoversampled", 0);
            }
        }
        if (oversampler) {
            buildOversampled(container, parameterContainer, nestedParameters, m, nested, oversamplerModule, oversampler, factor,
                             presetStates, master);
            continue;
        }
        container->AddUG(nested);
        nested->Setup(master, m);
        if (nested->isPolyphonic()) {
            nested->setVoiceReserveCount(hostControlInt(inCharge, HC_RESERVE_VOICES, nested, 3));
            nested->setVoiceCount(hostControlInt(inCharge, HC_POLYPHONY, nested, 6));
        }
        // An inline-expanded container hands its modules to the enclosing container and remains as
        // their owner, so PostBuildStuff is not called for it here. Otherwise it keeps its modules
        // and is finished on its own. A patch without the attribute expands inline.
        if (expandInline != 0) {
            nested->setFlags(ugflag::kInlineExpanded);
            BuildModules(container, nestedParameters, m, nested, presetStates, insideOversampled, master);
        } else {
            if (inCharge)
                inCharge->setupContainerHandles(nested);
            // The recursion connects the inner lines too, so PostBuildStuff below finds the
            // container's contents complete.
            BuildModules(nested, nestedParameters, m, nested, presetStates, insideOversampled, master);
            if (std::unique_ptr<FeedbackTrace> trace = nested->PostBuildStuff(true))
                ugmessage(L"container " + std::to_wstring(nested->Handle()) + L": " + trace->describe(), 0);
            if (nested->has_own_patch_manager())
                nested->BuildAutomationModules();
        }
    }

    TiXmlElement* lines = element->FirstChildElement("Lines");
    for (TiXmlElement* l = lines ? lines->FirstChildElement("Line") : nullptr; l; l = l->NextSiblingElement("Line")) {
        auto* from = dynamic_cast<ug_base*>(HandleToObject(attributeInt(l, "From", -1)));
        auto* to = dynamic_cast<ug_base*>(HandleToObject(attributeInt(l, "To", -1)));
        UPlug* fromPlug = from ? from->plugAt(attributeInt(l, "FromPin", 0)) : nullptr;
        UPlug* toPlug = to ? to->plugAt(attributeInt(l, "ToPin", 0)) : nullptr;
        // Lines run from an output to an input. A missing module attribute reads as -1 and a
        // missing pin as 0; whatever does not resolve to such a pair is skipped without failing
        // the build.
        if (!fromPlug || !toPlug || !fromPlug->isOut() || !toPlug->isIn()) {
            ugmessage(L"a line naming a module or plug that does not exist was skipped", 0);
            continue;
        }
        from->connect(fromPlug, toPlug);
    }
}

// Takes the first container in the top container's voice 0 as the I/O container, makes its patch
// manager the main one, and connects its audio and MIDI plugs to the host modules. A patch without
// such a container fails; a missing host module only leaves the plugs on that side unconnected.
bool KxAudioMaster::SetupVstIO()
{
    ug_container* io = nullptr;
    for (ug_base* m : top_->voice(0)->modules)
        if ((io = dynamic_cast<ug_container*>(m)))
            break;
    if (!io) {
        buildError_ = L"the patch has no container for the host's inputs and outputs";
        return false;
    }
    mainPatchManagerContainer_ = io;
    mainPatchManager_ = io->get_patch_manager();
    presets_.setPatchManager(mainPatchManager_);

    // The host modules have no patch element, hence SetupWithoutCug. They sit in the top container
    // but take the I/O container as their patch manager container.
    auto insert = [&](const wchar_t* id) -> ug_base* {
        ug_base* m = buildModuleById(id);
        if (!m)
            return nullptr;
        m->setPatchManagerContainer(io);
        top_->AddUG(m);
        m->SetupWithoutCug();
        return m;
    };
    vstOutModule_ = insert(L"VST Output");
    vstInModule_ = insert(L"VST Input");
    vstOut_ = dynamic_cast<IVstOutputModule*>(vstOutModule_);
    vstIn_ = dynamic_cast<IVstInputModule*>(vstInModule_);
    if (auto* midiOutput = dynamic_cast<IHostMidiOutput*>(vstOutModule_))
        midiOutput_ = midiOutput->midiOutputBuffer();

    const std::vector<UPlug*> ioPlugs = io->plugs;
    for (UPlug* p : ioPlugs) {
        UPlug* partner = nullptr;
        if (p->datatype == DT_FSAMPLE) {
            if (p->isOut() && vstOut_)
                partner = vstOut_->addAudioPlug();
            else if (p->isIn() && vstIn_)
                partner = vstIn_->addAudioPlug();
            // Each audio plug gets a host plug newly added for it, which needs a buffer before it
            // is connected. MIDI plugs of one direction share the module's single MIDI plug.
            if (partner)
                partner->CreateBuffer();
        } else if (p->datatype == DT_MIDI2) {
            partner = p->isOut() ? (vstOut_ ? vstOut_->midiPlug() : nullptr) : (vstIn_ ? vstIn_->midiPlug() : nullptr);
        }
        if (!partner)
            continue;
        if (p->isOut()) {
            io->connect(p, partner);
        } else {
            // For an input the direction turns round: the host module is the source. Connectors
            // the plug already has are removed first, so the host's signal is its one source.
            p->DeleteConnectors();
            partner->owner->connect(partner, p);
        }
    }
    // Host MIDI also reaches the patch automators of the top container and of the I/O
    // container, which hand it to their patch managers: controllers, program changes and
    // MIDI learn of the main parameters work without wiring in the patch. Notes there are
    // not voice messages (the I/O container is not polyphonic, or a MIDI-to-CV module
    // drives its voices), so they allocate no voice twice. An automator that runs on an
    // oversampler's master is left alone: host MIDI is timed on this one.
    if (UPlug* hostMidi = vstIn_ ? vstIn_->midiPlug() : nullptr) {
        for (ug_container* c : {top_.get(), io}) {
            // The top container's automator is always considered, the I/O container's only if it
            // has its own patch manager.
            ug_base* automator = c->has_own_patch_manager() || c == top_.get() ? c->patchAutomator() : nullptr;
            UPlug* midiIn = automator && automator->audioMaster == this ? automator->GetPlug(L"MIDI In") : nullptr;
            // An automator whose MIDI input the patch already wired keeps that wiring and gets no
            // second source.
            if (midiIn && midiIn->isIn() && midiIn->datatype == DT_MIDI2 && midiIn->connections.empty())
                vstInModule_->connect(hostMidi, midiIn);
        }
    }
    return true;
}

void KxAudioMaster::CleanupBypassableModules()
{
    engine::CleanupBypassableModules(bypassable_);
}

void KxAudioMaster::collectAutomators(const std::vector<ug_base*>& modules)
{
    automators_.clear();
    // allModules leaves out the top container, so it is put in by hand.
    std::vector<ug_container*> containers{top_.get()};
    ModuleKinds kinds;
    for (ug_base* m : modules)
        if (kinds.of(m).container)
            containers.push_back(static_cast<ug_container*>(m));
    for (ug_container* c : containers) {
        if (!c->has_own_patch_manager() || !c->patchAutomator())
            continue;
        // The cast may give null, so the second half of a pair can be empty. One such container is
        // enough to make the shell supply the tempo.
        automators_.emplace_back(c, dynamic_cast<IPatchAutomator*>(c->patchAutomator()));
        if (shell_)
            shell_->NeedTempo();
    }
}

// Returns the master to its state without a graph; it also serves for a half-built one and for
// none at all. An open graph is closed before its modules are deleted, and the pointers into it,
// which would now dangle, are cleared after that. buildError_ is left alone, so buildGraph can
// still report it.
void KxAudioMaster::discardGraph()
{
    if (top_) {
        if (top_->hasFlags(ugflag::kOpen))
            top_->Close();
        top_.reset();
    }
    vstIn_ = nullptr;
    vstOut_ = nullptr;
    vstInModule_ = vstOutModule_ = nullptr;
    midiOutput_ = nullptr;
    mainPatchManager_ = nullptr;
    presets_.setPatchManager(nullptr);
    mainPatchManagerContainer_ = nullptr;
    automators_.clear();
    bypassable_.clear();
    active_.clear();
    // Called once active_ is empty, so the awake list cannot keep entries of deleted modules.
    rebuildAwake();
    pinBuffers_.clear();
    handles_.reset();
    cpuInfo_ = ModuleCpuInfo();
}

std::vector<ug_base*> KxAudioMaster::allModules() const
{
    std::vector<ug_base*> out;
    ModuleKinds kinds;
    if (top_)
        collectModules(top_.get(), out, kinds);
    return out;
}

// Reports once in the master's lifetime: the flag is not reset by a new build, so later failures
// show only in buildError_ and the return value.
void KxAudioMaster::reportOnce(const std::wstring& text)
{
    if (reportedBuild_)
        return;
    reportedBuild_ = true;
    std::fprintf(stderr, "%s\n", WStringToUtf8(text).c_str());
    ugmessage(text, 0);
}

// ---------------------------------------------------------------------------------------
// Opening

bool KxAudioMaster::servesRate(float sampleRate) const
{
    // Something in the build took the rate itself, so no other rate will do.
    if (reads_.rate)
        return false;
    const int rate = wholeRate(sampleRate);
    // A build that read the compensation limit fits only rates with the same limit. With
    // compensation off the limit is 0 at both 44100 and 48000 and passes; with the short setting
    // 2205 against 2400 does not.
    if (reads_.latencyMax && latencyCompensationMaxAt(rate) != latencyCompensationMax_)
        return false;
    // Repeats each recorded decision at the new rate. A request of 2 stays 2 at 44100 and 48000,
    // so a graph can move between them, but becomes 1 at 96000, which calls for a new build.
    return std::all_of(reads_.oversampling.begin(), reads_.oversampling.end(), [&](const std::pair<int, int>& o) {
        return oversamplingFactor(o.first, static_cast<int>(sampleRate), false) == o.second;
    });
}

// Moves a built graph to another rate and block size without rebuilding. All checks come before
// the first change, so on false the master keeps its old settings and the caller has to build
// anew. Unchanged settings succeed in any engine state.
bool KxAudioMaster::retune(float sampleRate, int blockSize)
{
    blockSize = std::max(blockSize, 1);
    const bool sameRate = sampleRate == sampleRate_;
    if (sameRate && blockSize == blockSize_)
        return true;
    if (engineState_.load() != kNew)
        return false;  // opened: its modules took the rate and the block size
    if (!sameRate && !servesRate(sampleRate))
        return false;
    // Buffers made for a block hold a shorter one as well.
    if (blockSize != blockSize_ && (reads_.block || (reads_.bufferFrames && blockSize > blockSize_)))
        return false;
    setSampleRate(sampleRate);
    // Changing the number is enough, because Open sizes the pin buffers from it.
    blockSize_ = blockSize;
    return true;
}

// Picks an exact divisor of the host's block size, preferably near 96 samples, so that a host
// block splits into whole engine blocks. Sizes below 96 are kept, and zero or less becomes 1.
int KxAudioMaster::CalcBlockSize(int n) noexcept
{
    if (n < 96)
        return std::max(n, 1);
    const int q = n / 96;
    int d = 1;
    // Finds the largest divisor up to n / 96, which gives the smallest engine block of at least
    // 96: 512 tries 5, settles on 4 and gets 128. The loop ends at 1 at the latest.
    for (int c = q; c >= 1; --c)
        if (n % c == 0) {
            d = c;
            break;
        }
    int b = n / d;
    // Mirrors b around 96 to see whether a block below 96 would be nearer, with 30 as the floor.
    // For 441 the first search gives 147, so m is 45; the second tries 5 to 8, finds 7 and returns
    // 63. For 512 it tries 6 and 7, neither divides, and 128 stays.
    const int m = std::max(192 - b, 30);
    for (int e = q + 1; e < n / m; ++e)
        if (n % e == 0) {
            b = n / e;
            break;
        }
    return std::max(b, 1);
}

// Starts the clocks at zero and readies what the audio thread needs before the first block. The
// state goes to kOpening first, which from then on makes retune refuse a changed rate or block
// size, and to kRunning last, when everything is in place.
int KxAudioMaster::Open()
{
    engineState_.store(kOpening);
    sampleClock_ = blockStartClock_ = nextGlobalStartClock_ = hostBlockStartClock_ = 0;
    current_ = kNoModule;
    suspendAll();
    // Has to follow any retune and precede top_->Open(), so that modules open with buffers of the
    // final block size.
    pinBuffers_.assign(blockSize_);
    if (top_) {
        const std::vector<ug_base*> modules = allModules();
        // Room for the whole graph and 64 more, so that waking modules does not make the list
        // reallocate until that is used up.
        active_.reserve(modules.size() + 64);
        top_->audioMaster = this;
        top_->Open();
        // The first blocks open every voice at once: their events come from memory made and
        // written here, not from chunks allocated (on fresh pages) by the audio thread.
        pool_.reserve(kEventsBesideConnections + outputConnections(modules));
        // Inline-expanded containers go to the end, the others by sortOrder, and equal ones by
        // voice number, so the voices of one module run in sequence. An entry that is not a
        // ug_base counts as voice 0.
        sortActive([](EventProcessor* ma, EventProcessor* mb) {
            const bool ia = (ma->flags & ugflag::kInlineExpanded) != 0;
            const bool ib = (mb->flags & ugflag::kInlineExpanded) != 0;
            if (ia != ib)
                return ib;
            if (ma->sortOrder != mb->sortOrder)
                return ma->sortOrder < mb->sortOrder;
            auto* ua = dynamic_cast<ug_base*>(ma);
            auto* ub = dynamic_cast<ug_base*>(mb);
            return (ua ? ua->voiceNumber : 0) < (ub ? ub->voiceNumber : 0);
        });
        // The sort gathered the inline-expanded containers at the back, so they can be popped from
        // there; their modules run in the enclosing container. A listIndex of -1 marks an entry as
        // not listed. One entry is always left.
        while (active_.size() > 1 && (entryModule(active_.back())->flags & ugflag::kInlineExpanded)) {
            entryModule(active_.back())->listIndex = -1;
            active_.pop_back();
        }
        // The awake list is derived from active_ and must be rebuilt after the sort and the
        // removals.
        rebuildAwake();
        if (mainPatchManager_) {
            std::string state;
            mainPatchManager_->getPresetState(state, false);
            // Publishes the state the graph starts with, so a preset state is available before the
            // first block has run.
            presets_.publish(std::move(state));
        }
    }
    engineState_.store(kRunning);
    return 0;
}

// Does nothing without an open graph, so repeated calls do no harm. The modules stay in place
// until discardGraph.
void KxAudioMaster::Close()
{
    if (top_ && top_->hasFlags(ugflag::kOpen))
        top_->Close();
}

void KxAudioMaster::RegisterConstantPin(UPlug* plug, const char* voltsText)
{
    // Volts are scaled by a tenth to sample values: "5" becomes 0.5.
    RegisterConstantPin(plug, static_cast<float>(StringToDouble(voltsText ? voltsText : "") * 0.1));
}

} // namespace kx::engine
