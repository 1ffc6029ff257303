#pragma once
// A container's voices and its voice allocator.
//
//   VoiceList ──owns──> Voice 0 (shared modules), Voice 1..n (one note each) ──own──> modules
//       │
//       ├─ note queue: note-ons waiting for a voice (one entry per key at most)
//       ├─ held keys, recent-key ring, last mono key: the keyboard as the allocator sees it
//       ├─ mode word / override, portamento, glide state
//       └─ broadcasters: the parameter-setter plugs that carry Voice/Active and
//          Voice/VirtualVoiceId to the modules of one voice
//
// The patch manager turns gates into VoiceAllocationNoteOn / NoteOff; the allocator picks
// or steals a voice, starts it (DoNoteOn), and sends the voice its values. A note that
// finds no voice waits in the queue until a voice is suspended or the next note-on.
//
// The allocation works on the voice records alone; everything it tells the rest of the
// engine goes through the virtual hooks at the end, which ug_container implements (and a
// scripted test records).
//
// Threads: the allocator runs on the audio thread only (noexcept, no allocation: the queue
// has room for one entry per key). Building, cloning and opening run on the building
// thread.
//
// Files: VoiceList.cpp keeps the voices (cloning, opening, suspension);
// VoiceListAllocation.cpp allocates them to notes.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Voice.h"

namespace kx::engine {

class IKxAudioMaster;
class UPlug;
class ug_base;

// The plugs wired to one voice host control (Voice/Active or Voice/VirtualVoiceId).
class HostVoiceControl {
public:
    // Marks the plug per-voice and keeps it. Build thread.
    void ConnectPin(UPlug* plug);
    std::vector<UPlug*> plugs;
};

// Note-ons waiting for a voice, in arrival order; one entry per key.
class KXNoteStack {
public:
    struct Entry {
        int32_t key;
        int32_t voiceIndex;  // -1: any voice
        int64_t time;
    };
    KXNoteStack() { entries_.reserve(kKeys); }
    // Ignores a key that is queued already, or outside 0-127.
    void push(int64_t time, int key, int voiceIndex) noexcept;
    bool empty() const noexcept { return entries_.empty(); }
    const Entry& front() const noexcept { return entries_.front(); }
    void popFront() noexcept;
    bool isQueued(int key) const noexcept { return key >= 0 && key < kKeys && queued_[static_cast<size_t>(key)]; }
    // Removes the key's entry; false when it had none.
    bool remove(int key) noexcept;
    size_t size() const noexcept { return entries_.size(); }

    static constexpr int kKeys = 128;

private:
    std::vector<Entry> entries_;
    std::array<bool, kKeys> queued_{};
};

// A set of voice numbers below 192, walked in ascending order.
class VoiceBits {
public:
    static constexpr int kCapacity = 192;
    void set(int n) noexcept { words_[static_cast<size_t>(n >> 6)] |= bit(n); }
    void reset(int n) noexcept { words_[static_cast<size_t>(n >> 6)] &= ~bit(n); }
    // The lowest number in the set; -1 when it is empty.
    int first() const noexcept
    {
        for (size_t w = 0; w < words_.size(); ++w)
            if (words_[w])
                return static_cast<int>(w * 64) + __builtin_ctzll(words_[w]);
        return -1;
    }
    template <class Visit>
    void forEach(Visit visit) const noexcept
    {
        for (size_t w = 0; w < words_.size(); ++w)
            for (uint64_t bits = words_[w]; bits; bits &= bits - 1)
                visit(static_cast<int>(w * 64) + __builtin_ctzll(bits));
    }

private:
    static uint64_t bit(int n) noexcept { return uint64_t{1} << (n & 63); }
    std::array<uint64_t, kCapacity / 64> words_{};
};

// The mode in force, decoded.
struct VoiceAllocationMode {
    explicit VoiceAllocationMode(int32_t word) noexcept;
    bool mono;
    bool retrigger;
    int32_t steal;     // 0 soft, 1 hard, 2 overlap, 3 limited overlap, else none
    int32_t priority;  // mono note priority: 0 off, 1 low, 2 high, 3 last
    bool glideEveryNote;
    bool glideConstantTime;

    static constexpr int32_t kExplicitForm = 0x800 | 0x1000 | 0x2000;
    static constexpr int32_t kMono = 0x1000;
    static constexpr int32_t kRetrigger = 0x2000;
    static constexpr int32_t kGlideEveryNote = 0x10000;
    static constexpr int32_t kGlideConstantTime = 0x40000;
    static constexpr int32_t kNoVoiceRefresh = 0x80000;  // mode word only
};

// Voice/Active values.
namespace voiceactive {
inline constexpr float kPlaying = 1.0f;
inline constexpr float kReleasedByAllocator = 0.5f;
inline constexpr float kTakenAway = 0.0f;
inline constexpr float kTakenAwayNoFreeVoice = -1.0f;
inline constexpr float kSuspendedByEngine = -5.0f;
} // namespace voiceactive

class VoiceList {
public:
    static constexpr int kMaxPolyphony = 128;
    static constexpr int kMaxReserve = 32;

