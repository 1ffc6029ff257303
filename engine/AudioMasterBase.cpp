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
    if (module && isListed(module))
        active_[static_cast<size_t>(module->listIndex)] |= kSuspendedBit;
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
        return;
    }
    module->listIndex = activeCount();
    active_.push_back(reinterpret_cast<uintptr_t>(module));
}

void AudioMasterBase::enterOrInsertSorted(EventProcessor* module) noexcept
{
    if (isListed(module)) {
        active_[static_cast<size_t>(module->listIndex)] &= ~kSuspendedBit;
        return;
    }
    const auto at = std::upper_bound(active_.begin(), active_.end(), module->sortOrder,
                                     [](int order, uintptr_t e) { return order < entryModule(e)->sortOrder; });
    const size_t index = static_cast<size_t>(at - active_.begin());
    active_.insert(at, reinterpret_cast<uintptr_t>(module));
    renumberFrom(index);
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
}

void AudioMasterBase::renumberFrom(size_t index) noexcept
{
    for (size_t i = index; i < active_.size(); ++i)
        entryModule(active_[i])->listIndex = static_cast<int>(i);
}

void AudioMasterBase::processModules(int blockPosition, int frames) noexcept
{
    // Most entries of a large graph are suspended: skipping one touches nothing but the
    // list, and current_ is written only for a module that runs.
    for (size_t i = 0; i < active_.size(); ++i) {
        const uintptr_t entry = active_[i];
        if (entry & kSuspendedBit)
            continue;
        current_ = i;
        entryModule(entry)->DoProcess(blockPosition, frames);
        i = current_;  // an entry inserted before the running module moved it on
    }
    current_ = kNoModule;
}
