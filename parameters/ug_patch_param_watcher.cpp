/*
 * Values produced by module outputs are carried back into patch parameters here. Each watched
 * output gets an input plug, and the parameter at the same position in a parallel list receives
 * its value. During building, plugs are added, undone if no parameter is found, and pruned in
 * voice clones once their cables exist. At run time onSetPin picks the voice id, update finds the
 * parameter, and plugValueFor converts the value to the parameter's type before it is handed over.
 * Current pin indexes are vital, since update derives the list position from them.
 */
#include "parameters/ug_patch_param_watcher.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/CModuleFactory.h"
#include "engine/IDspPatchManager.h"
#include "engine/Module_Info.h"
#include "engine/ug_container.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "sdk/MpBlob.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

// Module flag: the watcher keeps running while its voice is suspended, so a voice's last
// output values still reach the controller.
constexpr int32_t kNotSuspendedWithVoice = 0x8000000;

// Copies the value into the first bytes of the scratch double and returns their address, which
// avoids reading one type through a pointer to another. The result lasts only as long as the
// caller's scratch variable, and the caller must pass on the value's real size.
template <class T>
const void* stash(double& scratch, T value) noexcept
{
    static_assert(sizeof(T) <= sizeof(double));
    std::memcpy(&scratch, &value, sizeof value);
    return &scratch;
}

} // namespace

ug_patch_param_watcher::ug_patch_param_watcher()
{
    flags |= kNotSuspendedWithVoice;
    SetSubProcess(&ug_base::process_sleep);
}

void ug_patch_param_watcher::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0x100, L"", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0x100, L"", nullptr);
    // Binding voiceId_ to this pin makes the current id readable as a plain member in onSetPin.
    // The pin must be the third one listed, to agree with kVoiceIdPlug = 2 and kFirstWatchedPlug =
    // 3.
    ListPin(list, &voiceId_, L"Voice/VirtualVoiceId", DR_IN, DT_INT, L"", L"",
            pinflag::kHostControlled | pinflag::kPolyphonic, L"", nullptr);
}

void ug_patch_param_watcher::SetupDynamicPlugs()
{
    SetupDynamicPlugs2();
}

// ---------------------------------------------------------------------------------------
// Building

UPlug* ug_patch_param_watcher::watch(UPlug* source)
{
    // The plug is appended, so the caller must then either append its parameter to parameters_ or
    // remove the plug again with unwatch.
    auto* plug = new UPlug(this, DR_IN, source->datatype);
    AddPlug(plug);
    plug->CreateBuffer();
    plug->flags |= plugflag::kPPActive;
    connect(source, plug);

    // Orders the MIDI Automator Output after the watcher, whose values it may send.
    UPlug* midiOut = plugAt(1);
    auto* home = dynamic_cast<ug_container*>(PatchManagerContainer());
    ug_base* output = home ? home->midiAutomatorOutput() : nullptr;
    // The empty test means the ordering cable is made once, however many outputs are watched.
    if (midiOut && midiOut->connections.empty() && output)
        if (UPlug* hidden = output->GetPlug(L"Hidden Input"))
            connect(midiOut, hidden);
    return plug;
}

// Undoes watch for a plug whose parameter was not found. parameters_ is left alone, so this must
// run before anything is pushed there for the plug.
void ug_patch_param_watcher::unwatch(UPlug* plug)
{
    const auto at = std::find(plugs.begin(), plugs.end(), plug);
    if (at == plugs.end())
        return;
    plugs.erase(at);
    delete plug;  // drops its cables
    for (size_t i = 0; i < plugs.size(); ++i)
        plugs[i]->pinIndex = static_cast<int16_t>(i);
}

// The manager is given the plug while it looks up the parameter, so the plug has to exist first
// and is taken back on failure. The source's parameter flag decides whether the number is passed
// on as it is or as a host control.
void ug_patch_param_watcher::CreatePlug(int hostControl, UPlug* source)
{
    IDspPatchManager* manager = get_patch_manager();
    if (!source || !manager)
        return;
    UPlug* plug = watch(source);
    dsp_patch_parameter_base* parameter = (source->flags & plugflag::kParameter)
                                              ? manager->ConnectParameter(hostControl, plug)
                                              : manager->ConnectHostControl(static_cast<HostControls>(hostControl), plug);
    if (!parameter) {
        unwatch(plug);
        return;
    }
    parameters_.push_back(parameter);
}

