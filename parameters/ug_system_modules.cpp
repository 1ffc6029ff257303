#include "parameters/ug_system_modules.h"

#include <algorithm>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "parameters/StructuralModules.h"
#include "parameters/StructuralSdkHelpers.h"
#include "sdk/mp_registration.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

// ---------------------------------------------------------------------------------------
// DawSampleRate

DawSampleRate::DawSampleRate()
{
    initializePin(0, sampleRate_);
}

void DawSampleRate::onGraphStart() noexcept
{
    MpBase2::onGraphStart();
    float rate = 0.0f;
    // The top audio master's rate: an oversampler reports its own, higher one.
    if (const ug_base* module = hostingModuleOf(*this)) {
        if (IKxAudioMaster* top = module->AudioMaster2())
            rate = top->SampleRate();
    } else if (kxmp::IMpHost* host = getHost()) {
        host->getSampleRate(rate);
    }
    sampleRate_.setValue(rate, getBlockPosition());
}

// ---------------------------------------------------------------------------------------
// Default setter and container I/O stub

int ug_send_once::Open()
{
    ug_base::Open();
    SetSubProcess(&ug_base::process_sleep);
    RunDelayed<ug_send_once, &ug_send_once::sendPending>(sampleClock);
    return 0;
}

void ug_send_once::sendPending(KestrixEvent* /*event*/) noexcept
{
    SendPendingOutputChanges();
}

ug_default_setter::ug_default_setter()
{
    flags |= ugflag::kDefaultSetter | ugflag::kPolyphonicAggregator | ugflag::kTiedPlugs;
}

ug_base* ug_default_setter::Clone(CUGLookupList& list)
{
    ug_base* clone = ug_base::Clone(list);
    if (!clone)
        return nullptr;
    IKxAudioMaster* top = AudioMaster2();
    const size_t count = std::min(clone->plugs.size(), plugs.size());
    for (size_t i = 0; i < count; ++i) {
        UPlug* copy = clone->plugs[i];
        UPlug* original = plugs[i];
        if (copy->datatype == DT_FSAMPLE) {
            // Equal constants share one buffer.
            if (top) {
                top->UnRegisterPin(copy);
                top->RegisterConstantPin(copy, top->getConstantPinVal(original));
            }
        } else {
            copy->CreateBuffer();
            copy->CloneBufferValue(*original);
        }
    }
    return clone;
}

ug_io_mod::ug_io_mod()
{
    flags |= ugflag::kPolyphonicAggregator | ugflag::kTiedPlugs;
}

void ug_io_mod::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Spare", DR_IN, DT_FSAMPLE, L"0", L"",
            pinflag::kAutoDuplicate | pinflag::kCustomisable | 0x4 /* renaming */ | 0x80000 /* container I/O */,
            L"Connection to modules outside (at higher level of structure)", nullptr);
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

constexpr const char* kSystemModulesXml = R"(<PluginList>
<Plugin id="KX LatencyAdjust" name="LA" category="Debug">
  <Audio>
    <Pin name="In" datatype="float" rate="audio" linearInput="true"/>
    <Pin name="Out" datatype="float" rate="audio" direction="out"/>
  </Audio>
</Plugin>
<Plugin id="KX LatencyAdjust-eventbased" name="LA" category="Debug">
  <Audio/>
</Plugin>
<Plugin id="KX DAW Sample Rate" name="DAW Sample Rate" category="Diagnostic">
  <Audio>
    <Pin name="DAW Sample Rate" datatype="float" direction="out"/>
  </Audio>
</Plugin>
</PluginList>)";

const bool registered = [] {
    RegisterPluginXml(kSystemModulesXml);
    kxmp::Register<DawSampleRate>::withId(L"KX DAW Sample Rate");
    auto& registry = CModuleFactory::Instance();
    registry.RegisterModule(new Module_Info(L"KX Default Setter", 151, 32829, nullptr, &ug_default_setter::CreateObject,
                                            moduleflag::kOnStructure));
    registry.RegisterModule(
        new Module_Info(L"IO Mod", 404, 0, nullptr, &ug_io_mod::CreateObject, moduleflag::kOnStructure | 0x4));
    return true;
}();

} // namespace

void linkSystemModules() { (void)registered; }

void linkStructuralModules()
{
    linkAdderModules();
    linkPolyToMonoModules();
    linkVoiceMonitorModules();
    linkVoiceMuteModule();
    linkLatencyAdjustModules();
    linkSystemModules();
}

} // namespace kx::parameters
