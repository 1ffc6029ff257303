/*
 * Implements the container module: building its patch manager and helper modules, wiring plugs
 * across container borders, cloning and ordering modules, then running the voices. Helper modules
 * are created on first request and cached in member slots, so many connection calls end at one
 * setter or watcher. Plugs that cross a container's border come in tied pairs, one on the
 * container and one on a module in voice 0, and re-routing works on those pairs. Re-routing cannot
 * return an error, so a trace is parked in buildError_ and collected at the top. Cloning must
 * precede numbering, and numbering must precede the final sort.
 */
#include "engine/ug_container.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <tinyxml.h>

#include "engine/CModuleFactory.h"
#include "engine/IUgParameterSetter.h"
#include "engine/KestrixEventPool.h"
#include "engine/ModuleLookup.h"
#include "engine/SortOrder.h"
#include "engine/VoiceParameterWatcher.h"
#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "foundation/PatchCables.h"
#include "foundation/StringHelpers.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::engine {
using namespace foundation;

namespace {

// One slot shared by setPatchManagerFactory and patchManagerFactory. It stays null until a factory
// is set, and BuildPatchManager then reports that and leaves the container without a manager of
// its own.
PatchManagerFactory& factorySlot()
{
    static PatchManagerFactory factory = nullptr;
    return factory;
}

// Channels run from 0 to 15, with -1 as the value used when none is given. An input of 16 becomes
// 15 and -7 becomes -1.
int clampMidiChannel(int channel) { return std::clamp(channel, -1, 15); }

// Feedback-delay module ids by the datatype of the cable's source.
std::wstring feedbackDelayId(EPlugDataType datatype)
{
    // Indexed directly by the datatype's value, so the entries must stay in the order of the enum.
    static const wchar_t* const kNames[kPlugDataTypeCount] = {
        L"Enum", L"Text", L"MIDI", L"Double", L"Bool", L"Volts", L"Float",
        L"",     L"Int",  L"Int64", L"Blob", L"class-unused", L"Text8", L"Blob2",
    };
    // This type's id has neither the common prefix nor a type suffix, so it is answered before the
    // table is used.
    if (datatype == DT_FSAMPLE)
        return L"Feedback Delay";
    // The range check has to come before the table lookup. An empty result means that no delay
    // exists for the type, and ConnectPatchCables then skips the cable.
    if (!isValidPlugDataType(datatype) || datatype == DT_NONE || datatype == DT_CLASS)
        return {};
    return std::wstring(L"KX Feedback Delay - ") + kNames[datatype];
}

const pin_description kContainerPins[] = {
    {L"Spare", DR_IN, DT_FSAMPLE, L"0", L"", 0x8004c, L"Connection to a module inside"},
    {L"Polyphony", DR_IN, DT_ENUM, L"6", L"range 1,128", 0x40100, L""},
    {L"MIDI Automation", DR_IN, DT_BOOL, L"", L"", 0x40100, L""},
    {L"Show Controls", DR_IN, DT_ENUM, L"0", L"Off,On Panel,On Module", 0x40100, L""},
};

void describeContainer(module_description& d)
{
    d.id = "Container";
    d.path = L"Container";
    d.flags = 0x180;
}

// Indexes 0 to 3 fill the row and return true. A negative index or 4 and above returns false and
// leaves the caller's row untouched.
bool containerGuiPin(int index, pin_description& row)
{
    static const pin_description kPins[] = {
        {L"Controls on Parent", DR_OUT, DT_BOOL, L"", L"", 0x08041000, L""},
        {L"Controls on Module", DR_IN, DT_BOOL, L"", L"", 0x08002000, L""},
        {L"Visible", DR_IN, DT_BOOL, L"", L"", 0x1000, L""},
        {L"Ignore Program Change", DR_IN, DT_BOOL, L"", L"", 0x2000, L""},
    };
    if (index < 0 || index >= static_cast<int>(std::size(kPins)))
        return false;
    row = kPins[index];
    return true;
}

// The lambda runs once, during static initialisation, and its result exists only to trigger that
// run. The record is a local, but the pin table it points to has static storage, so that pointer
// stays valid after the lambda ends.
const bool registered = [] {
    internalSdk::Register<VoiceParameterWatcher>::withXml(VoiceParameterWatcher::kXml);
    module_description_dsp record;
    record.id = "Container";
    record.nameNumber = 403;
    record.groupNumber = 0;
    record.CreateObject = &ug_container::CreateObject;
    record.flags = 0x100;
    record.pins = kContainerPins;
    record.pinCount = static_cast<int32_t>(std::size(kContainerPins));
    CModuleFactory::Instance().RegisterModule(record);
    // The same id is registered a second time, now with the callbacks that supply the description
    // and the GUI pins.
    CModuleFactory::Instance().RegisterModule(&describeContainer, &containerGuiPin);
    return true;
}();

} // namespace