void ug_patch_param_watcher::CreateParameterPlug(int moduleHandle, int moduleParamId, UPlug* source)
{
    // Here the parameter is looked up before a plug is made, so a failed lookup leaves nothing to
    // undo.
    IDspPatchManager* manager = get_patch_manager();
    dsp_patch_parameter_base* parameter = manager ? manager->GetParameter(moduleHandle, moduleParamId) : nullptr;
    if (!source || !parameter)
        return;
    UPlug* plug = watch(source);
    parameter->ConnectPin2(plug);
    parameters_.push_back(parameter);
}

ug_base* ug_patch_param_watcher::Clone(CUGLookupList& list)
{
    auto* clone = dynamic_cast<ug_patch_param_watcher*>(ug_base::Clone(list));
    // The full list is copied to match the cloned plugs; RemoveDuplicateConnections later shortens
    // both together.
    if (clone)
        clone->parameters_ = parameters_;
    return clone;
}

// Marks the plugs fed by polyphonic modules, then prunes the others from clones. It needs the
// cables in place, because the mark comes from the owner of each plug's first source.
void ug_patch_param_watcher::RemoveDuplicateConnections()
{
    for (size_t i = kFirstWatchedPlug; i < plugs.size(); ++i) {
        UPlug* p = plugs[i];
        if (!p->connections.empty() && (p->connections.front()->owner->flags & ugflag::kPolyphonic))
            p->flags |= plugflag::kWatchedPolyphonic;
    }
    // The first instance keeps its plugs, marked or not.
    if (CloneOf() == this)
        return;
    // A clone watches only its own voice's outputs; shared sources are watched once, by
    // the first instance.
    std::vector<UPlug*> kept(plugs.begin(), plugs.begin() + std::min<size_t>(kFirstWatchedPlug, plugs.size()));
    std::vector<dsp_patch_parameter_base*> keptParameters;
    for (size_t i = kFirstWatchedPlug; i < plugs.size(); ++i) {
        UPlug* p = plugs[i];
        // Plugs and parameters are filtered in step. If plugs 3, 4 and 5 belong to parameters A, B
        // and C and only plug 4 is polyphonic, the clone ends up with that plug as number 3 and B
        // as its sole parameter.
        const size_t parameterIndex = i - kFirstWatchedPlug;
        if (p->flags & plugflag::kWatchedPolyphonic) {
            kept.push_back(p);
            if (parameterIndex < parameters_.size())
                keptParameters.push_back(parameters_[parameterIndex]);
        } else {
            delete p;
        }
    }
    plugs = std::move(kept);
    parameters_ = std::move(keptParameters);
    for (size_t i = 0; i < plugs.size(); ++i)
        plugs[i]->pinIndex = static_cast<int16_t>(i);
}

// ---------------------------------------------------------------------------------------
// Running (audio thread)

