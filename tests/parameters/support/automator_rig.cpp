/*
 * Builds a patch manager on a bare container and records what passes between parameters, modules
 * and queues. flush() gives each parameter in turns one message to the controller, and
 * RecordingManager keeps values as raw bytes, which floatsOf() and timesOf() filter by id.
 * ParamProbe notes the values that reach its input, while ParamEmitter sends them on demand.
 * registerModules() has to run before a test creates either module by name.
 */
#include "support/automator_rig.h"

#include <cstring>
#include <mutex>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/Module_Info.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/DspPatchManager.h"
#include "parameters/HostIoModules.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "parameters/ug_patch_automator.h"
#include "tinyxml.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace autorig {

// The once flag lets each test's SetUp call this freely, as the registry is shared by the whole
// process and each entry is added a single time.
void registerModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        linkPatchAutomationModules();
        linkHostIoModules();  // "MIDI Automator Output"
        registerDspPatchManagerFactory();
        auto& registry = CModuleFactory::Instance();
        registry.RegisterModule(new Module_Info(L"KX Test Param Probe", 9001, 0, nullptr, &ParamProbe::CreateObject,
                                                moduleflag::kOnStructure));
        registry.RegisterModule(new Module_Info(L"KX Test Param Emitter", 9002, 0, nullptr, &ParamEmitter::CreateObject,
                                                moduleflag::kOnStructure));
    });
}

// The container keeps a bare pointer to master, which must therefore outlive it. Text that does
// not parse, or a manager of another type, gives null.
DspPatchManager* buildManager(ug_container& container, IKxAudioMaster& master, const char* patchManagerXml)
{
    container.audioMaster = &master;
    TiXmlDocument document;
    document.Parse(patchManagerXml);
    if (document.Error())
        return nullptr;
    container.BuildPatchManager(document.RootElement(), nullptr);
    container.setPatchManagerContainer(&container);
    return dynamic_cast<DspPatchManager*>(container.get_patch_manager());
}

// A raw value of any size but 4 bytes gives -1.
float floatValue(const dsp_patch_parameter_base& parameter, int voice)
{
    const RawView raw = parameter.GetValueRaw2(0, voice);
    float v = -1.0f;
    if (raw.size == 4)
        std::memcpy(&v, raw.data, 4);
    return v;
}

// ---------------------------------------------------------------------------------------

void ServicesMaster::flush()
{
    for (dsp_patch_parameter_base* p : turns) {
        // Asked anew for each parameter, because the message sent before has used up some of the
        // space; the header is taken off first, as the queue needs it besides the payload.
        const int32_t length = p->queryQueMessageLength(toController.freeSpace() - interThreadQue::kHeaderBytes);
        my_msg_que_output_stream out(&toController);
        p->getQueMessage(out, length);
        toController.Send();
    }
    turns.clear();
}

// ---------------------------------------------------------------------------------------

void RecordingManager::vst_Automation(ug_container*, int64_t time, int32_t id, float value, bool, bool)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    // The closing true tells these entries from those of vst_Automation2(), which stores false.
    automation.push_back({time, id, bytes, true});
}

void RecordingManager::vst_Automation2(int64_t time, int32_t id, const void* data, int32_t size)
{
    automation.push_back({time, id, std::string(static_cast<const char*>(data), static_cast<size_t>(size)), false});
}

std::unique_ptr<FeedbackTrace> RecordingManager::InitSetDownstream(ug_container*) { return nullptr; }

std::vector<float> RecordingManager::floatsOf(int32_t id) const
{
    std::vector<float> out;
    for (const Automation& a : automation) {
        if (a.id != id || a.bytes.size() != 4)
            continue;
        // These two ids carry int32 values: the integer 4 becomes 4.0f here, where its bits read
        // as a float would be almost zero.
        const bool isInt = id == ug_patch_automator::kNumeratorId || id == ug_patch_automator::kDenominatorId;
        if (isInt) {
            int32_t v = 0;
            std::memcpy(&v, a.bytes.data(), 4);
            out.push_back(static_cast<float>(v));
        } else {
            float v = 0.0f;
            std::memcpy(&v, a.bytes.data(), 4);
            out.push_back(v);
        }
    }
    return out;
}

// Does not look at the size, so it can return more entries than floatsOf() for the same id.
std::vector<int64_t> RecordingManager::timesOf(int32_t id) const
{
    std::vector<int64_t> out;
    for (const Automation& a : automation)
        if (a.id == id)
            out.push_back(a.time);
    return out;
}

// ---------------------------------------------------------------------------------------

void TestShell::ServiceDspRingBuffers() noexcept
{
    ++services;
    fromController.pollMessage(receiver);
}

// ---------------------------------------------------------------------------------------

void ParamProbe::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, &value, L"Value", DR_IN, DT_FLOAT, L"0", L"", pinflag::kParameter, L"", nullptr);
}

int ParamProbe::Open()
{
    // Reserved up front so that onSetPin(), which is noexcept, never has to allocate; arrivals
    // beyond the capacity are dropped.
    arrivals.reserve(256);
    SetSubProcess(&ug_base::process_sleep);
    return ug_base::Open();
}

void ParamProbe::onSetPin(int64_t time, UPlug* plug, state_type) noexcept
{
    if (plug->pinIndex == 0 && arrivals.size() < arrivals.capacity())
        arrivals.push_back({time, value});
}

void ParamEmitter::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, &value, L"Out", DR_OUT, DT_FLOAT, L"", L"", pinflag::kParameter, L"", nullptr);
}

void ParamEmitter::emit(int64_t time, float v) noexcept
{
    value = v;
    if (UPlug* out = plugAt(0))
        out->Transmit(time, sizeof v, &v);
}

} // namespace autorig