    VoiceList();
    virtual ~VoiceList();
    VoiceList(const VoiceList&) = delete;
    VoiceList& operator=(const VoiceList&) = delete;

    // --- Module store (build thread) ------------------------------------------------------
    // Appends to the last voice.
    void AddUG(ug_base* module);
    Voice* addVoice();
    void OpenAll(IKxAudioMaster* master, bool setVoiceNumbers);
    void CloseAll();
    void SortAll3();
    void CloneVoices();
    void ReRouteContainers();
    void ExportUgs(std::vector<ug_base*>& list) const;
    // Audio thread: queues a program change on the modules of `container` in every open voice.
    void SendProgChange(IUgContainer* container, int program) noexcept;
    int voiceCount() const noexcept { return static_cast<int>(voices_.size()); }
    Voice* voice(int index) const noexcept
    {
        return index >= 0 && index < voiceCount() ? voices_[static_cast<size_t>(index)].get() : nullptr;
    }

    // --- Voices on the audio thread ------------------------------------------------------
    // Event 1: suspends a released voice above voice 0.
    void suspendVoice(int64_t time, int voiceNumber) noexcept;
    // After a suspension: waiting notes get their chance (through requestPlayWaitingNotes).
    void OnVoiceSuspended() noexcept;

    // --- Allocation (audio thread) ----------------------------------------------------------
    void VoiceAllocationNoteOn(int64_t time, int key, int voiceIndex) noexcept;
    void VoiceAllocationNoteOff(int64_t time, int key) noexcept;
    void PlayWaitingNotes(int64_t time) noexcept;
    Voice* allocateVoice(int64_t time, int key, const VoiceAllocationMode& mode) noexcept;
    void DoNoteOn(int64_t time, Voice* voice, int key, bool retrigger, bool legato) noexcept;
    // key >= 0: releases the key's held voices; negative: releases every voice.
    void NoteOff(int64_t time, int key) noexcept;
    // All sound off for a key.
    void killVoice(int64_t time, int key) noexcept;
    void SetVoiceParameters(int64_t time, Voice* voice, float activeValue, int key) noexcept;
    // The voice that takes the key's per-key values: the held one, else the best released or
    // fading one; never a suspended voice. Null when none.
    Voice* GetVoice(int key) const noexcept;
    // Clamped to 1-128; a drop below the current polyphony in an open container releases
    // every voice at the next block.
    void setVoiceCount(int n) noexcept;
    // Clamped to 0-32.
    void setVoiceReserveCount(int n) noexcept;
    // Host control 40 (Portamento, float) and 14 (VoiceAllocationMode, int32); others and
    // values shorter than 4 bytes are ignored.
    void OnVoiceControlChanged(int hostControl, const void* data, int size) noexcept;
    // Build thread: host control 11 or 12 gets the plug; others are ignored.
    void ConnectVoiceHostControl(int hostControl, UPlug* plug);

    int32_t modeInForce() const noexcept { return modeOverride != -1 ? modeOverride : modeWord; }
    bool hasWaitingNotes() const noexcept { return !noteQueue_.empty(); }
    bool isKeyHeld(int key) const noexcept { return key >= 0 && key < 128 && heldKeys_[static_cast<size_t>(key)]; }
    int heldKeyCount() const noexcept { return heldCount_; }
    int polyphony() const noexcept { return polyphony_; }
    int reserve() const noexcept { return reserve_; }
    int lastMonoKey() const noexcept { return lastMonoKey_; }
    float glidePosition() const noexcept { return glidePosition_; }
    float glideRate() const noexcept { return glideRate_; }
    const KXNoteStack& noteQueue() const noexcept { return noteQueue_; }

    // --- Container flags -----------------------------------------------------------------
    bool isPolyphonic() const noexcept { return polyphonic_; }
    void SetContainerPolyphonic() noexcept { polyphonic_ = true; }
    bool hasClonedNoteSource() const noexcept { return clonedNoteSource_; }
    bool legacyVoiceMute() const noexcept { return legacyVoiceMute_; }

