#include "engine/ug_base.h"

#include <cxxabi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <utility>

#include <tinyxml.h>

#include "engine/KestrixEventPool.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "foundation/UnicodeConversions.h"
#include "sdk/MpBlob.h"

namespace kx::engine {
using namespace foundation;

ug_base::ug_base() = default;

ug_base::~ug_base()
{
    // Plugs unlink themselves from their partners; delete from the last so that indices of
    // the remaining plugs stay valid while partners are updated.
    while (!plugs.empty()) {
        UPlug* p = plugs.back();
        plugs.pop_back();
        delete p;
    }
}

// ---------------------------------------------------------------------------------------
// Pins and plugs

void ug_base::ListPin(std::vector<InterfaceObject*>& list, void* variable, const wchar_t* name,
                      EDirection direction, EPlugDataType datatype, const wchar_t* defaultValue,
                      const wchar_t* listText, int flags, const wchar_t* /*notes*/, float** bufferVariable)
{
    list.push_back(new InterfaceObject(variable, name ? name : L"", direction, datatype,
                                       defaultValue ? defaultValue : L"", listText ? listText : L"",
                                       static_cast<uint32_t>(flags), bufferVariable));
}

void ug_base::AddPlug(UPlug* plug)
{
    plug->pinIndex = static_cast<int16_t>(plugs.size());
    if (plug->pinId == -1)
        plug->pinId = plug->pinIndex;
    plugs.push_back(plug);
}

UPlug* ug_base::plugAt(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(plugs.size()) ? plugs[static_cast<size_t>(index)] : nullptr;
}

namespace {

bool isGuiOnly(const InterfaceObject& d) { return d.isUiPlug() && !d.isDualUiPlug(); }

UPlug* plugWithPinId(const std::vector<UPlug*>& plugs, int pinId)
{
    for (UPlug* p : plugs)
        if (p->pinId == pinId)
            return p;
    return nullptr;
}

} // namespace

void ug_base::AddFixedPlugs()
{
    if (!moduleType_)
        return;
    if (moduleType_->GetFlags() & moduleflag::kListsOwnPins) {
        SafeInterfaceObjectArray listed;
        ListInterface2(listed);
        for (size_t i = 0; i < listed.size(); ++i) {
            InterfaceObject* d = listed[i];
            if (!d || isGuiOnly(*d) || d->autoDuplicate())
                continue;
            // The listing position is the pin id the description of the module uses, also
            // when GUI pins before it leave no plug: parameters and defaults find it by id.
            d->setPlugDescID(static_cast<int>(i));
            AddPlug(new UPlug(this, *d));
        }
        return;
    }
    for (const auto& [pinId, d] : moduleType_->dspPins()) {
        if (!d || isGuiOnly(*d) || d->autoDuplicate())
            continue;
        auto* plug = new UPlug(this, *d);
        assignPlugVariable(pinId, plug);
        AddPlug(plug);
    }
}

void ug_base::AddPlugs(ug_base* clonedFrom)
{
    AddFixedPlugs();
    if (clonedFrom)
        for (size_t i = plugs.size(); i < clonedFrom->plugs.size(); ++i)
            AddPlug(new UPlug(this, clonedFrom->plugs[i]));
    SetupDynamicPlugs();
}

void ug_base::SetupDynamicPlugs()
{
    for (UPlug* p : plugs)
        if (p->datatype == DT_FSAMPLE)
            p->CreateBuffer();
}

void ug_base::SetupDynamicPlugs2()
{
    for (UPlug* p : plugs)
        p->CreateBuffer();
}

void ug_base::HookUpParameters()
{
    if (!moduleType_ || !parentContainer_)
        return;
    for (const auto& [pinId, d] : moduleType_->dspPins()) {
        if (!d || isGuiOnly(*d))
            continue;
        // Bound by pin id, not by counting: skipped pins (auto-duplicating ones) would shift
        // a count onto the wrong plug, or past the last one.
        UPlug* plug = plugWithPinId(plugs, pinId);
        if (!plug)
            continue;
        if (d->isHostControlledPlug()) {
            if (plug->isOut())
                parentContainer_->WatchHostControl(d->getHostConnect(), plug);
            else
                parentContainer_->ConnectHostControl(d->getHostConnect(), plug);
        } else if (d->isParameterPlug()) {
            if (plug->isOut())
                parentContainer_->WatchParameter(Handle(), d->getParameterId(), plug);
            else
                parentContainer_->ConnectParameter(Handle(), d->getParameterId(), plug);
        }
    }
}

void ug_base::SetUnusedPlugs2()
{
    for (size_t i = 0; i < plugs.size(); ++i) {
        UPlug* p = plugs[i];
        if (!p->isIn() || !p->connections.empty() || p->datatype == DT_MIDI2 || p->reroutedTo)
            continue;
        std::string text;
        if (moduleType_)
            if (InterfaceObject* d = moduleType_->getPinDescriptionById(p->pinId))
                text = WStringToUtf8(d->GetDefaultVal());
        p->SetDefault(text.c_str());
    }
}

UPlug* ug_base::GetPlug(const std::wstring& name)
{
    SafeInterfaceObjectArray listed;
    ListInterface2(listed);
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i] && listed[i]->GetName() == name)
            return plugWithPinId(plugs, static_cast<int>(i));
    if (listed.empty() && moduleType_)
        for (const auto& [pinId, d] : moduleType_->dspPins())
            if (d && d->GetName() == name)
                return plugWithPinId(plugs, pinId);
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Set-up

