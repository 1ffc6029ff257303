/*
 * Output plugs made here carry values from patch parameters, host parameters and voice lists to
 * module inputs. Making a connection appends a plug and a matching record, cables the plug to its
 * destination and registers it with the source of the value. Position alone pairs a record with
 * its plug, so code that adds or removes one must do the same with the other. While the graph is
 * built, connections can also move to a secondary setter or be cloned. Open then indexes cables by
 * voice, schedules the pending values and, under a polyphonic voice list, starts a refresh event
 * that renews itself.
 */
#include "parameters/ug_patch_param_setter.h"

#include <algorithm>

#include "engine/CModuleFactory.h"
#include "engine/IDspPatchManager.h"
#include "engine/Module_Info.h"
#include "engine/VoiceList.h"
#include "engine/ug_container.h"
#include "parameters/dsp_patch_parameter_base.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

// Plug flags a setter plug takes over from its destination.
constexpr uint16_t kDestinationFlags = plugflag::kParameter | plugflag::kHostControlled;

} // namespace

ug_patch_param_setter::ug_patch_param_setter()
{
    flags |= ugflag::kParameterSetter;
}

ug_patch_param_setter::~ug_patch_param_setter() = default;

void ug_patch_param_setter::ListInterface2(std::vector<InterfaceObject*>& list)
{
    // These two pins take indexes 0 and 1, which kFirstParameterPlug = 2 relies on. Another pin
    // listed here would shift the parameter plugs, and recordPlug would return the wrong one.
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
}

void ug_patch_param_setter::SetupDynamicPlugs()
{
    SetupDynamicPlugs2();
}

// The mask lets only the parameter and host-control flags through; the destination's other flags
// do not reach the new plug. AddPlug appends, so a caller must push exactly one record afterwards
// to keep recordPlug in step.
UPlug* ug_patch_param_setter::addOutputPlug(const UPlug* destination)
{
    auto* plug = new UPlug(this, DR_OUT, destination->datatype);
    plug->flags |= static_cast<uint16_t>(destination->flags & kDestinationFlags);
    AddPlug(plug);
    plug->CreateBuffer();
    return plug;
}

// ---------------------------------------------------------------------------------------
// Connections (building thread)

void ug_patch_param_setter::ConnectParameter(dsp_patch_parameter_base* parameter, UPlug* destination)
{
    // A parameter the patch manager does not have, or no destination: nothing to carry.
    if (!parameter || !destination)
        return;
    UPlug* plug = addOutputPlug(destination);
    // A negative value means the parameter has no host control, so it is tested before the
    // polyphony lookup. MIDI destinations and destinations that are not inputs keep a plain plug.
    const int32_t hostControl = parameter->hostControl();
    if (hostControl >= 0 && HostControlisPolyphonic(hostControl) && destination->isIn() &&
        destination->datatype != DT_MIDI2) {
        plug->flags |= plugflag::kPerVoice | plugflag::kPendingOutput;
        // Before any note a pitch input reads middle A (5 V).
        if (hostControl == HC_VOICE_PITCH)
            plug->SetBufferValue("5");
    }
    // The record goes in at the same end as the plug: with two records present, the new plug is
    // number 4 and the new record is number 2. Its host control stays -1 even if the parameter has
    // one, because the parameter itself identifies the record.
    records_.push_back({parameter, nullptr, -1});
    connect_oversampler_safe(plug, destination);
    parameter->ConnectPin2(plug);
}

void ug_patch_param_setter::ConnectParameter(int moduleHandle, int moduleParamId, UPlug* destination)
{
    IDspPatchManager* manager = get_patch_manager();
    if (!manager)
        return;
    ConnectParameter(manager->GetParameter(moduleHandle, moduleParamId), destination);
}

// One plug serves several inputs. The first call for a parameter adds a plug and a record through
// ConnectParameter; a second call finds that record and only adds a cable. The shared plug keeps
// the datatype and flags taken from its first destination.
void ug_patch_param_setter::ConnectHostParameter(dsp_patch_parameter_base* parameter, UPlug* destination)
{
    if (!parameter || !destination)
        return;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].parameter != parameter)
            continue;
        if (UPlug* plug = recordPlug(i)) {
            connect_oversampler_safe(plug, destination);
            return;
        }
    }
    ConnectParameter(parameter, destination);
}

