#pragma once
// AudioMasterBase: what every audio master keeps, whichever graph it runs. KxAudioMaster
// runs the plug-in's graph; an oversampler runs the container it oversamples.
//
//   AudioMasterBase (IKxAudioMaster)
//     ├─ top container: the graph this master runs (owned)
//     ├─ active list: the modules in run order; the low bit of an entry marks it suspended
//     │   (and a bit per entry, set while it is not, is what the walk reads)
//     ├─ the module running now: an index into the list, none between modules
//     └─ ModuleCpuInfo: modules with debug records, and the CPU parents
//
// The masters differ in how a module enters the list and at which clock it restarts:
// KxAudioMaster sorts the list once at Open and appends a module that wakes later; an
// oversampler keeps its list in sort order and inserts. Each implements InsertBlockDev with
// the helpers below.
//
// Threads: the list is filled while the graph opens (building thread) and walked, suspended
// and woken on the audio thread. Each master reserves room at Open so that entering a module
// never allocates on the audio thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/EventProcessor.h"
#include "engine/IKxAudioMaster.h"
#include "engine/ModuleCpuInfo.h"

namespace kx::engine {

class ug_container;

class AudioMasterBase : public IKxAudioMaster {
public:
    AudioMasterBase(const AudioMasterBase&) = delete;
    AudioMasterBase& operator=(const AudioMasterBase&) = delete;

    ug_container* topContainer() const noexcept { return top_.get(); }
    ModuleCpuInfo& cpuInfo() noexcept { return cpuInfo_; }

    // Inspection (tests, debugging): the active list.
    int activeCount() const noexcept { return static_cast<int>(active_.size()); }
    EventProcessor* activeAt(int index) const noexcept;
    bool isSuspendedAt(int index) const noexcept;
    // Audio thread. The module running now; null between modules.
    EventProcessor* currentModule() const noexcept;

    // --- IKxAudioMaster ----------------------------------------------------------------------
    // Marks the module's entry suspended; a module not in the list is ignored.
    void SuspendModule(EventProcessor* module) override;
    // Enters a sleeping module (InsertBlockDev); an awake one is left alone.
    void Wake(EventProcessor* module) override;

    // Audio thread. Runs every entry not suspended, in list order, for one piece. The list is
    // read by index, so a module that enters behind the running one runs in the same piece.
    void processModules(int blockPosition, int frames) noexcept;

protected:
    static constexpr size_t kNoModule = SIZE_MAX;

    AudioMasterBase();
    ~AudioMasterBase();

    // True when the module's list index points at its own entry. Inline: every suspend and
    // wake asks.
    bool isListed(const EventProcessor* module) const noexcept
    {
        const auto index = static_cast<size_t>(module->listIndex);  // a negative index fails the bound
        return index < active_.size() && entryModule(active_[index]) == module;
    }
    // The module's entry loses its suspended mark, or the module is appended (its index is
    // its place). Appending needs the room reserved at Open.
    void enterOrAppend(EventProcessor* module) noexcept;
    // The module's entry loses its suspended mark, or the module is inserted after every
    // entry of the same or a lower sort order; later entries are renumbered.
    void enterOrInsertSorted(EventProcessor* module) noexcept;
    // True when the module's entry comes before the module running now: the walk has passed
    // it in this piece.
    bool passedInThisPiece(const EventProcessor* module) const noexcept;
    void suspendAll() noexcept;
    // Orders the list with `less` on module pointers (stable), then renumbers every module.
    template <class Less>
    void sortActive(Less less);
    void renumberFrom(size_t index) noexcept;
    // Building thread: the awake bits again from the list, with room for the list's
    // capacity; after the list was filled, sorted, cut or cleared.
    void rebuildAwake();

    static EventProcessor* entryModule(uintptr_t entry) noexcept
    {
        return reinterpret_cast<EventProcessor*>(entry & ~kSuspendedBit);
    }
    static constexpr uintptr_t kSuspendedBit = 1;

    std::unique_ptr<ug_container> top_;  // a derived master deletes it before its own members go
    std::vector<uintptr_t> active_;      // module pointer | kSuspendedBit
    size_t current_ = kNoModule;
    ModuleCpuInfo cpuInfo_;

private:
    // Bit i of awake_ is set while entry i is in the list and not suspended; the walk reads
    // these bits, and the summary of words passes 4096 suspended entries at a look. Inline:
    // a voice that is woken or suspended sets one per module.
    void setAwake(size_t index, bool awake) noexcept
    {
        const size_t word = index / 64;
        if (word >= awake_.size() || word / 64 >= awakeWords_.size()) {
            growAwake(index, awake);
            return;
        }
        const uint64_t bit = uint64_t{1} << (index % 64);
        uint64_t& bits = awake_[word];
        bits = awake ? bits | bit : bits & ~bit;
        const uint64_t wordBit = uint64_t{1} << (word % 64);
        uint64_t& summary = awakeWords_[word / 64];
        summary = bits ? summary | wordBit : summary & ~wordBit;
        ++awakeChanges_;
    }
    // The same for an entry beyond the words kept so far: they grow first. Out of line, so
    // that setAwake, run at every suspend and wake, stays small.
    [[gnu::noinline]] void growAwake(size_t index, bool awake) noexcept;
    // The awake bits of entries index .. end again from the list (after an insertion), within
    // the room that rebuildAwake reserved.
    void syncAwakeFrom(size_t index) noexcept;
    // The first awake entry at or after `from` (kNoModule when there is none), and the awake
    // bits of its word that lie beyond it (none for kNoModule).
    struct Awake {
        size_t index;
        uint64_t later;
    };
    Awake nextAwake(size_t from) const noexcept
    {
        // Mostly the entry is in the word of `from`; the search of the later words is out of
        // line.
        const size_t word = from / 64;
        if (word < awake_.size()) {
            const uint64_t bits = awake_[word] >> (from % 64) << (from % 64);
            if (bits)
                return {word * 64 + static_cast<size_t>(__builtin_ctzll(bits)), bits & (bits - 1)};
        }
        return nextAwakeWord(word + 1);
    }
    // The same from the first entry of word `word` on, through the summary of words.
    [[gnu::noinline]] Awake nextAwakeWord(size_t word) const noexcept;
    std::vector<uint64_t> awake_;
    std::vector<uint64_t> awakeWords_;  // bit w set while awake_[w] is not 0
    uint64_t awakeChanges_ = 0;  // counts writes to awake_, so the walk knows its next entry holds
};

template <class Less>
void AudioMasterBase::sortActive(Less less)
{
    std::stable_sort(active_.begin(), active_.end(),
                     [&less](uintptr_t a, uintptr_t b) { return less(entryModule(a), entryModule(b)); });
    renumberFrom(0);
    rebuildAwake();
}

} // namespace kx::engine
