/*
 * Builds small graphs in a ug_container so that tests can compare dumps of the whole graph or of
 * one voice. Registration supplies plain modules under the ids a graph may ask for, and the
 * latency adjusters among them write their settings to one shared log. A PolyGraph wires a
 * container to a master and a fake patch manager. A test then adds modules, connects their plugs,
 * calls build() and reads the dumps. Inputs listed in the patch manager are where its downstream
 * pass starts, so they must be filled in before build().
 */
#include "engine/FeedbackTrace.h"
#include "poly_fixture.h"

#include <mutex>

#include "engine/CModuleFactory.h"
#include "engine/DelayCompensation.h"
#include "engine/GraphDump.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"

using namespace kx::foundation;

namespace fixture {

namespace {

// Declares plugs and sets no process method: a graph dump needs the module's shape, not its sound.
class StandInVoiceMute : public ug_base {
public:
    ug_base* Create() override { return new StandInVoiceMute; }
    static ug_base* CreateObject() { return new StandInVoiceMute; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Input1", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"VoiceActive", DR_IN, DT_FLOAT, L"1", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"legacyMode", DR_IN, DT_BOOL, L"0", L"", 0, L"", nullptr);
    }
};

class StandInAudioAdjuster : public ug_base, public IUgLatencyAdjuster {
public:
    ug_base* Create() override { return new StandInAudioAdjuster; }
    static ug_base* CreateObject() { return new StandInAudioAdjuster; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"In", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
    }
    // Logged under the module's handle, so a test can tell which adjuster got which latency.
    void setLatencySamples(int samples) override { AdjusterLog::settings().emplace_back(Handle(), samples); }
};

class StandInEventAdjuster : public ug_base, public IUgLatencyAdjuster {
public:
    ug_base* Create() override { return new StandInEventAdjuster; }
    static ug_base* CreateObject() { return new StandInEventAdjuster; }
    void setLatencySamples(int) override {}
    // The 1000 sets these entries apart from sample counts in the same log, as long as the tested
    // latencies stay below it: a datatype with enum value 3 is logged as 1003.
    void setDatatype(EPlugDataType datatype) override { AdjusterLog::settings().emplace_back(Handle(), 1000 + datatype); }
};

ug_base* newProbe() { return new ProbeModule; }
// The note monitor sums like an adder ("Out", then one "In" per cable): the adder stand-in.
ug_base* newVoiceMonitor() { return buildModuleById(L"Float Adder2"); }
// Both automator ids share one class and one plug list; only this flag tells the two apart.
ug_base* newAutomator() { return new StandInChannelModule(ugflag::kAutomator); }
ug_base* newAutomatorOutput() { return new StandInChannelModule(0); }

} // namespace

void StandInChannelModule::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Hidden Output", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
}

std::vector<std::pair<int, int>>& AdjusterLog::settings()
{
    // Lives as long as the process, so entries from one test are still there in the next unless
    // they are cleared through the returned reference.
    static std::vector<std::pair<int, int>> log;
    return log;
}