int ug_base::Setup(IKxAudioMaster* master, TiXmlElement* moduleElement)
{
    audioMaster = master;
    int id = 0;
    if (!moduleElement || moduleElement->QueryIntAttribute("Id", &id) != TIXML_SUCCESS) {
        message(L"module without an \"Id\": not set up");
        return -1;
    }
    if (master)
        master->RegisterDspMsgHandle(this, id);
    else
        SetHandle(id);

    AddFixedPlugs();
    BuildHelperModule();
    readPatchPlugs(moduleElement);
    HookUpParameters();

    int debugger = 0;
    if (moduleElement->QueryIntAttribute("Debugger", &debugger) == TIXML_SUCCESS)
        AttachDebugger();
    return 0;
}

bool ug_base::takesPatchPlugs() const
{
    if (flags & ugflag::kTiedPlugs)
        return true;
    if (!moduleType_)
        return false;
    for (const auto& [pinId, d] : moduleType_->dspPins())
        if (d && d->autoDuplicate())
            return true;
    return false;
}

void ug_base::readPatchPlugs(TiXmlElement* moduleElement)
{
    // Code elsewhere (a feedback pair's link, a switch's spare plugs) relies on a module's
    // plugs being what its description makes: extra plugs come only where it asks for them.
    const bool extraPlugs = takesPatchPlugs();
    std::vector<std::pair<int, std::string>> defaults;
    TiXmlElement* plugsElement = moduleElement->FirstChildElement("Plugs");
    for (TiXmlElement* e = plugsElement ? plugsElement->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        const char* defaultText = e->Attribute("Default");
        int direction = -1;
        if (e->QueryIntAttribute("Direction", &direction) != TIXML_SUCCESS) {
            int autoCopy = -1;
            if (e->QueryIntAttribute("AutoCopy", &autoCopy) == TIXML_SUCCESS && moduleType_) {
                InterfaceObject* d = moduleType_->getPinDescriptionById(autoCopy);
                if (d && d->autoDuplicate())
                    AddPlug(new UPlug(this, *d));
                else
                    message(L"copy of a pin that is not auto-duplicating skipped");
            }
            if (defaultText && parentContainer_) {
                int index = 0;
                e->QueryIntAttribute("Idx", &index);
                defaults.emplace_back(index, defaultText);
            }
            continue;
        }

        if (!extraPlugs) {
            message(L"plug entry for a module without auto-duplicating pins skipped");
            continue;
        }
        int datatype = -1;
        e->QueryIntAttribute("Datatype", &datatype);
        if ((direction != DR_IN && direction != DR_OUT) || !isValidPlugDataType(datatype) || datatype == DT_NONE) {
            message(L"plug entry with an unknown direction or datatype skipped");
            continue;
        }
        auto* plug = new UPlug(this, static_cast<EDirection>(direction), static_cast<EPlugDataType>(datatype));
        plug->pinId = 0;
        AddPlug(plug);
        if (defaultText)
            plug->SetDefault(defaultText);

        if (flags & ugflag::kTiedPlugs) {
            int tiedHandle = 0;
            int tiedIndex = -1;
            e->QueryIntAttribute("TiedTo", &tiedHandle);
            e->QueryIntAttribute("TiedToPinIdx", &tiedIndex);
            auto* other = audioMaster ? dynamic_cast<ug_base*>(audioMaster->HandleToObject(tiedHandle)) : nullptr;
            UPlug* partner = other ? other->plugAt(tiedIndex) : nullptr;
            if (!partner) {
                message(L"plug tied to a module or plug that does not exist: not tied");
            } else if (partner->tiedTo || partner == plug) {
                // A tie is a pair: a second tie to one plug would leave a one-way link that
                // outlives its target.
                message(L"plug tied to a plug that is tied already: not tied");
            } else {
                plug->tiedTo = partner;
                partner->tiedTo = plug;
            }
            continue;
        }
        const char* cv = e->Attribute("CV");
        if (cv && (std::strcmp(cv, "true") == 0 || std::strcmp(cv, "1") == 0))
            plug->flags |= plugflag::kControlVoltage;
    }

    SetupDynamicPlugs();
    for (const auto& [index, text] : defaults) {
        if (UPlug* p = plugAt(index))
            p->SetDefault(text.c_str());
        else
            message(L"default for a plug index that does not exist skipped");
    }
}

