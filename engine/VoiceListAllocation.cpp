// Voice allocation of VoiceList: note queue, poly stealing, mono priorities, glide.
// Audio thread only; nothing here allocates (the note queue holds one entry per key).
//
// Departures from the allocator as first drawn, all at the edges: voice 0 (the shared
// modules) is never given a note, also not by the round robin or by a requested voice
// index; the empty recent-key ring (position -1) is never read; keys are range-checked
// before they index a 128-entry table; polyphony and reserve are clamped where they arrive.
// Three that keep notes: a note that finds no free voice takes a sounding one only when the
// voices fading out already are fewer than the notes waiting; a voice that was taken away
// starts afresh (Voice/Active 1) when it is given a note; a suspended voice is no key's
// voice for the per-key values.
#include "engine/VoiceList.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>

#include "engine/ug_base.h"
#include "foundation/HostControls.h"

namespace kx::engine {
using namespace foundation;

namespace {

constexpr int kKeys = 128;
constexpr uint8_t kEmptySlot = 0xFF;
constexpr int kRingSize = 16;

bool validKey(int key) noexcept { return key >= 0 && key < kKeys; }

} // namespace

// ---------------------------------------------------------------------------------------
// Small parts

void HostVoiceControl::ConnectPin(UPlug* plug)
{
    if (!plug)
        return;
    plug->flags |= plugflag::kPerVoice;
    plugs.push_back(plug);
}

void KXNoteStack::push(int64_t time, int key, int voiceIndex) noexcept
{
    if (!validKey(key) || queued_[static_cast<size_t>(key)])
        return;
    queued_[static_cast<size_t>(key)] = true;
    entries_.push_back({key, voiceIndex, time});  // at most kKeys entries: within the reserve
}

void KXNoteStack::popFront() noexcept
{
    if (entries_.empty())
        return;
    queued_[static_cast<size_t>(entries_.front().key)] = false;
    entries_.erase(entries_.begin());
}

bool KXNoteStack::remove(int key) noexcept
{
    if (!isQueued(key))
        return false;
    queued_[static_cast<size_t>(key)] = false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->key == key) {
            entries_.erase(it);
            break;
        }
    return true;
}

VoiceAllocationMode::VoiceAllocationMode(int32_t word) noexcept
{
    if (word & kExplicitForm) {
        mono = (word & kMono) != 0;
        retrigger = (word & kRetrigger) != 0;
    } else {
        mono = (word & 7) == 4 || (word & 7) == 5;
        retrigger = (word & 3) == 1;
    }
    steal = word & 7;
    priority = (word >> 8) & 3;
    glideEveryNote = (word & kGlideEveryNote) != 0;
    glideConstantTime = (word & kGlideConstantTime) != 0;
}

// ---------------------------------------------------------------------------------------
// Sending values to a voice

void VoiceList::transmitVoiceValue(int hostControl, int64_t time, const Voice& voice, const void* value) noexcept
{
    const HostVoiceControl& broadcaster =
        hostControl == HC_VOICE_ACTIVE ? activeBroadcaster_ : virtualVoiceIdBroadcaster_;
    for (UPlug* plug : broadcaster.plugs) {
        int64_t t = timeForPlug(plug, time);
        // The secondary setter's outputs run one block late.
        if ((plug->flags & plugflag::kSetter) && plug->owner->audioMaster)
            t += plug->owner->audioMaster->BlockSize();
        plug->TransmitPolyphonic(t, voice.voiceNumber, 4, value);
    }
}

void VoiceList::sendActive(int64_t time, Voice& voice, float value) noexcept
{
    const bool changed = voice.activeValue != value;
    voice.activeValue = value;
    if (changed)
        transmitVoiceValue(HC_VOICE_ACTIVE, time, voice, &value);
}

void VoiceList::SetVoiceParameters(int64_t time, Voice* voice, float activeValue, int key) noexcept
{
    if (!voice)
        return;
    if (activeValue > -10.0f)
        sendActive(time, *voice, activeValue);
    if (key >= 0) {
        const int32_t id = key;
        transmitVoiceValue(HC_VOICE_VIRTUAL_VOICE_ID, time, *voice, &id);
    }
}

// ---------------------------------------------------------------------------------------
// Note-on