void setPatchManagerFactory(PatchManagerFactory factory) { factorySlot() = factory; }
PatchManagerFactory patchManagerFactory() { return factorySlot(); }

// Counterpart of requestPlayWaitingNotes, which writes the pointer's bytes into the event. Any
// other event type, or a null event, gives null, so callers need no type check of their own.
VoiceList* voiceListOfEvent(const KestrixEvent* event) noexcept
{
    VoiceList* list = nullptr;
    if (event && event->type() == EV_VOICE_SUSPENDED)
        std::memcpy(&list, &event->mp.parm1, sizeof list);
    return list;
}

// Gives null for a null module, for a module without a parent, and for a parent that is not a
// ug_container. Upward walks in this code use that null as their end.
ug_container* containerOf(const ug_base* module)
{
    IUgContainer* parent = module ? module->ParentContainer() : nullptr;
    return parent ? parent->asContainer() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Construction and set-up

ug_container::ug_container()
{
    // The container does no signal processing itself; the modules in its voices do, so its own
    // process function is the sleeping one.
    SetSubProcess(&ug_base::process_sleep);
    (void)registered;
}

// The base parts go in reverse order: ug_base (the container's own plugs) first, then the
// VoiceList with every module of every voice.
ug_container::~ug_container() { patchManager_.reset(); }

int ug_container::Setup(IKxAudioMaster* master, TiXmlElement* moduleElement)
{
    const int result = ug_base::Setup(master, moduleElement);
    int polyphonic = 0;
    // Only the value 1 makes the container polyphonic. A missing element, a missing attribute or
    // text that is not a number leaves it as it was.
    if (moduleElement && moduleElement->QueryIntAttribute("Polyphonic", &polyphonic) == TIXML_SUCCESS && polyphonic == 1)
        SetContainerPolyphonic();
    return result;
}

void ug_container::SetupPatchManager(TiXmlElement* patchManagerElement,
                                     const std::vector<std::pair<int, std::string>>& savedStates)
{
    // Done before the build, so that the container already counts as its own patch-manager
    // container when the factory receives it.
    setPatchManagerContainer(this);
    const std::string* state = nullptr;
    for (const auto& [handle, text] : savedStates)
        if (handle == Handle())
            state = &text;
    BuildPatchManager(patchManagerElement, state);
}

// Works on a local manager in a fixed order: channel, parameters, preset state, then hand-over to
// the member. On failure the member is not touched, so an earlier manager would stay in place.
void ug_container::BuildPatchManager(TiXmlElement* patchManagerElement, const std::string* presetState)
{
    PatchManagerFactory factory = patchManagerFactory();
    std::unique_ptr<IDspPatchManager> manager = factory ? factory(this) : nullptr;
    if (!manager) {
        message(L"no patch manager can be built: the container's parameters are not available");
        return;
    }
    int channel = -1;
    if (patchManagerElement)
        patchManagerElement->QueryIntAttribute("MidiChannel", &channel);
    // Without an element or a readable attribute the channel is still -1 here.
    manager->setMidiChannel(clampMidiChannel(channel));
    TiXmlElement* parameters = patchManagerElement ? patchManagerElement->FirstChildElement("Parameters") : nullptr;
    for (TiXmlElement* p = parameters ? parameters->FirstChildElement() : nullptr; p; p = p->NextSiblingElement()) {
        int datatype = -1;
        p->QueryIntAttribute("DataType", &datatype);
        manager->addParameterFromXml(datatype, p);  // an unknown type is skipped
    }
    // The state is applied after the parameters have been added, since it holds values for them.
    if (presetState)
        manager->setPresetState(*presetState, true);
    // Until this move get_patch_manager does not return the new manager; a manager held before is
    // destroyed here.
    patchManager_ = std::move(manager);
}

void ug_container::setPatchManager(std::unique_ptr<IDspPatchManager> manager) { patchManager_ = std::move(manager); }

// Looks in three places: the container's own manager, the one of its patch-manager container, then
// the base class. The test against this matters because SetupPatchManager makes a container its
// own home; if its build then failed, asking home would recurse without end.
IDspPatchManager* ug_container::get_patch_manager()
{
    if (patchManager_)
        return patchManager_.get();
    IUgContainer* home = PatchManagerContainer();
    if (home && home != this)
        return home->get_patch_manager();
    return ug_base::get_patch_manager();
}

void ug_container::AddUG(ug_base* module)
{
    if (!module)
        return;
    // The parent is set before the module enters the voice, because onModuleAdded compares the
    // module's container with this one to recognise an automator.
    module->setParentContainer(this);
    VoiceList::AddUG(module);
}

void ug_container::AddUG(Voice* voice, ug_base* module)
{
    if (!module || !voice)
        return;
    module->setParentContainer(this);
    voice->AddUG(module);
}

// Records an automator that comes with the patch as well as one built by BuildAutomationModules,
// which therefore builds its own only when the slot is empty.
void ug_container::onModuleAdded(Voice& voice, ug_base* module)
{
    VoiceList::onModuleAdded(voice, module);
    if ((module->flags & ugflag::kAutomator) && containerOf(module) == this)
        patchAutomator_ = module;
}

VoiceList* ug_container::parentVoiceList() const { return parentContainer(); }

ug_container* ug_container::parentContainer() const { return containerOf(this); }

// Builds a helper module on first use and remembers it in the given slot, a reference to one of
// the members. If the id cannot be built the slot stays null, so the next call tries again. It
// creates modules, so it belongs to the building thread; requestPlayWaitingNotes reads its slot
// directly for that reason.
ug_base* ug_container::engineModule(ug_base*& slot, const wchar_t* id)
{
    if (slot)
        return slot;
    ug_base* m = buildModuleById(id);
    if (!m)
        return nullptr;
    AddUG(m);
    m->SetupWithoutCug();
    slot = m;
    return m;
}

ug_base* ug_container::GetParameterSetter() { return engineModule(parameterSetter_, L"KX Patch Parameter Setter"); }
ug_base* ug_container::GetParameterSetterSecondary()
{
    // The same module id as the main setter but a different slot, so this is a second, separate
    // instance.
    return engineModule(secondarySetter_, L"KX Patch Parameter Setter");
}
ug_base* ug_container::GetParameterWatcher() { return engineModule(parameterWatcher_, L"KX Patch Parameter Watcher"); }
ug_base* ug_container::GetDefaultSetter() { return engineModule(defaultSetter_, L"KX Default Setter"); }

ug_base* ug_container::InsertAdder(EPlugDataType datatype)
{
    // Float audio is the one type that gets an adder; for other types the caller receives null.
    if (datatype != DT_FSAMPLE)
        return nullptr;
    ug_base* adder = buildModuleById(L"Float Adder2");
    if (!adder)
        return nullptr;
    // The adder is not part of the saved patch, so it has no handle of its own and is given a
    // temporary one before it joins the container.
    if (audioMaster)
        audioMaster->AssignTemporaryHandle(adder);
    adder->AddFixedPlugs();
    adder->audioMaster = audioMaster;
    AddUG(adder);
    adder->SetupDynamicPlugs();
    return adder;
}

// Places the output module behind the automator and moves the automator's destinations to it. An
// automator already present in the patch is reused. If either module or its plug 2 is missing, the
// method ends early and the connections stay as they were.
void ug_container::BuildAutomationModules()
{
    if (!patchAutomator_) {
        if (ug_base* automator = buildModuleById(L"KX Patch Automator")) {
            automator->setPatchManagerContainer(this);
            AddUG(automator);  // records it as this container's automator
            automator->SetupWithoutCug();
            patchAutomator_ = automator;
        }
    }
    ug_base* output = buildModuleById(L"MIDI Automator Output");
    if (!output)
        return;
    output->setPatchManagerContainer(this);
    AddUG(output);
    output->SetupWithoutCug();
    midiAutomatorOutput_ = output;
    if (!patchAutomator_)
        return;
    output->setOwner(patchAutomator_);  // partner
    UPlug* automatorOut = patchAutomator_->plugAt(2);
    UPlug* outputOut = output->plugAt(2);
    if (!automatorOut || !outputOut)
        return;
    // Suppose the automator feeds X and Y. Afterwards the output module's plug lists X and Y, the
    // automator's own list is empty, and X and Y each name both modules as sources. The link in
    // reroutedTo records where the automator's plug now leads.
    automatorOut->reroutedTo = outputOut;
    for (UPlug* destination : automatorOut->connections) {
        outputOut->connections.push_back(destination);
        destination->connections.push_back(outputOut);
    }
    // The destinations keep their record of the automator, so they still sort after it.
    automatorOut->connections.clear();
}

// ---------------------------------------------------------------------------------------
// Host controls and routing

void ug_container::ConnectHostControl(int hostControl, UPlug* input)
{
    if (hostControl == HC_SNAP_MODULATION || !input)
        return;
    // These two controls differ from voice to voice, so they come from the parameter setter of the
    // container that controls the voices. The others go through the patch manager.
    if (hostControl == HC_VOICE_VIRTUAL_VOICE_ID || hostControl == HC_VOICE_ACTIVE) {
        // Never null: the search starts at this container and falls back to the topmost one it
        // reached.
        ug_container* voices = getVoiceControlContainer();
        if (auto* setter = dynamic_cast<IUgParameterSetter*>(voices->GetParameterSetter()))
            setter->ConnectVoiceHostControl(voices, static_cast<HostControls>(hostControl), input);
        return;
    }
    if (IDspPatchManager* manager = get_patch_manager())
        manager->ConnectHostControl2(static_cast<HostControls>(hostControl), input);
}

void ug_container::ConnectParameter(int moduleHandle, int parameterId, UPlug* input)
{
    // If the setter could not be built, the cast of the null pointer gives null and the connection
    // is dropped without a message. The watcher methods below behave the same way.
    if (auto* setter = dynamic_cast<IUgParameterSetter*>(GetParameterSetter()))
        setter->ConnectParameter(moduleHandle, parameterId, input);
}

void ug_container::WatchHostControl(int hostControl, UPlug* output)
{
    if (auto* watcher = dynamic_cast<IUgParameterWatcher*>(GetParameterWatcher()))
        watcher->CreatePlug(hostControl, output);
}

void ug_container::WatchParameter(int moduleHandle, int parameterId, UPlug* output)
{
    if (auto* watcher = dynamic_cast<IUgParameterWatcher*>(GetParameterWatcher()))
        watcher->CreateParameterPlug(moduleHandle, parameterId, output);
}

ug_container* ug_container::getVoiceControlContainer()
{
    ug_container* c = this;
    // The bound of 256 levels ends the walk even if the parent links formed a ring. The other
    // upward walks use the same limit.
    for (int depth = 0; depth < 256; ++depth) {
        if (c->isPolyphonic())
            return c;
        ug_container* up = c->parentContainer();
        // The top container inside an oversampler has no parent, so the walk continues at the
        // container that holds the oversampler. With a monophonic container inside an oversampler
        // that sits in polyphonic P, the result is P.
        if (!up && c->audioMaster)
            if (ug_base* oversampler = c->audioMaster->OversamplerModule())
                up = containerOf(oversampler);
        if (!up)
            return c;
        c = up;
    }
    return c;
}

// Walks up the parents looking for the source container. If it is found, both share one audio
// master and the time is returned unchanged. If the top is reached first, that container's master
// converts the time, or it stays unchanged when there is no master.
int64_t ug_container::CalculateOversampledTimestamp(IUgContainer* from, int64_t time)
{
    ug_container* c = this;
    for (int depth = 0; depth < 256 && c; ++depth) {
        if (c == from)
            return time;
        ug_container* up = c->parentContainer();
        if (!up)
            return c->audioMaster ? c->audioMaster->CalculateOversampledTimestamp(from, time) : time;
        c = up;
    }
    return time;
}

// Climbs from the plug's container to the nearest one with an automator, adding a tied pair of
// plugs at each border. If B lies in A and only A has an automator, B gets an IO Mod output that
// feeds the plug, tied to a new input on B itself, and A's automator is connected to that input.
void ug_container::RouteDummyPinToPatchAutomator(UPlug* plug)
{
    ug_container* c = this;
    for (int depth = 0; depth < 256 && c && plug; ++depth) {
        if (ug_base* automator = c->patchAutomator_) {
            if (UPlug* hidden = automator->GetPlug(L"Hidden Output"))
                automator->connect(hidden, plug);
            return;
        }
        // An oversampler carries the route on itself (it is flagged to do so).
        if (c->audioMaster && c->audioMaster->OversamplerModule())
            return;
        ug_container* up = c->parentContainer();
        if (!up)
            return;
        // An IO Mod already in voice 0 is reused, so repeated calls add plugs to it instead of
        // more modules.
        ug_base* io = c->voice(0)->findIoMod();
        if (!io) {
            io = buildModuleById(L"IO Mod");
            if (!io)
                return;
            io->setFlags(ugflag::kTiedPlugs);
            c->AddUG(c->voice(0), io);
            io->SetupWithoutCug();
        }
        auto* inner = new UPlug(io, DR_OUT, DT_MIDI2);
        io->AddPlug(inner);
        io->connect(inner, plug);
        auto* outer = new UPlug(c, DR_IN, DT_MIDI2);
        c->AddPlug(outer);
        // The tie is set in both directions: ReRoutePlugs finds the inner plug through the
        // container's plug, and the inner plug can find its way out.
        outer->tiedTo = inner;
        inner->tiedTo = outer;
        // For the next level up, the container's new input is the plug still waiting for a source.
        plug = outer;
        c = up;
    }
}

// ---------------------------------------------------------------------------------------
// Passes

std::unique_ptr<FeedbackTrace> ug_container::takeBuildError()
{
    std::unique_ptr<FeedbackTrace> found;
    std::function<void(IUgContainer*)> visit = [&](IUgContainer* c) {
        auto* uc = dynamic_cast<ug_container*>(c);
        if (uc && uc->buildError_ && !found)
            found = std::move(uc->buildError_);
    };
    // Children are visited before their parents, so the deepest trace in visiting order wins. It
    // is moved out of its container and belongs to the caller; traces in other containers stay
    // there.
    IterateContainersDepthFirst(visit);
    return found;
}

std::unique_ptr<FeedbackTrace> ug_container::PostBuildStuff(bool setUnusedPlugs)
{
    // The watcher is added to the container's modules but not kept in a slot, as nothing here asks
    // for it again.
    if (isPolyphonic()) {
        if (ug_base* watcher = buildModuleById(L"KX VoiceParameterWatcher")) {
            AddUG(watcher);
            watcher->SetupWithoutCug();
        }
    }
    if (patchManager_) {
        // A proxy manager stands in for a real one elsewhere, so its container does not make the
        // cables.
        if (!patchManager_->isProxy())
            ConnectPatchCables();
        std::string raw;
        // The switches belong to the whole engine: only the top master's container sets them.
        if (audioMaster && !audioMaster->OuterMaster()) {
            if (patchManager_->hostControlValue(HC_SILENCE_OPTIMISATION, raw) && !raw.empty())
                audioMaster->setSilenceOptimisation(raw[0] != 0);
            int32_t mpeMode = 0;
            // The length is checked before the copy because the value arrives as raw bytes and a
            // short one would be read past its end.
            if (patchManager_->hostControlValue(HC_MPE_MODE, raw) && raw.size() >= sizeof mpeMode) {
                std::memcpy(&mpeMode, raw.data(), sizeof mpeMode);
                audioMaster->setMpeMode(mpeMode);
            }
        }
    }
    if (setUnusedPlugs)
        voice(0)->SetUnusedPlugs2();
    // Runs where no parent container exists, so also for the top container inside an oversampler.
    // ReRoutePlugs returns nothing, hence the separate collection of a trace before going on.
    if (!parentContainer()) {
        ReRoutePlugs();
        if (std::unique_ptr<FeedbackTrace> trace = takeBuildError())
            return trace;
        SetupSecondaryPatchParameterSetter();
    }
    return nullptr;
}

// Turns each stored cable into source, feedback delay, destination. The delay lets a cable close a
// loop that could not be ordered otherwise. A cable that fails a check is skipped, and the rest
// are still connected.
void ug_container::ConnectPatchCables()
{
    std::string raw;
    if (!patchManager_ || !patchManager_->hostControlValue(HC_PATCH_CABLES, raw) || !audioMaster)
        return;
    const kx::foundation::PatchCables list(RawView(raw.data(), raw.size()));
    for (const kx::foundation::PatchCable& cable : list.cables) {
        // The list comes from presets and host state: every part of a cable is checked.
        auto* from = dynamic_cast<ug_base*>(audioMaster->HandleToObject(cable.fm));
        auto* to = dynamic_cast<ug_base*>(audioMaster->HandleToObject(cable.tm));
        UPlug* fromPlug = from ? from->plugAt(cable.fp) : nullptr;
        UPlug* toPlug = to ? to->plugAt(cable.tp) : nullptr;
        if (!fromPlug || !toPlug || !fromPlug->isOut() || !toPlug->isIn())
            continue;
        ug_container* fromHome = containerOf(from);
        ug_container* toHome = containerOf(to);
        // Both ends must be governed by the same voice control container. A cable from inside a
        // polyphonic container to a module outside it is therefore not made.
        if (!fromHome || !toHome || fromHome->getVoiceControlContainer() != toHome->getVoiceControlContainer())
            continue;
        const std::wstring delayId = feedbackDelayId(fromPlug->datatype);
        ug_base* delay = delayId.empty() ? nullptr : buildModuleById(delayId);
        if (!delay)
            continue;  // no delay pair for this type: left unconnected
        fromHome->AddUG(delay);
        delay->SetupWithoutCug();
        delay->BuildHelperModule();
        // An input whose sole source is a default setter loses that source, so the default value
        // does not remain beside the cable's signal. An input with real connections keeps them.
        if (toPlug->connections.size() == 1 && (toPlug->connections.front()->owner->flags & ugflag::kDefaultSetter))
            toPlug->DeleteConnection(toPlug->connections.front());
        if (UPlug* delayIn = delay->plugAt(0))
            from->connect(fromPlug, delayIn);
        if (UPlug* delayOut = delay->plugAt(1))
            delay->connect_oversampler_safe(delayOut, toPlug);
    }
}

// Works by flagging the modules upstream of each MIDI redirector and automator, descending into
// nested containers. A nested container is entered, not tested for those flags itself.
void ug_container::SetupSecondaryPatchParameterSetter()
{
    for (int v = 0; v < voiceCount(); ++v) {
        Voice* vc = voice(v);
        for (size_t i = 0; i < vc->modules.size(); ++i) {
            ug_base* m = vc->modules[i];
            if (auto* inner = dynamic_cast<ug_container*>(m))
                inner->SetupSecondaryPatchParameterSetter();
            else if (m->flags & (ugflag::kMidiRedirector | ugflag::kAutomator))
                m->FlagUpStream(ugflag::kUpstreamOfRedirector, true);
        }
    }
}

void ug_container::ReRoutePlugs()
{
    // Nested containers go first, so their own plug pairs are dealt with before this container's.
    ReRouteContainers();
    if (isPolyphonic()) {
        if (IDspPatchManager* manager = get_patch_manager())
            if (std::unique_ptr<FeedbackTrace> trace = manager->InitSetDownstream(this)) {
                // The error is kept for takeBuildError, and the steps below are skipped because
                // polyphonic setup relies on the downstream marking having succeeded.
                buildError_ = std::move(trace);
                return;
            }
        voice(0)->PolyphonicSetup();
    }
    // Counting down keeps the indexes still to come valid if a re-route should remove the current
    // plug.
    for (size_t i = plugs.size(); i-- > 0;) {
        UPlug* p = plugs[i];
        UPlug* inner = p->tiedTo;
        if (!inner || inner->connections.empty())
            continue;
        // The plug that gets re-routed is the output side of the pair: the container's own plug
        // for an output, the inner module's plug for an input.
        if (p->isOut())
            p->ReRoute();
        else
            inner->ReRoute();
    }
}

void ug_container::setupDelayCompensation()
{
    // A maximum of 0 switches compensation off, and the reported latencies are then not applied
    // either.
    if (!audioMaster || audioMaster->latencyCompensationMax() == 0)
        return;
    // Known latencies must be in place before the calculation below, which depends on them.
    // Handles that no longer lead to a module are passed over.
    for (const auto& [handle, samples] : audioMaster->GetModuleLatencies())
        if (samples != 0)
            if (auto* m = dynamic_cast<ug_base*>(audioMaster->HandleToObject(handle)))
                m->setLatency(samples);
    for (int v = 0; v < voiceCount(); ++v)
        for (size_t i = 0; i < voice(v)->modules.size(); ++i)
            voice(v)->modules[i]->calcDelayCompensation();
}

std::unique_ptr<FeedbackTrace> ug_container::PostBuildStuff_pass2()
{
    setupDelayCompensation();

    std::vector<ug_container*> containers;
    std::function<void(IUgContainer*)> collect = [&](IUgContainer* c) {
        if (auto* uc = dynamic_cast<ug_container*>(c))
            containers.push_back(uc);
    };
    // The list is gathered before cloning and ordered with children before parents; the loops
    // below rely on that order.
    IterateContainersDepthFirst(collect);

    for (ug_container* c : containers)
        c->CloneVoices();
    // Cloning leaves a chain of watchers linked through nextClone, so the clean-up follows the
    // chain and not just the first one.
    for (ug_container* c : containers)
        for (ug_base* w = c->parameterWatcher_; w; w = w->nextClone)
            if (auto* watcher = dynamic_cast<IUgParameterWatcher*>(w))
                watcher->RemoveDuplicateConnections();
    // One counter runs through the containers, so numbers continue from one to the next instead of
    // restarting.
    int counter = -1;
    std::vector<ug_base*> loopReceivers;
    for (ug_container* c : containers) {
        std::vector<ug_base*> modules;
        c->ExportUgs(modules);
        // The first loop found ends the pass, before any container is sorted.
        if (std::unique_ptr<FeedbackTrace> trace = engine::SortOrderSetup3(modules, counter, &loopReceivers))
            return trace;
    }
    // After the modules of every container: a reader of a loop's delayed signal may sit in an
    // outer container, which is numbered after the inner ones.
    for (ug_base* m : loopReceivers)
        m->sortOrder = ++counter;
    // Sorting waits until the loop receivers have their final numbers. If the last number given
    // was 41, two receivers get 42 and 43, which may change the order in containers numbered
    // earlier.
    for (ug_container* c : containers)
        c->SortAll3();
    return nullptr;
}

std::unique_ptr<FeedbackTrace> ug_container::SortOrderSetup3(int& counter)
{
    std::vector<ug_base*> modules;
    ExportUgs(modules);
    return engine::SortOrderSetup3(modules, counter);
}

// With C inside B inside A, the visits come in the order C, B, A.
void ug_container::IterateContainersDepthFirst(std::function<void(IUgContainer*)>& visit)
{
    for (int v = 0; v < voiceCount(); ++v)
        voice(v)->IterateContainersDepthFirst(visit);
    visit(this);
}

void ug_container::CloneContainerVoices()
{
    for (int v = 0; v < voiceCount(); ++v)
        for (size_t i = 0; i < voice(v)->modules.size(); ++i)
            voice(v)->modules[i]->CloneContainerVoices();
    CloneVoices();
}

// Returns the container's own result; the modules inside are calculated for their effect on
// themselves, and their return values are not used.
int ug_container::calcDelayCompensation()
{
    const int own = ug_base::calcDelayCompensation();
    for (int v = 0; v < voiceCount(); ++v)
        for (size_t i = 0; i < voice(v)->modules.size(); ++i)
            voice(v)->modules[i]->calcDelayCompensation();
    return own;
}

void ug_container::SetPPVoiceNumber(int n)
{
    ug_base::SetPPVoiceNumber(n);
    for (int v = 0; v < voiceCount(); ++v)
        voice(v)->SetPPVoiceNumber(n);
}

ug_base* ug_container::Copy(IKxAudioMaster* master, CUGLookupList& lookup)
{
    auto* copy = dynamic_cast<ug_container*>(ug_base::Copy(master, lookup));
    if (!copy)
        return nullptr;
    // Only voice 0 is copied here, and the lookup must be filled by this step before the ties
    // below can be translated.
    copy->voice(0)->CopyFrom(master, copy, voice(0), lookup);
    for (size_t i = 0; i < plugs.size() && i < copy->plugs.size(); ++i) {
        UPlug* inner = plugs[i]->tiedTo;
        if (!inner)
            continue;
        // A tied plug is translated by finding the copy of its owner and taking the plug with the
        // same index there. If either is missing, the pair is left untied.
        ug_base* innerCopy = lookup.LookupPolyphonic(inner->owner);
        UPlug* tied = innerCopy ? innerCopy->plugAt(inner->pinIndex) : nullptr;
        if (!tied)
            continue;
        copy->plugs[i]->tiedTo = tied;
        tied->tiedTo = copy->plugs[i];
    }
    return copy;
}

void ug_container::CloneConnectorsFrom(ug_base* source, CUGLookupList& lookup)
{
    ug_base::CloneConnectorsFrom(source, lookup);
    auto* original = dynamic_cast<ug_container*>(source);
    if (!original)
        return;
    // A copy of the list, so the loop is not disturbed if cloning connections adds modules to the
    // voice.
    const std::vector<ug_base*> modules = original->voice(0)->modules;
    for (ug_base* m : modules)
        if (ug_base* clone = lookup.LookupPolyphonic(m))
            clone->CloneConnectorsFrom(m, lookup);
}

// ---------------------------------------------------------------------------------------
// Running

int ug_container::Open()
{
    if (audioMaster)
        audioMaster->InsertBlockDev(this);
    if (patchAutomator_) {
        IUgContainer* home = PatchManagerContainer();
        // Prefers the manager of the patch-manager container. If no manager is found the channel
        // is -1, and either of the two modules may be null, which the cast below tolerates.
        IDspPatchManager* manager = home ? home->get_patch_manager() : get_patch_manager();
        const int channel = manager ? clampMidiChannel(manager->getMidiChannel()) : -1;
        for (ug_base* m : {patchAutomator_, midiAutomatorOutput_})
            if (auto* target = dynamic_cast<IUgMidiChannelTarget*>(m))
                target->setMidiChannel(channel);
    }
    // Set before the modules open, because isContainerOpen reports this bit to the voice
    // allocator.
    ug_base::flags |= ugflag::kOpen;
    OpenAll(audioMaster, !isPolyphonic());
    // Comes last, so that the initial values are sent to modules that are already open.
    if (patchManager_)
        patchManager_->InitializeAllParameters();
    return 0;
}

int ug_container::Close()
{
    CloseAll();
    return ug_base::Close();
}

// Handles a channel change from the controller. Other message ids are ignored, and a message too
// short for the channel changes nothing.
void ug_container::OnUiNotify2(int id, my_input_stream& stream)
{
    if (id != id_to_long("setc"))
        return;
    int32_t channel = -1;
    if (!stream.Read(&channel, sizeof channel))
        return;
    channel = clampMidiChannel(channel);  // the controller's word is not trusted
    for (ug_base* m : {patchAutomator_, midiAutomatorOutput_})
        if (auto* target = dynamic_cast<IUgMidiChannelTarget*>(m))
            target->setMidiChannel(channel);
}

void ug_container::OnCpuMeasure()
{
    for (int v = 0; v < voiceCount(); ++v)
        for (ug_base* m : voice(v)->modules)
            m->SumCpu();
}

void ug_container::DoVoiceRefresh() noexcept
{
    // One voice per tick; then idle ticks to the end of the cycle, which restarts at 0 so
    // that later cycles begin with voice 1.
    ++voiceRefreshCounter_;
    // With 4 voices, the first four ticks refresh voices 0 to 3 and the counter then idles up to
    // 251, where it is set to 0. The next tick makes it 1, so voice 0 is refreshed in the first
    // cycle alone. The mode flag stops the refresh but not the counting.
    if (voiceRefreshCounter_ < voiceCount() && !(modeWord & VoiceAllocationMode::kNoVoiceRefresh))
        voice(voiceRefreshCounter_)->refresh();
    if (voiceRefreshCounter_ >= kRefreshCycle)
        voiceRefreshCounter_ = 0;
}

// ---------------------------------------------------------------------------------------
// Allocator hooks

bool ug_container::insidePolyphonicOversampler() const
{
    ug_base* oversampler = audioMaster ? audioMaster->OversamplerModule() : nullptr;
    return oversampler && (oversampler->flags & ugflag::kPolyphonic);
}

float ug_container::allocatorSampleRate() const noexcept
{
    // The fallback of 44100 applies when no audio master is set.
    return audioMaster ? audioMaster->SampleRate() : 44100.0f;
}

int64_t ug_container::nextBlockStartTime() const noexcept
{
    return audioMaster ? audioMaster->NextGlobalStartClock() : 0;
}

float ug_container::initializeVoiceParameters(int64_t time, Voice& voice, bool retrigger) noexcept
{
    IDspPatchManager* manager = const_cast<ug_container*>(this)->get_patch_manager();
    return manager ? manager->InitializeVoiceParameters(this, time, &voice, retrigger) : 0.0f;
}

void ug_container::sendGlideStartPitch(int64_t time, int key, float value) noexcept
{
    // The key is added to a fixed base to form the parameter id: key 60, which is 0x3C, gives
    // 0x1200003C.
    if (IDspPatchManager* manager = get_patch_manager())
        manager->vst_Automation(this, time, 0x12000000 + key, value, true, true);
}

void ug_container::requestPlayWaitingNotes() noexcept
{
    // The container whose patch manager is real; an oversampled one without parameters
    // hands over to the container of its oversampler.
    ug_container* c = this;
    for (int depth = 0; depth < 256 && c; ++depth) {
        IDspPatchManager* manager = c->get_patch_manager();
        if (manager && !manager->isProxy())
            break;
        ug_base* oversampler = c->audioMaster ? c->audioMaster->OversamplerModule() : nullptr;
        c = oversampler ? containerOf(oversampler) : nullptr;
    }
    // Only a setter that exists already: this runs on the audio thread.
    ug_base* setter = c ? c->parameterSetter_ : nullptr;
    // No setter means that no module can receive the event, so the request is dropped.
    if (!setter || !c->audioMaster)
        return;
    // The timestamp comes from the master of the container that owns the setter, which may run on
    // a different clock from this one.
    KestrixEvent* e = setter->newEvent(c->audioMaster->NextGlobalStartClock(), EV_VOICE_SUSPENDED);
    if (!e)
        return;
    // The event names this container's voices even when the setter belongs to an outer one. The
    // pointer is converted to VoiceList first, since voiceListOfEvent reads back that type and a
    // class with several bases can have a different address for each.
    VoiceList* list = this;
    std::memcpy(&e->mp.parm1, &list, sizeof list);
    setter->AddEvent(e, -1);
}

int64_t ug_container::timeForPlug(const UPlug* plug, int64_t time) const noexcept
{
    ug_container* home = containerOf(plug->owner);
    // Conversion is needed only when the plug's module lives in another container; for a module of
    // this container, or one without a container, the time is already right.
    return home && home != this ? home->CalculateOversampledTimestamp(const_cast<ug_container*>(this), time) : time;
}

} // namespace kx::engine