void ug_base::SetupWithoutCug()
{
    if (parentContainer_) {
        ug_base* container = parentContainer_->ContainerModule();
        owner_ = container;
        if (container) {
            audioMaster = container->audioMaster;
            // A caller may have given the module a patch-manager container already.
            if (!patchManagerContainer_)
                patchManagerContainer_ = container->patchManagerContainer_;
        }
    }
    if (audioMaster)
        audioMaster->AssignTemporaryHandle(this);
    AddFixedPlugs();
    SetupDynamicPlugs();
    HookUpParameters();
}

void ug_base::SetPolyphonic(bool polyphonic)
{
    if (polyphonic)
        flags |= ugflag::kPolyphonic;
    else
        flags &= ~ugflag::kPolyphonic;
}

IDspPatchManager* ug_base::get_patch_manager()
{
    return parentContainer_ ? parentContainer_->get_patch_manager() : nullptr;
}

IKxAudioMaster* ug_base::AudioMaster2() const noexcept
{
    IKxAudioMaster* m = audioMaster;
    while (m && m->OuterMaster())
        m = m->OuterMaster();
    return m;
}

// ---------------------------------------------------------------------------------------
// Names, messages, CPU

std::wstring ug_base::DebugModuleName(bool withHandle) const
{
    std::wstring name;
    if (moduleType_) {
        name = moduleType_->GetName();
        if (name.empty())
            name = moduleType_->UniqueId();
    } else {
        const char* mangled = typeid(*this).name();
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string text = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
        if (text.rfind("class", 0) == 0 && text.size() > 5)
            text.erase(0, 6);
        name = Utf8ToWstring(text);
    }
    if (withHandle)
        name += L"[" + std::to_wstring(Handle()) + L"]";
    return name;
}

void ug_base::message(const std::wstring& text, int type)
{
    if (IKxAudioMaster* top = AudioMaster2())
        top->ugmessage(DebugModuleName(false) + L" : " + text, type);
}

void ug_base::SumCpu()
{
    if (cpuMeasured == 0.0f && cpuPeak == 0.0f)
        return;
    if (owner_)
        owner_->cpuMeasured += cpuMeasured;
    if (debugInfo && cloneOf_ && cloneOf_->debugInfo) {
        UgDebugInfo& record = *cloneOf_->debugInfo;
        record.cpuTotal += cpuMeasured;
        record.cpuPeak = std::max(record.cpuPeak, cpuPeak);
    }
    cpuMeasured = 0.0f;
    cpuPeak = 0.0f;
}

void ug_base::AttachDebugger()
{
    for (ug_base* m = this; m; m = m->nextClone)
        m->debugInfo = std::make_unique<UgDebugInfo>();
}

// ---------------------------------------------------------------------------------------
// Events and processing (audio thread)