void VoiceList::VoiceAllocationNoteOn(int64_t time, int key, int voiceIndex) noexcept
{
    if (!validKey(key))
        return;
    noteQueue_.push(time, key, voiceIndex);
    PlayWaitingNotes(time);
}

void VoiceList::pushRecentKey(int key) noexcept
{
    recentPosition_ = (recentPosition_ + 1) % kRingSize;
    if (recentPosition_ < 0)
        recentPosition_ += kRingSize;
    recentKeys_[static_cast<size_t>(recentPosition_)] = static_cast<uint8_t>(key);
}

void VoiceList::PlayWaitingNotes(int64_t time) noexcept
{
    while (!noteQueue_.empty()) {
        const KXNoteStack::Entry entry = noteQueue_.front();
        const int k = entry.key;
        if (!heldKeys_[static_cast<size_t>(k)]) {
            heldKeys_[static_cast<size_t>(k)] = true;
            ++heldCount_;
        }
        const VoiceAllocationMode mode(modeInForce());
        const bool retrigger = !(mode.mono && !mode.retrigger && lastMonoKey_ != -1);
        lastMonoKey_ = k;
        pushRecentKey(k);

        if (mode.mono && (mode.priority == 1 || mode.priority == 2)) {
            bool outranked = false;
            for (int other = 0; other < kKeys && !outranked; ++other)
                outranked = heldKeys_[static_cast<size_t>(other)] && (mode.priority == 1 ? other < k : other > k);
            if (outranked) {
                noteQueue_.popFront();
                return;
            }
        }

        Voice* voice = nullptr;
        const int last = voiceCount() - 1;
        if (entry.voiceIndex < 0)
            voice = allocateVoice(time, k, mode);
        else if (last >= 1)
            voice = voices_[static_cast<size_t>(std::clamp(entry.voiceIndex, 1, last))].get();
        if (!voice)
            return;
        noteQueue_.popFront();
        DoNoteOn(time, voice, k, retrigger, heldCount_ >= 2);
    }
}

void VoiceList::stealVoice(int64_t time, Voice& victim, bool haveFreeVoice) noexcept
{
    victim.releaseTime = victim.startTime == time ? time + 1 : time;
    victim.state = Voice::kStolen;
    reindex(victim);
    sendActive(victim.releaseTime, victim,
               haveFreeVoice ? voiceactive::kTakenAway : voiceactive::kTakenAwayNoFreeVoice);
}

Voice* VoiceList::firstFreeVoice() const noexcept
{
    if (indexed()) {
        const int n = freeVoices_.first();
        return n > 0 ? voices_[static_cast<size_t>(n)].get() : nullptr;
    }
    for (int i = 1; i < voiceCount(); ++i)
        if (isFree(*voices_[static_cast<size_t>(i)]))
            return voices_[static_cast<size_t>(i)].get();
    return nullptr;
}

template <class Visit>
void VoiceList::forEachVoiceOfKey(int key, Visit visit) const noexcept
{
    if (indexed() && validKey(key)) {
        // A copy: a visit may change what the index holds.
        const VoiceBits voices = keyVoices_[static_cast<size_t>(key)];
        voices.forEach([&](int n) {
            Voice& v = *voices_[static_cast<size_t>(n)];
            if (v.voiceId == key)
                visit(v);
        });
        return;
    }
    for (int i = 1; i < voiceCount(); ++i)
        if (voices_[static_cast<size_t>(i)]->voiceId == key)
            visit(*voices_[static_cast<size_t>(i)]);
}

void VoiceList::countSounding(std::array<uint8_t, kKeys>& perKey, int& total, int& stolen) const noexcept
{
    if (indexed()) {
        perKey = soundingPerKey_;
        total = soundingNotes_;
        stolen = stolenVoices_;
        return;
    }
    perKey.fill(0);
    total = 0;
    stolen = 0;
    for (int i = 1; i < voiceCount(); ++i) {
        const Voice& v = *voices_[static_cast<size_t>(i)];
        stolen += v.state == Voice::kStolen ? 1 : 0;
        if (v.state == Voice::kActive && validKey(v.voiceId)) {
            ++perKey[static_cast<size_t>(v.voiceId)];
            ++total;
        }
    }
}

