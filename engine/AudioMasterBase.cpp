#include "engine/AudioMasterBase.h"

#include "engine/ug_container.h"

namespace kx::engine {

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

void AudioMasterBase::SuspendModule(EventProcessor* module)
{
    // A voice that stops suspends its modules again that put themselves to sleep before.
    if (module && isListed(module) && !(active_[static_cast<size_t>(module->listIndex)] & kSuspendedBit)) {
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
    std::fill(awakeWords_.begin(), awakeWords_.end(), 0);
    ++awakeChanges_;
}

void AudioMasterBase::rebuildAwake()
{
    const size_t words = (std::max(active_.capacity(), active_.size()) + 63) / 64 + 1;
    awake_.reserve(words);
    awake_.assign((active_.size() + 63) / 64, 0);
    awakeWords_.reserve((words + 63) / 64);
    awakeWords_.assign((awake_.size() + 63) / 64, 0);
    ++awakeChanges_;
    syncAwakeFrom(0);
}

void AudioMasterBase::growAwake(size_t index, bool awake) noexcept
{
    const size_t word = index / 64;
    if (word >= awake_.size()) {
        if (!awake)
            return;
        awake_.resize(word + 1, 0);  // within the room rebuildAwake reserved
    }
    if (word / 64 >= awakeWords_.size())
        awakeWords_.resize(word / 64 + 1, 0);  // likewise
    setAwake(index, awake);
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

AudioMasterBase::Awake AudioMasterBase::nextAwakeWord(size_t word) const noexcept
{
    const Awake none{kNoModule, 0};
    size_t group = word / 64;
    uint64_t words = group < awakeWords_.size() ? awakeWords_[group] >> (word % 64) << (word % 64) : 0;
    while (!words && ++group < awakeWords_.size())
        words = awakeWords_[group];
    if (!words)
        return none;
    word = group * 64 + static_cast<size_t>(__builtin_ctzll(words));
    if (word >= awake_.size())
        return none;
    // The entry is the lowest bit of the word; the bits beyond it are the rest.
    const uint64_t bits = awake_[word];
    return {word * 64 + static_cast<size_t>(__builtin_ctzll(bits)), bits & (bits - 1)};
}

void AudioMasterBase::processModules(int blockPosition, int frames) noexcept
{
    // Only the awake bits are walked: a sleeping voice's entries cost nothing, however many
    // there are. The bits of the running module's word that lie beyond it are carried from
    // module to module. A module that runs may wake, suspend or (in an oversampler) insert
    // others; each changes the bits, and the walk then reads them again from the running
    // module on. The module objects of a large graph do not stay in cache from block to
    // block: the next awake one's first lines are fetched while one runs.
    // The module of an entry is read where its index is found and carried to its turn: the
    // entries stay as they are unless the awake bits change, and then it is read again.
    auto moduleAt = [this](size_t index) { return index != kNoModule ? entryModule(active_[index]) : nullptr; };
    auto prefetch = [](const EventProcessor* module) {
        const char* ahead = reinterpret_cast<const char*>(module);
        for (int line = 0; line < 8; ++line)
            __builtin_prefetch(ahead + 64 * line);
    };
    auto [i, later] = nextAwake(0);
    EventProcessor* module = moduleAt(i);
    while (module) {
        current_ = i;
        size_t next;
        uint64_t nextLater;
        EventProcessor* nextModule;
        if (later) {
            // Mostly: the next entry is in the same word, and there is one.
            next = i / 64 * 64 + static_cast<size_t>(__builtin_ctzll(later));
            nextLater = later & (later - 1);
            nextModule = entryModule(active_[next]);
            prefetch(nextModule);
        } else {
            const Awake found = nextAwake(i / 64 * 64 + 64);
            next = found.index;
            nextLater = found.later;
            nextModule = moduleAt(next);
            if (nextModule)
                prefetch(nextModule);
        }
        const uint64_t changes = awakeChanges_;
        module->DoProcess(blockPosition, frames);
        if (changes != awakeChanges_) {
            const Awake found = nextAwake(current_ + 1);
            next = found.index;
            nextLater = found.later;
            nextModule = moduleAt(next);
        }
        i = next;
        later = nextLater;
        module = nextModule;
    }
    current_ = kNoModule;
}

} // namespace kx::engine