void ug_patch_param_setter::ConnectVoiceHostControl(IUgContainer* voiceControlContainer, HostControls hostControl,
                                                    UPlug* destination)
{
    if (!voiceControlContainer || !destination)
        return;
    // One plug per (container, host control), however many inputs it feeds.
    for (size_t i = 0; i < records_.size(); ++i) {
        const ConnectionInfo& r = records_[i];
        // Records with a parameter belong to the other connection kind and are skipped; the rest
        // must match in both container and host control.
        if (r.parameter || r.voiceControlContainer != voiceControlContainer || r.hostControl != hostControl)
            continue;
        if (UPlug* plug = recordPlug(i)) {
            connect(plug, destination);
            return;
        }
    }
    UPlug* plug = addOutputPlug(destination);
    plug->flags |= plugflag::kPendingOutput;
    // Voice/Active reaches every voice's mute by the allocator's own addressing.
    if (hostControl != HC_VOICE_ACTIVE)
        plug->flags |= plugflag::kPerVoice;
    records_.push_back({nullptr, voiceControlContainer, hostControl});
    // Without a voice list the plug is still recorded and cabled, but nothing is registered here
    // to write into it.
    if (VoiceList* voices = voiceControlContainer->voiceList())
        voices->ConnectVoiceHostControl(hostControl, plug);
    connect(plug, destination);
}

// Moves one connection by building a twin plug on the secondary setter, swapping both ends of its
// cables and registering the twin with the same source. Nothing happens if there is no other
// setter to move to or the plug is not owned by this one.
void ug_patch_param_setter::TransferConnectiontoSecondary(UPlug* plug)
{
    ug_container* home = containerOf(this);
    auto* secondary = home ? dynamic_cast<ug_patch_param_setter*>(home->GetParameterSetterSecondary()) : nullptr;
    if (!secondary || secondary == this || !plug || plug->owner != this)
        return;
    const auto at = std::find(plugs.begin(), plugs.end(), plug);
    const auto index = at - plugs.begin();
    if (at != plugs.end() && index >= kFirstParameterPlug &&
        static_cast<size_t>(index - kFirstParameterPlug) < records_.size()) {
        const size_t recordIndex = static_cast<size_t>(index - kFirstParameterPlug);
        const ConnectionInfo record = records_[recordIndex];

        // A plug's owner is fixed, and the sort reads upstream modules from it, so the
        // secondary setter gets a plug of its own that takes over every cable. The old plug
        // stays alive: its parameter or voice list keeps writing into it, to no one.
        auto* moved = new UPlug(secondary, DR_OUT, plug->datatype);
        // The ownership flag is masked out because the twin has no storage of its own until
        // CreateBuffer runs.
        moved->flags = static_cast<uint16_t>((plug->flags & ~plugflag::kOwnsStorage) | plugflag::kSetter);
        secondary->AddPlug(moved);
        moved->CreateBuffer();
        moved->CloneBufferValue(*plug);
        // Cables are stored at both ends. Replacing the pointer in place keeps the cable's
        // position in the destination's list.
        for (UPlug* to : plug->connections) {
            std::replace(to->connections.begin(), to->connections.end(), plug, moved);
            moved->connections.push_back(to);
        }
        plug->connections.clear();
        secondary->records_.push_back(record);
        if (record.parameter) {
            record.parameter->ConnectPin2(moved);
        } else if (record.voiceControlContainer) {
            if (VoiceList* voices = record.voiceControlContainer->voiceList())
                voices->ConnectVoiceHostControl(record.hostControl, moved);
        }
        // Record and plug leave together so that the pairing holds: moving plug 3 of plugs 0 to 4
        // removes record 1, after which old plug 4 is plug 3 and old record 2 is record 1. The
        // iterator is still valid, since only the secondary's plug list has grown since the
        // search.
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(recordIndex));
        plugs.erase(at);
        retired_.emplace_back(plug);
    }
    for (size_t i = 0; i < plugs.size(); ++i)
        plugs[i]->pinIndex = static_cast<int16_t>(i);
}

