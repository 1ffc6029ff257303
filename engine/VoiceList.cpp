// VoiceList as the store of a container's modules: voices, cloning, opening, suspension.
#include "engine/VoiceList.h"

#include <algorithm>

#include "engine/IKxAudioMaster.h"
#include "engine/ug_base.h"

VoiceList::VoiceList()
{
    recentKeys_.fill(0xFF);
    voices_.push_back(std::make_unique<Voice>(this, 0));
}

VoiceList::~VoiceList() { deleteAllModules(); }

void VoiceList::deleteAllModules()
{
    // Later modules first: a module's plugs unlink from partners that are still alive.
    for (auto& v : voices_) {
        while (!v->modules.empty()) {
            ug_base* m = v->modules.back();
            v->modules.pop_back();
            delete m;
        }
    }
}

void VoiceList::onModuleAdded(Voice& voice, ug_base* module)
{
    if (!(module->flags & ugflag::kPolyphonicSource))
        return;
    SetContainerPolyphonic();
    bool nested = false;
    if (module->flags & ugflag::kCloned) {
        setClonedNoteSource();
        for (VoiceList* outer = parentVoiceList(); outer && !nested; outer = outer->parentVoiceList())
            nested = outer->hasClonedNoteSource();
        if (nested && voice.voiceNumber == 0)
            module->message(L"You have several 'MIDI to CV', 'Soundfont Player', or 'Drum Trigger' modules together, "
                            L"or nested. Put each in it's own container.",
                            0);
    }
    if (!nested && (module->flags & ugflag::kLegacyNoteSource))
        setLegacyVoiceMute();
}

void VoiceList::AddUG(ug_base* module) { voices_.back()->AddUG(module); }

Voice* VoiceList::addVoice()
{
    voices_.push_back(std::make_unique<Voice>(this, voiceCount()));
    return voices_.back().get();
}

void VoiceList::OpenAll(IKxAudioMaster* master, bool setVoiceNumbers)
{
    for (auto& v : voices_)
        v->Open(master, setVoiceNumbers);
}

void VoiceList::CloseAll()
{
    for (auto& v : voices_)
        if (v->open)
            v->Close();
}

void VoiceList::SortAll3()
{
    for (auto& v : voices_)
        v->Sort3();
}

void VoiceList::ReRouteContainers()
{
    for (auto& v : voices_)
        for (size_t i = 0; i < v->modules.size(); ++i)
            v->modules[i]->ReRoutePlugs();
}

void VoiceList::ExportUgs(std::vector<ug_base*>& list) const
{
    for (const auto& v : voices_)
        v->ExportUgs(list);
}

void VoiceList::CloneVoices()
{
    if (!clonedNoteSource_ || voiceCount() != 1)
        return;
    Voice& shared = *voices_[0];
    Voice* first = addVoice();
    std::vector<ug_base*> perVoice;
    for (ug_base* m : shared.modules)
        if (m->flags & ugflag::kPolyphonic)
            perVoice.push_back(m);
    for (ug_base* m : perVoice) {
        shared.RemoveUG(m);
        first->AddUG(m);
        m->SetPPVoiceNumber(first->voiceNumber);
    }
    const int voices = polyphony_ + reserve_;
    for (int n = 2; n <= voices; ++n)
        addVoice()->CloneFrom(first);
}

void VoiceList::SendProgChange(IUgContainer* container, int program) noexcept
{
    for (auto& v : voices_) {
        if (!v->open || v->modules.empty() || !v->modules.front()->audioMaster)
            continue;
        const int64_t time = v->modules.front()->audioMaster->NextGlobalStartClock();
        for (ug_base* m : v->modules)
            if (m->PatchManagerContainer() == container)
                m->QueProgramChange(time, program);
    }
}

void VoiceList::suspendVoice(int64_t /*time*/, int voiceNumber) noexcept
{
    Voice* v = voice(voiceNumber);
    if (voiceNumber > 0 && v && !v->isHeld())
        v->suspend();
}

void VoiceList::OnVoiceSuspended() noexcept
{
    if (hasWaitingNotes())
        requestPlayWaitingNotes();
}
