// ug_base: construction and the set-up sequence (Setup, SetupWithoutCug), the polyphonic
// flag, patch-manager and top-master lookups, open and close, and the engine-side helpers
// that build a MIDI redirector and clear bypassable modules. The other parts of the class
// are listed in ug_base.h.
#include "engine/ug_base.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <tinyxml.h>

#include "engine/ModuleLookup.h"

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