// The base class clones the module, then each copied plug is registered with its source as well.
// Sources are handed individual plugs, so copying the records alone would leave the clone's plugs
// without a writer.
ug_base* ug_patch_param_setter::Clone(CUGLookupList& list)
{
    auto* clone = dynamic_cast<ug_patch_param_setter*>(ug_base::Clone(list));
    if (!clone)
        return nullptr;
    clone->records_ = records_;
    for (size_t i = 0; i < records_.size(); ++i) {
        UPlug* original = recordPlug(i);
        UPlug* copy = clone->recordPlug(i);
        if (!original || !copy)
            continue;
        copy->CreateBuffer();
        copy->CloneBufferValue(*original);
        const ConnectionInfo& r = records_[i];
        if (r.parameter) {
            r.parameter->ConnectPin2(copy);
        } else if (r.voiceControlContainer) {
            if (VoiceList* voices = r.voiceControlContainer->voiceList())
                voices->ConnectVoiceHostControl(r.hostControl, copy);
        }
    }
    return clone;
}

void ug_patch_param_setter::ReRoutePlugs()
{
    // Sorts the setter after the patch automator, whose messages change parameters.
    if (ug_container* home = containerOf(this))
        home->RouteDummyPinToPatchAutomator(plugAt(0));
}

// ---------------------------------------------------------------------------------------
// Running (audio thread)

bool ug_patch_param_setter::containerIsPolyphonic() noexcept
{
    IUgContainer* home = ParentContainer();
    VoiceList* voices = home ? home->voiceList() : nullptr;
    return voices && voices->isPolyphonic();
}

int ug_patch_param_setter::Open()
{
    SetSubProcess(&ug_base::process_sleep);
    ug_base::Open();
    // Per-voice values go to one voice's inputs: find them by voice, not by looking at all.
    for (UPlug* p : plugs)
        if (p->isOut())
            p->indexConnectionsByVoice();
    // Scheduled as an event at the current sample clock, so the pending values go out from event
    // handling and not from inside Open.
    RunDelayed<ug_patch_param_setter, &ug_patch_param_setter::sendPending>(sampleClock);
    if (containerIsPolyphonic() && audioMaster) {
        // With a block of 64 samples the first refresh comes 8 * 64 = 512 samples after opening
        // and the later ones 256 apart. The lower bound of 1 keeps the period above zero, which
        // HandleEvent requires before it schedules another tick.
        const int block = std::max(1, audioMaster->BlockSize());
        refreshPeriod_ = 4 * block;
        if (KestrixEvent* e = newEvent(sampleClock + 8 * static_cast<int64_t>(block), EV_VOICE_REFRESH_TICK))
            AddEvent(e, -1);
        // Stays in the active list for its refresh ticks.
        SetSubProcess(&ug_base::process_nothing);
    }
    return 0;
}

void ug_patch_param_setter::sendPending(KestrixEvent* /*event*/) noexcept
{
    SendPendingOutputChanges();
}

void ug_patch_param_setter::HandleEvent(KestrixEvent* event) noexcept
{
    switch (event->type()) {
    case EV_VOICE_SUSPENDED:
        // The voice list is found from the event, not from this module's own container.
        if (VoiceList* voices = voiceListOfEvent(event))
            voices->PlayWaitingNotes(event->timeStamp);
        break;
    case EV_VOICE_REFRESH_TICK:
        if (auto* home = containerOf(this))
            home->DoVoiceRefresh();
        // Each tick schedules its successor, so the refresh ends if no event can be obtained.
        if (refreshPeriod_ > 0)
            if (KestrixEvent* next = newEvent(sampleClock + refreshPeriod_, EV_VOICE_REFRESH_TICK))
                AddEvent(next, -1);
        break;
    default:
        ug_base::HandleEvent(event);
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

const bool registered = [] {
    CModuleFactory::Instance().RegisterModule(new Module_Info(L"KX Patch Parameter Setter", 146, 32829, nullptr,
                                                              &ug_patch_param_setter::CreateObject,
                                                              moduleflag::kOnStructure));
    return true;
}();

} // namespace

// A call from another source file makes the linker keep this object file when it sits in a static
// library; otherwise the registering initializer above could be dropped.
void linkPatchParameterSetter() { (void)registered; }

} // namespace kx::parameters