void ug_base::DoProcess(int bufferOffset, int sampleFrames) noexcept
{
    // Most pieces of most modules have no event: one call, no event walk.
    if (isEventListEmpty()) {
        if (sampleFrames > 0) {
            (this->*processFunction_)(bufferOffset, sampleFrames);
            sampleClock += sampleFrames;
        }
        return;
    }
    processWithEvents(bufferOffset, sampleFrames);
}

void ug_base::processWithEvents(int bufferOffset, int sampleFrames) noexcept
{
    int remaining = sampleFrames;
    while (!isEventListEmpty()) {
        const int64_t due = firstEvent()->timeStamp;
        // An event stamped before the module's clock is due now: no negative span.
        int span = remaining;
        if (due < sampleClock + remaining)
            span = due > sampleClock ? static_cast<int>(due - sampleClock) : 0;
        if (span > 0) {
            (this->*processFunction_)(bufferOffset, span);
            sampleClock += span;
            remaining -= span;
            if (remaining == 0)
                return;
            bufferOffset += span;
        }

        for (KestrixEvent* e = firstEvent(); e && e->timeStamp <= sampleClock; e = nextEvent(e))
            if (e->type() == EV_PIN_VALUE) {
                UpdateInputVariable(e);
                e->valueApplied = true;
            }

        while (!isEventListEmpty() && firstEvent()->timeStamp <= sampleClock) {
            KestrixEvent* e = popFirst();
            // Added by a handler of this very time, after the values were put in place.
            if (e->type() == EV_PIN_VALUE && !e->valueApplied)
                UpdateInputVariable(e);
            HandleEvent(e);
            KestrixEventPool::release(e);
        }
    }
    if (remaining > 0) {
        (this->*processFunction_)(bufferOffset, remaining);
        sampleClock += remaining;
    }
}

void ug_base::UpdateInputVariable(KestrixEvent* event) noexcept
{
    UPlug* plug = plugAt(event->pinIndex());
    if (!plug || !plug->ioVariable)
        return;
    const void* data = event->data();
    const int32_t size = event->size();
    void* var = plug->ioVariable;
    switch (plug->datatype) {
    case DT_ENUM:
        *static_cast<int16_t*>(var) = static_cast<int16_t>(event->inlineInt());
        break;
    case DT_TEXT:
        if (data)
            static_cast<std::wstring*>(var)->assign(static_cast<const wchar_t*>(data), static_cast<size_t>(size) / sizeof(wchar_t));
        break;
    case DT_DOUBLE:
        if (data && size >= 8)
            std::memcpy(var, data, sizeof(double));
        break;
    case DT_BOOL:
        *static_cast<bool*>(var) = event->inlineInt() != 0;
        break;
    case DT_FLOAT:
    case DT_INT:
        std::memcpy(var, event->inlineBytes(), 4);
        break;
    case DT_BLOB:
        if (data)
            static_cast<MpBlob*>(var)->setValueRaw(size, data);
        break;
    case DT_STRING_UTF8:
        if (data)
            static_cast<std::string*>(var)->assign(static_cast<const char*>(data), static_cast<size_t>(size));
        break;
    default:
        break;
    }
}

void ug_base::HandleEvent(KestrixEvent* event) noexcept
{
    switch (event->type()) {
    case EV_VOICE_SUSPEND:
    case EV_VOICE_OUTPUT_STATE:
    case EV_VOICE_PEAK:
    case EV_VOICE_DONE_CHECK:
        applyVoiceEvent(event);
        break;
    case EV_CALL:
        runDelayedCall(event);
        break;
    case EV_PIN_VALUE:
    case EV_STREAM_START:
    case EV_STREAM_STOP: {
        UPlug* plug = plugAt(event->pinIndex());
        if (!plug)
            break;
        const bool starts = event->type() == EV_STREAM_START;
        plug->state = starts ? STATE_STREAMING : STATE_ONE_CHANGE;
        onSetPin(event->timeStamp, plug, plug->state);
        if (!starts)
            plug->state = STATE_STATIC;
        break;
    }
    default:
        break;
    }
}

