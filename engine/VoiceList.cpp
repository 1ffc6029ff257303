// VoiceList as the store of a container's modules: voices, cloning, opening, suspension.
#include "engine/VoiceList.h"

#include <algorithm>

#include "engine/IKxAudioMaster.h"
#include "engine/ug_base.h"

namespace kx::engine {

VoiceList::VoiceList()
{
    // 0xFF marks an empty slot, which ends the backward walk in monoReturnKey. Voice 0 is created
    // right after, so voices_.back() in AddUG is valid from the start.
    recentKeys_.fill(0xFF);
    voices_.push_back(std::make_unique<Voice>(this, 0));
}

// Voices hold plain pointers to their modules, so the modules must be deleted before voices_ is
// destroyed.
VoiceList::~VoiceList() { deleteAllModules(); }

void VoiceList::deleteAllModules()
{
    // Later modules first: a module's plugs unlink from partners that are still alive.
    for (auto& v : voices_) {
        while (!v->modules.empty()) {
            ug_base* m = v->modules.back();
            // Taken off the list before the delete, so the list never holds a dangling pointer.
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
        // Climbs the enclosing lists until one has a cloned note source. Modules moved to voice 1
        // by CloneVoices are added again, and the voice 0 test keeps the message from repeating
        // for them.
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
    // voiceCount() is read before the push, so the number equals the voice's index. reindex must
    // follow the push, because it ignores a voice that is not found in its own slot.
    voices_.push_back(std::make_unique<Voice>(this, voiceCount()));
    reindex(*voices_.back());
    return voices_.back().get();
}

// Adds (+1) or takes back (-1) one voice's share of the index. Taking back needs the same key and
// state that were added, or the counts drift.
void VoiceList::countIn(int number, int16_t key, int32_t state, int delta) noexcept
{
    const bool keyed = key >= 0 && key < 128;
    if (keyed) {
        if (delta > 0)
            keyVoices_[static_cast<size_t>(key)].set(number);
        else
            keyVoices_[static_cast<size_t>(key)].reset(number);
    }
    if (state == Voice::kActive && keyed) {
        soundingPerKey_[static_cast<size_t>(key)] = static_cast<uint8_t>(soundingPerKey_[static_cast<size_t>(key)] + delta);
        soundingNotes_ += delta;
    }
    if (state == Voice::kStolen)
        stolenVoices_ += delta;
    // The same rule as isFree: a suspended voice is free whatever key it kept, an active one only
    // with key -1.
    if (state == Voice::kSuspended || (state == Voice::kActive && key == -1)) {
        if (delta > 0)
            freeVoices_.set(number);
        else
            freeVoices_.reset(number);
    }
}

void VoiceList::reindex(const Voice& voice) noexcept
{
    const int n = voice.voiceNumber;
    // Voice 0 never enters the index, so firstFreeVoice cannot hand out the shared modules.
    if (n < 1 || n >= VoiceBits::kCapacity || n >= voiceCount() || voices_[static_cast<size_t>(n)].get() != &voice)
        return;
    Indexed& as = indexedAs_[static_cast<size_t>(n)];
    // A key outside 0-127 other than -1 is counted as no key, and the voice as not free.
    const int16_t key = voice.voiceId >= 0 && voice.voiceId < 128 ? voice.voiceId : (voice.voiceId == -1 ? -1 : -2);
    if (as.key == key && as.state == voice.state)
        return;
    // The voice has already changed, so the old share is removed by the remembered key and state.
    // A free voice 3 given key 60 first loses its free bit, then is set and counted under key 60.
    if (as.state >= 0)
        countIn(n, as.key, as.state, -1);
    as = {key, voice.state};
    countIn(n, as.key, as.state, +1);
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
    // Works once only: after the first run there is more than voice 0.
    if (!clonedNoteSource_ || voiceCount() != 1)
        return;
    Voice& shared = *voices_[0];
    Voice* first = addVoice();
    std::vector<ug_base*> perVoice;
    // Collected first, because RemoveUG changes the list being walked.
    for (ug_base* m : shared.modules)
        if (m->flags & ugflag::kPolyphonic)
            perVoice.push_back(m);
    for (ug_base* m : perVoice) {
        shared.RemoveUG(m);
        first->AddUG(m);
        m->SetPPVoiceNumber(first->voiceNumber);
    }
    // With the defaults, 8 + 3 gives voices 1 to 11 beside voice 0. Voice 1 holds the originals,
    // so cloning starts at 2.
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
    // A voice given a new note before this event arrives is held again and must keep playing.
    if (voiceNumber > 0 && v && !v->isHeld())
        v->suspend();
}

void VoiceList::OnVoiceSuspended() noexcept
{
    if (hasWaitingNotes())
        requestPlayWaitingNotes();
}

} // namespace kx::engine