Voice* VoiceList::allocateVoice(int64_t time, int key, const VoiceAllocationMode& mode) noexcept
{
    const int n = voiceCount();
    Voice* result = nullptr;
    if (mode.mono) {
        result = n > 1 ? voices_[1].get() : nullptr;
    } else if (n > 1) {
        // The free voice, the voices sounding this key already and the counts of sounding
        // notes come from the index: a note looks at its key's voices, not at every voice.
        if (++roundRobin_ >= n || roundRobin_ < 1)
            roundRobin_ = 1;
        Voice* freeVoice = voices_[static_cast<size_t>(roundRobin_)].get();
        if (!isFree(*freeVoice))
            freeVoice = firstFreeVoice();
        Voice* keyVoice = nullptr;  // soft steal: the key's own voice plays it again
        Voice* target = nullptr;    // hard steal: the key's voice is taken away
        forEachVoiceOfKey(key, [&](Voice& v) {
            if (v.state != Voice::kActive)
                return;
            switch (mode.steal) {
            case 0:
                keyVoice = &v;
                break;
            case 1:
                target = &v;
                break;
            case 2:
                if (v.isHeld())
                    v.releaseTime = time;
                sendActive(time, v, voiceactive::kReleasedByAllocator);
                break;
            default:
                break;
            }
        });
        if (keyVoice)
            freeVoice = keyVoice;
        std::array<uint8_t, kKeys> perKey;
        int total = 0;
        int fading = 0;  // voices taken away, not yet suspended
        countSounding(perKey, total, fading);
        // The new note counts on its free voice, unless that voice is counted already.
        if (freeVoice && !(freeVoice->state == Voice::kActive && validKey(freeVoice->voiceId))) {
            ++perKey[static_cast<size_t>(key)];
            ++total;
        }

        const float sampleRate = allocatorSampleRate();
        if (mode.steal == 3 && perKey[static_cast<size_t>(key)] >= 3) {
            // Limited overlap: the quietest old copy of the key fades.
            const int64_t oldBefore = time - static_cast<int64_t>(0.2 * sampleRate);
            Voice* quietest = nullptr;
            forEachVoiceOfKey(key, [&](Voice& v) {
                if (v.state == Voice::kActive && v.activeValue == voiceactive::kPlaying && v.startTime < oldBefore &&
                    (!quietest || v.peak < quietest->peak))
                    quietest = &v;
            });
            if (quietest)
                sendActive(time, *quietest, voiceactive::kReleasedByAllocator);
        }

        if (target) {
            stealVoice(time, *target, freeVoice != nullptr);
            result = freeVoice;
        } else if (total <= static_cast<int16_t>(polyphony_) && freeVoice) {
            result = freeVoice;
        } else if (!freeVoice && mode.steal != 3 && fading >= static_cast<int>(noteQueue_.size())) {
            // No voice is free, but the voices fading out already will do for the notes
            // waiting: the note waits for them. Taking another one at every pass while they
            // fade would take sounding notes the polyphony leaves alone.
        } else {
            // Victim: the best-scoring released voice, else the best held one that started
            // before this note. Old and quiet voices score high; keys with several voices
            // score higher.
            Voice* released = nullptr;
            Voice* held = nullptr;
            double releasedScore = -100.0;
            double heldScore = -100.0;
            for (int i = 1; i < n; ++i) {
                Voice& v = *voices_[static_cast<size_t>(i)];
                if (&v == freeVoice || v.state != Voice::kActive || !validKey(v.voiceId))
                    continue;
                const double age = static_cast<double>(time - v.startTime) / sampleRate;
                const double youth = 1.0 - 5.0 * age;
                const double loudness = std::min(static_cast<double>(v.peak), 1.0);
                const double score =
                    (1.0 + 0.2 * (perKey[static_cast<size_t>(v.voiceId)] - 1)) * (1.0 - std::max(youth, loudness));
                if (!v.isHeld()) {
                    if (score > releasedScore) {
                        releasedScore = score;
                        released = &v;
                    }
                } else if (v.startTime < time && score > heldScore) {
                    heldScore = score;
                    held = &v;
                }
            }
            Voice* victim = released ? released : held;
            if (victim) {
                if (mode.steal == 3 && !freeVoice) {
                    result = victim;  // limited overlap: handed over without a fade
                } else {
                    stealVoice(time, *victim, freeVoice != nullptr);
                    result = freeVoice;
                }
            }
        }
    }
    if (result) {
        result->peak = 1.0f;
        result->silentSince = Voice::kNever;
    }
    return result;
}