bool ug_patch_param_watcher::plugValueFor(const UPlug& plug, const dsp_patch_parameter_base& parameter,
                                          const void*& data, int32_t& size, double& scratch) noexcept
{
    // Text and blob results point straight into the plug's own variable, while numbers point into
    // scratch. On false the outputs may already have been written and must be ignored.
    const int32_t target = parameter.dataType();
    const void* var = plug.ioVariable;
    // Audio plugs are read through getValue, so they alone may lack a variable.
    if (plug.datatype != DT_FSAMPLE && !var)
        return false;
    double number = 0.0;
    switch (plug.datatype) {
    case DT_TEXT: {
        const auto& text = *static_cast<const std::wstring*>(var);
        data = text.data();
        // The size is in bytes without a terminator: three characters give 12 where wchar_t has
        // four bytes, 6 where it has two.
        size = static_cast<int32_t>(text.size() * sizeof(wchar_t));
        return target == DT_TEXT;
    }
    case DT_BLOB: {
        const auto& blob = *static_cast<const MpBlob*>(var);
        data = blob.getData();
        size = blob.getSize();
        return target == DT_BLOB;
    }
    case DT_ENUM:
        number = *static_cast<const int16_t*>(var);
        break;
    case DT_INT: {
        int32_t v = 0;
        std::memcpy(&v, var, sizeof v);
        number = v;
        break;
    }
    case DT_FLOAT: {
        float v = 0.0f;
        std::memcpy(&v, var, sizeof v);
        number = v;
        break;
    }
    case DT_FSAMPLE:
        // Parameters hold plain values; the buffer holds volts / 10.
        number = static_cast<double>(plug.getValue()) * 10.0;
        break;
    case DT_DOUBLE:
        std::memcpy(&number, var, sizeof number);
        break;
    case DT_BOOL:
        number = *static_cast<const bool*>(var) ? 1.0 : 0.0;
        break;
    default:
        // UTF-8 text, MIDI and object values have no parameter form.
        return false;
    }
    // Numbers are re-encoded in the parameter's own type (a float output may drive an int
    // parameter, an enum output an int, and so on).
    switch (target) {
    case DT_FLOAT:
        data = stash(scratch, static_cast<float>(number));
        size = 4;
        return true;
    case DT_INT:
    case DT_ENUM:
        // Only NaN differs from itself. It would pass through the clamp, and converting it to an
        // integer is undefined.
        if (number != number)
            return false;
        // Out-of-range conversion is undefined too, so 3e9 becomes 2147483647 first. The cast then
        // drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        number = std::clamp(number, -2147483648.0, 2147483647.0);
        data = stash(scratch, static_cast<int32_t>(number));
        size = 4;
        return true;
    case DT_BOOL:
        // Any nonzero number counts as true, so 0.1 gives 1, and so does NaN.
        data = stash(scratch, static_cast<uint8_t>(number != 0.0 ? 1 : 0));
        size = 1;
        return true;
    default:
        return false;
    }
}

void ug_patch_param_watcher::update(int64_t time, int32_t voice, UPlug* plug) noexcept
{
    // Plug 5 maps to parameter 2. Listed pins come out negative and are rejected.
    const int index = plug->pinIndex - kFirstWatchedPlug;
    if (index < 0 || index >= static_cast<int>(parameters_.size()))
        return;
    dsp_patch_parameter_base* parameter = parameters_[static_cast<size_t>(index)];
    if (!parameter)
        return;
    // Keys outside the parameter's voices (a stray voice id) are not stored.
    if (parameter->isPolyphonic() && !parameter->hasVoice(voice))
        return;
    const void* data = nullptr;
    int32_t size = 0;
    double scratch = 0.0;
    if (!plugValueFor(*plug, *parameter, data, size, scratch))
        return;
    // As a value from outside the controller: stored, reported with the "changed by the
    // engine" flag, sent as MIDI automation and passed to the parameter's module inputs.
    parameter->vst_automate2(time, voice, data, size, true);
}

void ug_patch_param_watcher::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    // A new voice id sends the current values of the polyphonic plugs again, so that they are also
    // stored under that id. Monophonic plugs do not depend on it and are reported under voice 0
    // below.
    if (plug->pinIndex == kVoiceIdPlug) {
        for (size_t i = kFirstWatchedPlug; i < plugs.size(); ++i)
            if (plugs[i]->flags & plugflag::kWatchedPolyphonic)
                update(time, voiceId_, plugs[i]);
        return;
    }
    if (plug->pinIndex >= kFirstWatchedPlug)
        update(time, (plug->flags & plugflag::kWatchedPolyphonic) ? voiceId_ : 0, plug);
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

const bool registered = [] {
    CModuleFactory::Instance().RegisterModule(new Module_Info(L"KX Patch Parameter Watcher", 153, 32829, nullptr,
                                                              &ug_patch_param_watcher::CreateObject,
                                                              moduleflag::kOnStructure));
    return true;
}();

} // namespace

// Gives other source files a symbol to refer to, so that a static-library link keeps this object
// file and its registering initializer.
void linkPatchParameterWatcher() { (void)registered; }

} // namespace kx::parameters
