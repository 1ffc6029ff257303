#include "engine/AudioMasterBase.h"

#include "engine/ug_container.h"

AudioMasterBase::AudioMasterBase() = default;

AudioMasterBase::~AudioMasterBase() = default;

EventProcessor* AudioMasterBase::activeAt(int index) const noexcept
{
    return index >= 0 && index < activeCount() ? entryModule(active_[static_cast<size_t>(index)]) : nullptr;
}

bool AudioMasterBase::isSuspendedAt(int index) const noexcept
{
    return index >= 0 && index < activeCount() && (active_[static_cast<size_t>(index)] & kSuspendedBit) != 0;
}

EventProcessor* AudioMasterBase::currentModule() const noexcept
{
    return current_ < active_.size() ? entryModule(active_[current_]) : nullptr;
}

bool AudioMasterBase::isListed(const EventProcessor* module) const noexcept
{
    const int index = module->listIndex;
    return index >= 0 && index < activeCount() && entryModule(active_[static_cast<size_t>(index)]) == module;
}

void AudioMasterBase::SuspendModule(EventProcessor* module)
{
    if (module && isListed(module)) {
        active_[static_cast<size_t>(module->listIndex)] |= kSuspendedBit;
        setAwake(static_cast<size_t>(module->listIndex), false);
    }
}

void AudioMasterBase::Wake(EventProcessor* module)
{
    if (module && module->sleeping)
        InsertBlockDev(module);
}

void AudioMasterBase::enterOrAppend(EventProcessor* module) noexcept
{
    if (isListed(module)) {
        active_[static_cast<size_t>(module->listIndex)] &= ~kSuspendedBit;
        setAwake(static_cast<size_t>(module->listIndex), true);
        return;
    }
    module->listIndex = activeCount();
    active_.push_back(reinterpret_cast<uintptr_t>(module));
    setAwake(active_.size() - 1, true);
}

void AudioMasterBase::enterOrInsertSorted(EventProcessor* module) noexcept
{
    if (isListed(module)) {
        active_[static_cast<size_t>(module->listIndex)] &= ~kSuspendedBit;
        setAwake(static_cast<size_t>(module->listIndex), true);
        return;
    }
    const auto at = std::upper_bound(active_.begin(), active_.end(), module->sortOrder,
                                     [](int order, uintptr_t e) { return order < entryModule(e)->sortOrder; });
    const size_t index = static_cast<size_t>(at - active_.begin());
    active_.insert(at, reinterpret_cast<uintptr_t>(module));
    renumberFrom(index);
    syncAwakeFrom(index);
    // The running module moved one place on.
    if (current_ != kNoModule && index <= current_)
        ++current_;
}

bool AudioMasterBase::passedInThisPiece(const EventProcessor* module) const noexcept
{
    return current_ != kNoModule && module->listIndex >= 0 && static_cast<size_t>(module->listIndex) < current_;
}

void AudioMasterBase::suspendAll() noexcept
{
    for (uintptr_t& e : active_)
        e |= kSuspendedBit;
    std::fill(awake_.begin(), awake_.end(), 0);
}

void AudioMasterBase::rebuildAwake()
{
    awake_.reserve((std::max(active_.capacity(), active_.size()) + 63) / 64 + 1);
    awake_.assign((active_.size() + 63) / 64, 0);
    syncAwakeFrom(0);
}

void AudioMasterBase::setAwake(size_t index, bool awake) noexcept
{
    const size_t word = index / 64;
    if (word >= awake_.size()) {
        if (!awake)
            return;
        awake_.resize(word + 1, 0);  // within the room rebuildAwake reserved
    }
    const uint64_t bit = uint64_t{1} << (index % 64);
    awake_[word] = awake ? awake_[word] | bit : awake_[word] & ~bit;
}

void AudioMasterBase::syncAwakeFrom(size_t index) noexcept
{
    for (size_t i = index; i < active_.size(); ++i)
        setAwake(i, (active_[i] & kSuspendedBit) == 0);
}

void AudioMasterBase::renumberFrom(size_t index) noexcept
{
    for (size_t i = index; i < active_.size(); ++i)
        entryModule(active_[i])->listIndex = static_cast<int>(i);
}

void AudioMasterBase::processModules(int blockPosition, int frames) noexcept
{
    // Most entries of a large graph are suspended: a run of 64 suspended entries is passed by
    // one look at its word of awake bits, another is passed by its own mark, and current_ is
    // written only for a module that runs. The module objects of a large graph do not stay in
    // cache from block to block: the next entry's first lines are fetched while one runs.
    for (size_t i = 0; i < active_.size(); ++i) {
        if (i % 64 == 0 && i / 64 < awake_.size() && awake_[i / 64] == 0) {
            i += 63;
            continue;
        }
        const uintptr_t entry = active_[i];
        if (entry & kSuspendedBit)
            continue;
        current_ = i;
        if (i + 1 < active_.size() && !(active_[i + 1] & kSuspendedBit)) {
            const char* next = reinterpret_cast<const char*>(entryModule(active_[i + 1]));
            for (int line = 0; line < 8; ++line)
                __builtin_prefetch(next + 64 * line);
        }
        entryModule(entry)->DoProcess(blockPosition, frames);
        i = current_;  // an entry inserted before the running module moved it on
    }
    current_ = kNoModule;
}