void VoiceList::DoNoteOn(int64_t time, Voice* voice, int key, bool retrigger, bool legato) noexcept
{
    if (!voice || !validKey(key))
        return;
    // A voice taken away (Voice/Active 0 or -1, its output muted) starts afresh too: it goes
    // on muted otherwise, and in mono play, held by its new note, it never gets suspended.
    const bool fresh = voice->state != Voice::kActive || voice->voiceId == -1 || voice->activeValue <= 0.0f;
    const bool wasSuspended = voice->state == Voice::kSuspended;
    voice->voiceId = static_cast<int16_t>(key);
    voice->startTime = time;
    voice->releaseTime = Voice::kHeld;
    if (wasSuspended)
        voice->resumeModules();
    voice->state = Voice::kActive;
    reindex(*voice);

    const float pitch = initializeVoiceParameters(time, *voice, retrigger);
    SetVoiceParameters(time, voice, fresh ? voiceactive::kPlaying : voice->activeValue, key);

    // Portamento 0-10 maps to 1 ms - 10 s, in samples (worked out only for a note that may glide).
    const VoiceAllocationMode mode(modeInForce());
    const bool mayGlide = (legato || mode.glideEveryNote) && glidePosition_ >= -999.0f && portamento > 0.0f;
    const double glideSamples = mayGlide ? std::pow(10.0, portamento * 0.4 - 3.0) * allocatorSampleRate() : 0.0;
    const bool glides = mayGlide && glideSamples > 1.0;
    if (glides) {
        glidePosition_ += static_cast<float>(static_cast<double>(time - lastNoteOnTime_) * glideRate_);
        glidePosition_ = glideRate_ > 0.0f ? std::min(glidePosition_, glideTarget_) : std::max(glidePosition_, glideTarget_);
        if (mode.glideConstantTime)
            glideRate_ = static_cast<float>((pitch - glidePosition_) / glideSamples);
        else
            glideRate_ = static_cast<float>((pitch > glidePosition_ ? 1.0 : -1.0) / glideSamples);
    } else {
        glideRate_ = 0.0f;
        glidePosition_ = pitch;
    }
    sendGlideStartPitch(time, key, glidePosition_ * 0.1f);
    glideTarget_ = pitch;
    lastNoteOnTime_ = time;
}

// ---------------------------------------------------------------------------------------
// Note-off

int VoiceList::monoReturnKey(int releasedKey, int priority) noexcept
{
    int walkedTo = -1;
    if (recentPosition_ >= 0 && recentKeys_[static_cast<size_t>(recentPosition_)] == releasedKey) {
        // Walk back to the newest key still held, erasing on the way; at most one lap, as
        // each step erases the slot it reads.
        for (int step = 0; step < kRingSize; ++step) {
            recentPosition_ = recentPosition_ == 0 ? kRingSize - 1 : recentPosition_ - 1;
            const uint8_t entry = recentKeys_[static_cast<size_t>(recentPosition_)];
            recentKeys_[static_cast<size_t>(recentPosition_)] = kEmptySlot;
            if (entry == kEmptySlot)
                break;
            if (validKey(entry) && heldKeys_[entry]) {
                --recentPosition_;  // may reach -1: the next push lands on slot 0
                walkedTo = entry;
                break;
            }
        }
    }
    switch (priority) {
    case 1:
        for (int k = 0; k < kKeys; ++k)
            if (heldKeys_[static_cast<size_t>(k)])
                return k > releasedKey ? k : -1;
        return -1;
    case 2:
        for (int k = kKeys - 1; k >= 0; --k)
            if (heldKeys_[static_cast<size_t>(k)])
                return k < releasedKey ? k : -1;
        return -1;
    case 3:
        return walkedTo;
    default:
        return -1;
    }
}