void ug_base::applyVoiceEvent(KestrixEvent* event) noexcept
{
    if (!parentContainer_)
        return;
    const int voiceIndex = event->inlineInt();
    const int64_t time = event->timeStamp;
    if (event->type() == EV_VOICE_SUSPEND) {
        parentContainer_->suspendVoice(time, voiceIndex);
        return;
    }
    IUgVoice* voice = parentContainer_->voiceAt(voiceIndex);
    if (!voice)
        return;
    switch (event->type()) {
    case EV_VOICE_OUTPUT_STATE:
        voice->setOutputSilenceTime(event->pinIndex() == STATE_STREAMING ? INT64_MAX : time);
        break;
    case EV_VOICE_PEAK: {
        float peak = 0.0f;
        std::memcpy(&peak, &event->mp.parm2, sizeof peak);
        voice->setPeakLevel(peak);
        if (event->pinIndex() != STATE_STREAMING && voice->outputSilenceTime() == INT64_MAX)
            voice->setOutputSilenceTime(time);
        voice->DoneCheck(time);
        break;
    }
    default:
        voice->DoneCheck(time);
        break;
    }
}

void ug_base::SetPinValue(int64_t time, int pinIndex, int datatype, const void* data, int size) noexcept
{
    if ((flags & ugflag::kVoiceSuspended) && datatype != DT_MIDI2)
        DiscardOldPinEvents(pinIndex, datatype);
    KestrixEvent* e = newEvent(time, datatype == DT_MIDI2 ? EV_MIDI : EV_PIN_VALUE, pinIndex, 0);
    if (!e)
        return;
    if (size > 0 && size <= kxmp::kMpEventInlineBytes && data) {
        std::memcpy(e->inlineBytes(), data, static_cast<size_t>(size));
        e->mp.parm2 = size;
    } else if (!e->pool->setPayload(e, data, size)) {
        KestrixEventPool::release(e);
        return;
    }
    if (datatype == DT_BLOB2 && size >= static_cast<int>(sizeof(void*))) {
        kxmp::IMpUnknown* object = nullptr;
        std::memcpy(&object, e->inlineBytes(), sizeof object);
        if (object) {
            object->addRef();
            e->holdsReference = true;
        }
    }
    AddEvent(e, datatype);
}

void ug_base::SendPinsCurrentValue(int64_t time, UPlug* plug) noexcept
{
    if (!plug)
        return;
    const void* var = plug->ioVariable;
    int32_t word = 0;
    const void* bytes = &word;
    int size = 0;
    if (var) {
        switch (plug->datatype) {
        case DT_ENUM:
            word = *static_cast<const int16_t*>(var);
            size = 4;
            break;
        case DT_FLOAT:
        case DT_INT:
            std::memcpy(&word, var, 4);
            size = 4;
            break;
        case DT_BOOL:
            word = *static_cast<const bool*>(var) ? 1 : 0;
            size = 4;
            break;
        case DT_TEXT: {
            const auto& text = *static_cast<const std::wstring*>(var);
            bytes = text.data();
            size = static_cast<int>(text.size() * sizeof(wchar_t));
            break;
        }
        case DT_DOUBLE:
        case DT_BLOB2:
            bytes = var;
            size = 8;
            break;
        case DT_BLOB: {
            const auto& blob = *static_cast<const MpBlob*>(var);
            bytes = blob.getData();
            size = blob.getSize();
            break;
        }
        case DT_STRING_UTF8: {
            const auto& text = *static_cast<const std::string*>(var);
            bytes = text.data();
            size = static_cast<int>(text.size());
            break;
        }
        default:
            break;
        }
    }
    plug->Transmit(time, size, bytes);
}

void ug_base::SendPendingOutputChanges() noexcept
{
    for (UPlug* p : plugs) {
        if (!p->isOut() || (p->flags & plugflag::kPendingOutput) == 0)
            continue;
        if (p->datatype == DT_FSAMPLE)
            p->TransmitState(sampleClock, STATE_ONE_CHANGE);
        else
            SendPinsCurrentValue(sampleClock, p);
        p->flags &= static_cast<uint16_t>(~plugflag::kPendingOutput);
    }
}

int ug_base::Open()
{
    IKxAudioMaster* master = audioMaster;
    staticOutputCountdown = master ? master->BlockSize() : 0;
    if (master)
        master->InsertBlockDev(this);
    for (UPlug* p : plugs)
        if (p->audioBufferAddress)
            *p->audioBufferAddress = p->GetSamplePtr();
    flags |= ugflag::kOpen;
    if (KestrixEvent* e = newEvent(0, EV_GRAPH_START))
        AddEvent(e, -1);
    return 0;
}

