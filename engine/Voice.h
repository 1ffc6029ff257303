#pragma once
// One voice of a container: the modules that play one note, with the bookkeeping that the
// voice allocator and the voice monitor read and write. Voice 0 of every container holds
// its shared modules. The voice list owns the voices and, through them, the modules.
//
// Threads: built, cloned and opened on the building thread; the done check, suspension
// and refresh run on the audio thread (noexcept, no allocation).
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/IUgContainer.h"

namespace kx::engine {

class IKxAudioMaster;
class VoiceList;
class ug_base;

// Module flag: kept running while its voice sleeps (the parameter watcher, an oversampler
// that carries a route to the patch automator).
namespace ugflag {
inline constexpr int32_t kVoiceSplitter = 0x8;         // its inputs are watched by the voice monitor
inline constexpr int32_t kLegacyNoteSource = 0x400;    // voice mutes of its container run in legacy mode
inline constexpr int32_t kNeverSuspend = 0x08000000;
} // namespace ugflag

// The map from each module to its clone (or copy) while a voice or container is cloned.
class CUGLookupList {
public:
    void insert(ug_base* module, ug_base* clone) { map_.emplace(module, clone); }
    bool contains(ug_base* module) const { return map_.count(module) != 0; }
    // The clone, or the module itself when it has none.
    ug_base* Lookup2(ug_base* module) const;
    // The clone; for a module without one, the module itself when it is shared and null
    // when it is polyphonic (its clone of this voice does not exist).
    ug_base* LookupPolyphonic(ug_base* module) const;
    const std::map<ug_base*, ug_base*>& entries() const { return map_; }

private:
    std::map<ug_base*, ug_base*> map_;
};

class Voice final : public IUgVoice {
public:
    static constexpr int64_t kHeld = INT64_MAX;  // release time while the note is held
    static constexpr int64_t kNever = INT64_MAX; // silent-since while the output streams

    enum State : int32_t { kSuspended = 0, kActive = 1, kStolen = 2 };

    Voice(VoiceList* list, int32_t number);
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Build thread. Appends the module and lets the list look at its flags.
    ug_base* AddUG(ug_base* module);
    void RemoveUG(ug_base* module);
    // Sets polyphonic modules' voice number first when asked, then opens each module.
    void Open(IKxAudioMaster* master, bool setVoiceNumbers);
    void Close();
    void SetPPVoiceNumber(int n);
    void IterateContainersDepthFirst(std::function<void(IUgContainer*)>& visit);
    void CloneFrom(Voice* source);
    void CloneUGsFrom(Voice* source, CUGLookupList& lookup);
    void CloneConnectorsFrom(Voice* source, CUGLookupList& lookup);
    void CopyFrom(IKxAudioMaster* master, IUgContainer* container, Voice* source, CUGLookupList& lookup);
    void Sort3();
    void PolyphonicSetup();
    void SetUpNoteMonitor(bool secondPass);
    ug_base* findIoMod() const;
    void SetUnusedPlugs2();
    // Appends the modules; a container first appends everything inside it, then itself.
    void ExportUgs(std::vector<ug_base*>& list) const;

    // Audio thread.
    // Wakes a suspended voice for one done check (voice id -1, active).
    void refresh() noexcept;
    // Resumes each module (a suspended voice given a note).
    void resumeModules() noexcept;
    // Suspends the voice and its modules unless already suspended.
    void suspend() noexcept;

    // IUgVoice (audio thread).
    int64_t outputSilenceTime() const noexcept override { return silentSince; }
    void setOutputSilenceTime(int64_t time) noexcept override { silentSince = time; }
    void setPeakLevel(float p) noexcept override { peak = p; }
    void DoneCheck(int64_t time) noexcept override;

    bool isHeld() const noexcept { return releaseTime == kHeld; }

    std::vector<ug_base*> modules;
    int64_t releaseTime = -1;
    int64_t startTime = 0;
    int16_t voiceId = -1;  // the key played, also the virtual voice id; -1 none
    int32_t state = kActive;
    int32_t voiceNumber = 0;
    float peak = 0.0f;
    int64_t silentSince = kNever;
    float activeValue = 0.0f;  // last Voice/Active sent; -5 marks an engine suspension
    bool open = false;
    IKxAudioMaster* audioMaster = nullptr;
    VoiceList* const list;
};

} // namespace kx::engine