void VoiceList::VoiceAllocationNoteOff(int64_t time, int key) noexcept
{
    if (!validKey(key))
        return;
    noteQueue_.remove(key);  // a note that never found a voice is cancelled
    if (heldKeys_[static_cast<size_t>(key)]) {
        heldKeys_[static_cast<size_t>(key)] = false;
        --heldCount_;
    }
    if (lastMonoKey_ == key)
        lastMonoKey_ = -1;

    const VoiceAllocationMode mode(modeInForce());
    if (!mode.mono) {
        NoteOff(time, key);
        return;
    }
    const int returnKey = monoReturnKey(key, mode.priority);
    Voice* voice = nullptr;
    if (returnKey >= 0) {
        pushRecentKey(returnKey);
        lastMonoKey_ = returnKey;
        voice = allocateVoice(time, returnKey, mode);
    }
    if (!voice) {
        NoteOff(time, key);
        return;
    }
    voice->activeValue = voiceactive::kPlaying;  // legato: the voice goes on without a new value
    DoNoteOn(time, voice, returnKey, mode.retrigger, true);
}

void VoiceList::NoteOff(int64_t time, int key) noexcept
{
    if (key >= 0) {
        forEachVoiceOfKey(key, [time](Voice& v) {
            if (v.state == Voice::kActive && v.isHeld())
                v.releaseTime = time;
        });
        return;
    }
    for (int i = 1; i < voiceCount(); ++i) {
        Voice& v = *voices_[static_cast<size_t>(i)];
        sendActive(time, v, voiceactive::kTakenAway);
        v.releaseTime = time;
    }
}

void VoiceList::killVoice(int64_t time, int key) noexcept
{
    if (!validKey(key))
        return;
    std::bitset<kMaxPolyphony + kMaxReserve + 1> killed;
    const int n = std::min(voiceCount(), static_cast<int>(killed.size()));
    forEachVoiceOfKey(key, [&](Voice& v) {
        if (v.state != Voice::kActive || v.voiceNumber >= n)
            return;
        v.state = Voice::kStolen;
        reindex(v);
        v.releaseTime = time;
        sendActive(time, v, voiceactive::kTakenAway);
        killed.set(static_cast<size_t>(v.voiceNumber));
    });
    VoiceAllocationNoteOff(time, key);
    for (int i = 1; i < n; ++i)
        if (killed.test(static_cast<size_t>(i)))
            voices_[static_cast<size_t>(i)]->releaseTime = time;
}

// ---------------------------------------------------------------------------------------
// Queries and settings

Voice* VoiceList::GetVoice(int key) const noexcept
{
    Voice* held = nullptr;
    Voice* best = nullptr;
    forEachVoiceOfKey(key, [&](Voice& voice) {
        Voice* v = &voice;
        // A suspended voice plays no key: a value sent to it would wait in its modules and
        // reach the next note it is given, which a waiting note can get at an earlier time
        // of the same block (the old key's note-off then closed the new note's gate).
        if (held || v->state == Voice::kSuspended)
            return;
        if (v->isHeld()) {
            held = v;
            return;
        }
        if (!best) {
            best = v;
            return;
        }
        const bool active = v->state == Voice::kActive;
        const bool bestActive = best->state == Voice::kActive;
        if (active && !bestActive)
            best = v;
        else if (active == bestActive && v->releaseTime > 0 && v->releaseTime > best->releaseTime)
            best = v;
    });
    return held ? held : best;
}

void VoiceList::setVoiceCount(int n) noexcept
{
    n = std::clamp(n, 1, kMaxPolyphony);
    if (n < polyphony_ && isContainerOpen()) {
        const int64_t time = nextBlockStartTime();
        for (int i = 1; i < voiceCount(); ++i) {
            Voice& v = *voices_[static_cast<size_t>(i)];
            sendActive(time, v, voiceactive::kTakenAway);
            v.releaseTime = time;
        }
    }
    polyphony_ = n;
}

void VoiceList::setVoiceReserveCount(int n) noexcept { reserve_ = std::clamp(n, 0, kMaxReserve); }

void VoiceList::OnVoiceControlChanged(int hostControl, const void* data, int size) noexcept
{
    if (!data || size < 4)
        return;
    if (hostControl == HC_PORTAMENTO)
        std::memcpy(&portamento, data, sizeof portamento);
    else if (hostControl == HC_VOICE_ALLOCATION_MODE)
        std::memcpy(&modeWord, data, sizeof modeWord);
}

void VoiceList::ConnectVoiceHostControl(int hostControl, UPlug* plug)
{
    if (hostControl == HC_VOICE_VIRTUAL_VOICE_ID)
        virtualVoiceIdBroadcaster_.ConnectPin(plug);
    else if (hostControl == HC_VOICE_ACTIVE)
        activeBroadcaster_.ConnectPin(plug);
}

} // namespace kx::engine