int ug_base::Close()
{
    flags &= ~ugflag::kOpen;
    return 0;
}

void ug_base::Resume() noexcept
{
    if ((flags & ugflag::kVoiceSuspended) == 0)
        return;
    flags &= ~ugflag::kVoiceSuspended;
    if (sleeping) {
        if (isEventListEmpty())
            return;
        Wake();
    } else if (audioMaster) {
        audioMaster->InsertBlockDev(this);
    }
    if (staticOutputCountdown > 0 && audioMaster)
        staticOutputCountdown = audioMaster->BlockSize();
}

void ug_base::SleepMode() noexcept
{
    if (isEventListEmpty() && !sleeping) {
        if (audioMaster)
            audioMaster->SuspendModule(this);
        sleeping = true;
    }
}

void ug_base::process_sleep(int /*bufferOffset*/, int /*sampleFrames*/) noexcept
{
    SleepMode();
}

void ug_base::ResetStaticOutput() noexcept
{
    staticOutputCountdown = audioMaster ? audioMaster->BlockSize() : 0;
}

bool ug_base::countDownStaticOutput(int frames) noexcept
{
    staticOutputCountdown -= frames;
    if (staticOutputCountdown > 0)
        return false;
    staticOutputCountdown = 0;
    processFunction_ = &ug_base::process_sleep;
    return true;
}

void ug_base::OnUiMsg(int id, my_input_stream& stream)
{
    if (sleeping && (flags & ugflag::kVoiceSuspended) == 0)
        Wake();
    OnUiNotify2(id, stream);
}

bool ug_base::BypassPin(UPlug* in, UPlug* out)
{
    if (!in || !out)
        return false;
    out->ioVariable = in->ioVariable;
    if (out->audioBufferAddress)
        *out->audioBufferAddress = out->GetSamplePtr();
    return true;
}

// ---------------------------------------------------------------------------------------

ug_base* CreateMidiRedirector(ug_base* module)
{
    UPlug* midiIn = module ? module->plugAt(0) : nullptr;
    IUgContainer* container = module ? module->ParentContainer() : nullptr;
    if (!midiIn || midiIn->datatype != DT_MIDI2 || !container)
        return nullptr;
    ug_base* redirector = buildModuleById(L"KX MIDICVRedirect");
    if (!redirector) {
        module->message(L"\"KX MIDICVRedirect\" is not registered: no MIDI redirector built");
        return nullptr;
    }
    container->AddUG(redirector);
    redirector->setPatchManagerContainer(module->PatchManagerContainer());
    redirector->SetupWithoutCug();
    redirector->setFlags(ugflag::kMidiRedirector);

    UPlug* out = redirector->plugAt(2);
    if (out) {
        if (ug_base* setter = container->GetParameterSetter())
            if (UPlug* setterIn = setter->plugAt(0))
                redirector->connect(out, setterIn);
        redirector->connect(out, midiIn);
    }
    for (int i = 0; i < 2; ++i)
        if (UPlug* from = module->plugAt(i))
            from->reroutedTo = redirector->plugAt(i);
    redirector->setOwner(module->Owner());
    return redirector;
}

void CleanupBypassableModules(std::vector<ug_base*>& registered)
{
    // The chains are read before anything is deleted; each module is asked once, the last
    // clone of a chain first, so that no remaining clone points back at a deleted module.
    std::vector<std::pair<ug_base*, int>> work;
    for (ug_base* m : registered) {
        const size_t chainStart = work.size();
        int n = m && (m->flags & ugflag::kPolyphonic) ? 1 : 0;
        for (ug_base* c = m; c; c = c->nextClone) {
            const bool seen = std::any_of(work.begin(), work.end(), [c](const auto& w) { return w.first == c; });
            if (!seen)
                work.emplace_back(c, n);
            ++n;
        }
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(chainStart), work.end());
    }
    registered.clear();
    for (const auto& [module, voice] : work)
        module->BypassRedundentModules(voice);
}

} // namespace kx::engine