void registerPolyStandIns()
{
    // Float Adder2 is among these, and newVoiceMonitor needs it by the time a monitor is built.
    registerStandIns();
    static std::once_flag once;
    // Each PolyGraph calls this function, but the registry is shared by the whole process, so the
    // ids may go in only once.
    std::call_once(once, [] {
        auto& registry = CModuleFactory::Instance();
        auto named = [&](const wchar_t* id, ModuleFactoryFunction create) {
            registry.RegisterModule(new Module_Info(id, id, L"Test", nullptr, create, 0));
        };
        named(L"KX Voice Mute", &StandInVoiceMute::CreateObject);
        named(L"VoiceMonitor", &newVoiceMonitor);
        named(L"KX LatencyAdjust", &StandInAudioAdjuster::CreateObject);
        named(L"KX LatencyAdjust-eventbased2", &StandInEventAdjuster::CreateObject);
        named(L"KX Patch Automator", &newAutomator);
        named(L"MIDI Automator Output", &newAutomatorOutput);
        // One factory serves all seven ids: the modules behave alike, and the differing type names
        // keep them apart in a dump.
        for (const wchar_t* probe : {L"NoteSource", L"Osc", L"Filter", L"Out", L"Src", L"Mid", L"Sink"})
            named(probe, &newProbe);
    });
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<FeedbackTrace> FakePatchManager::InitSetDownstream(ug_container*)
{
    // The first feedback found ends the walk, and later inputs are not visited. Null means that no
    // input led to a loop.
    for (UPlug* p : perVoiceInputs)
        if (auto trace = p->PPSetDownstream())
            return trace;
    return nullptr;
}

bool FakePatchManager::addParameterFromXml(int32_t persistenceId, TiXmlElement*)
{
    // Both ends are accepted: 0 and 10 are recorded, -1 and 11 are refused and leave no entry. The
    // XML element is not read.
    if (persistenceId < 0 || persistenceId > 10)
        return false;
    parameterTypes.push_back(persistenceId);
    return true;
}

bool FakePatchManager::hostControlValue(int32_t hostControl, std::string& rawBytes)
{
    auto it = values.find(hostControl);
    // An unknown control leaves rawBytes as the caller had it.
    if (it == values.end())
        return false;
    rawBytes = it->second;
    return true;
}

// ---------------------------------------------------------------------------------------

PolyGraph::PolyGraph(FakeAudioMaster& m) : master(m)
{
    registerPolyStandIns();
    container = new ug_container;
    container->audioMaster = &master;
    // On a fresh master the container takes handle -20 and the next caller -21, so the order of
    // creation decides the handles.
    master.AssignTemporaryHandle(container);
    // The container serves as its own patch manager container, and probe() points its modules at
    // the same one.
    container->setPatchManagerContainer(container);
    auto manager = std::make_unique<FakePatchManager>();
    // Taken before the move, which empties manager. The pointer is valid only while the container
    // keeps the patch manager.
    patchManager = manager.get();
    container->setPatchManager(std::move(manager));
}

// The container holds the master's address, so the master must outlive this object.
PolyGraph::~PolyGraph() { delete container; }

ProbeModule* PolyGraph::probe(const wchar_t* type, std::initializer_list<std::pair<EDirection, EPlugDataType>> plugs,
                              int32_t moduleFlags, bool linearInputs)
{
    // Made directly and not through the registry, because the caller needs the ProbeModule type to
    // add plugs and read its records. The type still comes from a registered id.
    auto* m = new ProbeModule;
    m->setModuleType(findModuleType(type));
    m->audioMaster = &master;
    master.AssignTemporaryHandle(m);
    m->setFlags(moduleFlags);
    container->AddUG(m);
    m->setPatchManagerContainer(container);
    for (const auto& [direction, datatype] : plugs) {
        UPlug* p = m->addPlug(direction, datatype);
        // Inputs are marked polyphonic unless linearInputs is set; outputs never get the flag
        // here.
        if (direction == DR_IN && !linearInputs)
            p->flags |= plugflag::kPPActive;
    }
    // Comes after the loop so that it sees the complete set of plugs.
    m->SetupDynamicPlugs();
    return m;
}

ug_base* PolyGraph::registered(const wchar_t* id)
{
    ug_base* m = buildModuleById(id);
    // An id that cannot be built returns null before the container is touched.
    if (!m)
        return nullptr;
    container->AddUG(m);
    m->SetupWithoutCug();
    return m;
}

void PolyGraph::connect(ug_base* from, int fromPlug, ug_base* to, int toPlug)
{
    // Plugs count from 0 in the order they were added: connect(a, 1, b, 0) joins the second plug
    // of a to the first of b.
    from->connect(from->plugAt(fromPlug), to->plugAt(toPlug));
}

std::vector<ug_base*> PolyGraph::modules() const
{
    std::vector<ug_base*> list;
    container->ExportUgs(list);
    return list;
}

bool PolyGraph::build()
{
    std::unique_ptr<FeedbackTrace> trace = container->PostBuildStuff(true);
    // The second pass runs only if the first found no feedback. The caller learns just success or
    // failure, as the trace is freed on return.
    if (!trace)
        trace = container->PostBuildStuff_pass2();
    return trace == nullptr;
}

std::string PolyGraph::dump() const { return DumpGraph(modules()); }

std::string PolyGraph::dumpVoice(int voice) const
{
    const Voice* v = container->voice(voice);
    // A voice the container does not have gives an empty string, so a test can check for its
    // absence.
    return v ? DumpGraph(v->modules) : std::string();
}

} // namespace fixture