    int32_t modeWord = -1;
    int32_t modeOverride = -1;
    float portamento = 0.0f;
    bool holdPedalDown = false;

protected:
    // --- Hooks: what the allocation and the voices ask of the container --------------------
    // Called by Voice::AddUG after the module is appended.
    virtual void onModuleAdded(Voice& voice, ug_base* module);
    // The nearest enclosing voice list, for the cloned-note-source check; null at the top.
    virtual VoiceList* parentVoiceList() const { return nullptr; }
    // True when the container is oversampled by an oversampler that is itself per-voice:
    // the whole container then belongs to an outer voice.
    virtual bool insidePolyphonicOversampler() const { return false; }
    virtual float allocatorSampleRate() const noexcept { return 44100.0f; }
    virtual int64_t nextBlockStartTime() const noexcept { return 0; }
    virtual bool isContainerOpen() const noexcept { return false; }
    // Sends 4 bytes for a voice host control (11 or 12) to the modules of one voice.
    virtual void transmitVoiceValue(int hostControl, int64_t time, const Voice& voice, const void* value) noexcept;
    // The patch manager's per-voice values for a starting note; returns its pitch.
    virtual float initializeVoiceParameters(int64_t /*time*/, Voice& /*voice*/, bool /*retrigger*/) noexcept { return 0.0f; }
    // The key's Voice/GlideStartPitch (value already scaled by 0.1).
    virtual void sendGlideStartPitch(int64_t /*time*/, int /*key*/, float /*value*/) noexcept {}
    // Notes are waiting and a voice was suspended: have PlayWaitingNotes called later.
    virtual void requestPlayWaitingNotes() noexcept {}
    // The time, on `plug`'s module's clock, of `time` on this container's clock.
    virtual int64_t timeForPlug(const UPlug* /*plug*/, int64_t time) const noexcept { return time; }

    // Audio thread (and build thread for a new voice). Every change of a voice's state or key
    // passes here, so that the index below stays true to the voices.
    void reindex(const Voice& voice) noexcept;

    void setClonedNoteSource() noexcept { clonedNoteSource_ = true; }
    void setLegacyVoiceMute() noexcept { legacyVoiceMute_ = true; }
    void deleteAllModules();

    std::vector<std::unique_ptr<Voice>> voices_;
    HostVoiceControl activeBroadcaster_;
    HostVoiceControl virtualVoiceIdBroadcaster_;

private:
    friend class Voice;

    void sendActive(int64_t time, Voice& voice, float value) noexcept;
    void stealVoice(int64_t time, Voice& victim, bool haveFreeVoice) noexcept;
    void pushRecentKey(int key) noexcept;
    // Mono note-off: the key to go back to, or -1.
    int monoReturnKey(int releasedKey, int priority) noexcept;
    // True while every voice has its place in the index (fewer than 192 voices).
    bool indexed() const noexcept { return voiceCount() <= VoiceBits::kCapacity; }
    static bool isFree(const Voice& v) noexcept
    {
        return v.state == Voice::kSuspended || (v.state == Voice::kActive && v.voiceId == -1);
    }
    void countIn(int number, int16_t key, int32_t state, int delta) noexcept;
    // The lowest free voice from voice 1; null when none is free.
    Voice* firstFreeVoice() const noexcept;
    // Each voice from voice 1 whose voice id is `key`, in voice order.
    template <class Visit>
    void forEachVoiceOfKey(int key, Visit visit) const noexcept;
    // Sounding notes (active voices with a key) per key and in all; voices taken away.
    void countSounding(std::array<uint8_t, 128>& perKey, int& total, int& stolen) const noexcept;

    bool polyphonic_ = false;
    bool clonedNoteSource_ = false;
    bool legacyVoiceMute_ = false;

    int32_t polyphony_ = 8;
    int32_t reserve_ = 3;
    int32_t lastMonoKey_ = -1;
    std::array<bool, 128> heldKeys_{};
    int32_t heldCount_ = 0;
    KXNoteStack noteQueue_;
    std::array<uint8_t, 16> recentKeys_;
    int32_t recentPosition_ = -1;  // newest entry; -1 while the ring is empty
    int32_t roundRobin_ = 0;
    float glidePosition_ = -1000.0f;  // -1000: no note yet
    float glideRate_ = 0.0f;          // pitch per sample
    float glideTarget_ = 0.0f;
    int64_t lastNoteOnTime_ = 0;

    // The index of voices 1 and up: which are free, which play each key, how many notes
    // sound per key and in all, how many voices fade out after being taken away. A note
    // looks at the voices of its key and at these counts, not at every voice.
    struct Indexed {
        int16_t key = -1;     // the voice id the voice is counted under
        int32_t state = -1;   // the state it is counted in; -1 not counted
    };
    std::array<Indexed, VoiceBits::kCapacity> indexedAs_{};
    std::array<VoiceBits, 128> keyVoices_{};
    VoiceBits freeVoices_;
    std::array<uint8_t, 128> soundingPerKey_{};
    int32_t soundingNotes_ = 0;
    int32_t stolenVoices_ = 0;
};

} // namespace kx::engine
