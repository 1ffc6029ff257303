/*
 * Runs an SDK DSP module: it cuts each block into spans between events, routes the events to the
 * pins, and lets the module sleep once its pins are constant. process walks the event list,
 * renders up to each instant through the current sub-process function, then dispatches that
 * instant's events. Pin streaming changes switch the current function between the module's own
 * (the saved one) and the pre-sleep one, which counts samples down before it asks the host for
 * sleep. MpBase and MpBase2 differ in how a span's offset reaches the sub-process: as an argument,
 * or through blockPosition_.
 */
#include "sdk/MpPluginBase.h"

#include <algorithm>

// ---- MpPinBase ----

void MpPinBase::processEvent(const kxmp::MpEvent* event) noexcept {
    if (handler_ && module_)
        (module_->*handler_)(event);
}

int32_t MpPinBase::resolvePosition(int32_t blockPosition) const noexcept {
    if (blockPosition >= 0)
        return blockPosition;
    return module_ ? module_->getBlockPosition() : 0;
}

kxmp::IMpHost* MpPinBase::host() const noexcept {
    return module_ ? module_->getHost() : nullptr;
}

int32_t MpPinBase::sendPinUpdate(int32_t size, const void* data, int32_t blockPosition) noexcept {
    kxmp::IMpHost* h = host();
    if (!h)
        return kxmp::MP_FAIL;
    return h->setPin(resolvePosition(blockPosition), id_, size, data);
}

// ---- MpPluginBase: interfaces ----

MpPluginBase::~MpPluginBase() = default;

int32_t MpPluginBase::queryInterface(const kxmp::MpGuid& iid, void** out) {
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // Each cast picks the matching base part before the type is lost in void*. The unknown
    // interface is answered with the IMpPlugin part, so both ids give the same pointer.
    if (iid == kxmp::MP_IID_UNKNOWN || iid == kxmp::MP_IID_PLUGIN)
        *out = static_cast<kxmp::IMpPlugin*>(this);
    else if (iid == kxmp::MP_IID_PLUGIN2)
        *out = static_cast<kxmp::IMpPlugin2*>(this);
    else if (iid == kxmp::MP_IID_LEGACY_INITIALIZATION)
        *out = static_cast<kxmp::IMpLegacyInitialization*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    addRef();
    return kxmp::MP_OK;
}

int32_t MpPluginBase::addRef() {
    return ++refCount_;
}

int32_t MpPluginBase::release() {
    // Kept in a local, because refCount_ is gone once the object has deleted itself.
    const int32_t count = --refCount_;
    if (count == 0)
        delete this;
    return count;
}

int32_t MpPluginBase::open() {
    return kxmp::MP_OK;
}

int32_t MpPluginBase::setBuffer(int32_t pinId, float* buffer) {
    MpPinBase* pin = findPin(pinId);
    if (!pin)
        return kxmp::MP_FAIL;
    pin->setBuffer(buffer);
    return kxmp::MP_OK;
}

void MpPluginBase::process(int32_t sampleFrames, kxmp::MpEvent* events) noexcept {
    process(sampleFrames, static_cast<const kxmp::MpEvent*>(events));
}

// The two message forms forward to each other; the guard stops the round trip when a module
// overrides neither.
int32_t MpPluginBase::receiveMessageFromGui(int32_t id, int32_t size, void* data) {
    // With neither form overridden, the first sets the guard and calls the second, which sees it
    // and returns MP_OK. With one overridden, a call to the other form reaches it.
    if (messageGuard_)
        return kxmp::MP_OK;
    messageGuard_ = true;
    const int32_t r = receiveMessageFromGui(id, size, static_cast<const void*>(data));
    messageGuard_ = false;
    return r;
}

int32_t MpPluginBase::receiveMessageFromGui(int32_t id, int32_t size, const void* data) {
    if (messageGuard_)
        return kxmp::MP_OK;
    messageGuard_ = true;
    const int32_t r = receiveMessageFromGui(id, size, const_cast<void*>(data));
    messageGuard_ = false;
    return r;
}

int32_t MpPluginBase::setHost(kxmp::IMpUnknown* host) {
    processorHost_ = nullptr;
    host_ = nullptr;
    if (!host)
        return kxmp::MP_FAIL;
    // This result is not looked at: a host without the processor interface leaves processorHost_
    // unset, and the return value tells only of MP_IID_HOST.
    host->queryInterface(kxmp::MP_IID_PROCESSOR_HOST, processorHost_.putVoid());
    return host->queryInterface(kxmp::MP_IID_HOST, host_.putVoid());
}

void MpPluginBase::onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size) noexcept {
    // Goes on to the mutable form, so a module may override either one. The bytes are passed on
    // without a copy here.
    onMidiMessage(pinId, const_cast<unsigned char*>(data), size);
}

void MpPluginBase::onMidiMessage(int32_t, unsigned char*, int32_t) noexcept {}

void MpPluginBase::onGraphStart() noexcept {
    for (auto& [id, pin] : pins_) {
        // setValue sends only differences, so an output still at its initial value would otherwise
        // not reach the host. Audio outputs declare themselves streaming here.
        if (pin->getDirection() == MP_PIN_OUT)
            pin->sendFirstUpdate();
    }
}

// ---- MpPluginBase: pins ----

void MpPluginBase::initializePin(int32_t pinId, MpPinBase& pin, MpEventHandler handler) {
    // A handler given by the caller wins; the pin's default, such as midiHelper for MIDI inputs,
    // fills in for inputs only.
    if (!handler && pin.getDirection() == MP_PIN_IN)
        handler = pin.getDefaultEventHandler();
    pin.initialize(this, pinId, handler);
    const bool first = pins_.emplace(pinId, &pin).second;  // keeps the first pin of an id
    // Bounds the direct table, whose length follows the highest id: ids 0 and 5 make six entries,
    // 1 to 4 null. Larger and negative ids are found through pins_.
    constexpr int32_t kMostDirectIds = 4096;
    if (first && pinId >= 0 && pinId < kMostDirectIds) {
        if (pinsById_.size() <= static_cast<size_t>(pinId))
            pinsById_.resize(static_cast<size_t>(pinId) + 1, nullptr);
        pinsById_[static_cast<size_t>(pinId)] = &pin;
    }
}

void MpPluginBase::initializePin(MpPinBase& pin, MpEventHandler handler) {
    // One past the highest id so far: after 0, 1 and 7 comes 8, and gaps are not filled.
    const int32_t next = pins_.empty() ? 0 : pins_.rbegin()->first + 1;
    initializePin(next, pin, handler);
}

MpPinBase* MpPluginBase::findPin(int32_t pinId) const noexcept {
    // A null entry is a final answer: an id inside the table's range that was registered has its
    // entry, so the map need not be asked.
    if (pinId >= 0 && static_cast<size_t>(pinId) < pinsById_.size())
        return pinsById_[static_cast<size_t>(pinId)];
    const auto it = pins_.find(pinId);
    return it == pins_.end() ? nullptr : it->second;
}

void MpPluginBase::midiHelper(const kxmp::MpEvent* event) noexcept {
    const void* data = kxmp::eventData(*event);
    if (!data)
        return;
    // For a MIDI event parm1 is the pin id and parm2 the number of bytes.
    onMidiMessage(event->parm1, static_cast<const unsigned char*>(data), event->parm2);
}

// ---- MpPluginBase: sleep ----

int32_t MpPluginBase::hostBlockSize() const noexcept {
    int32_t size = 0;
    if (host_)
        host_->getBlockSize(size);
    return size;
}

void MpPluginBase::resetSleepCounter() noexcept {
    // Without a host the countdown keeps its value, as there is no block size to take.
    if (host_)
        sleepCountdown_ = hostBlockSize();
}

void MpPluginBase::OnPinStreamingChange(bool isStreaming) noexcept {
    // Expects one call per real change of a pin; inputs and outputs share the count. With an input
    // and an output streaming it is 2, and only when both have stopped does the pre-sleep function
    // take over, unless sleep is allowed anyway.
    streamingPinCount_ += isStreaming ? 1 : -1;
    if (streamingPinCount_ == 0 || sleepMode_ == kSleepAllowed)
        makePreSleepCurrent();
    else
        makeSavedCurrent();
}

void MpPluginBase::setSleep(bool allowed) noexcept {
    if (allowed) {
        makePreSleepCurrent();
        sleepMode_ = kSleepAllowed;
    } else {
        // The current function stays as it is; if that is the pre-sleep one, its next span asks
        // maySleep() again.
        sleepMode_ = kSleepNever;
    }
}

void MpPluginBase::preSleepSpan(int32_t offset, int32_t sampleFrames) noexcept {
    int32_t remaining = sampleFrames;
    // Asked again after each part, because the module's own code may have started a pin streaming.
    // With a countdown of 10 and a final span of 32, 10 samples are rendered and then the host is
    // asked for sleep.
    while (maySleep()) {
        if (sleepCountdown_ <= 0) {
            if (finalSpan_) {
                // Samples left in this call stay as they are: the outputs have been constant for
                // a whole block, so the buffers already hold that value everywhere.
                if (host_)
                    host_->sleep();
                return;
            }
            // More events follow in this block, so no sleep yet: the rest of the span is rendered
            // as usual. From the example above, the countdown becomes 22.
            sleepCountdown_ = remaining;
        }
        // Tested after the countdown, so that a countdown ending exactly with the final span leads
        // to sleep in this call and not in the next.
        if (remaining <= 0)
            return;
        const int32_t n = std::min(sleepCountdown_, remaining);
        runSavedSpan(offset, n);
        sleepCountdown_ -= n;
        remaining -= n;
        offset += n;
    }
    // Sleep is no longer possible: the module's own function becomes current again and renders
    // what is left of this span.
    makeSavedCurrent();
    if (remaining > 0)
        runSavedSpan(offset, remaining);
}

// ---- MpPluginBase: the block loop ----

void MpPluginBase::dispatchEventsAt(const kxmp::MpEvent* first, const kxmp::MpEvent* end,
                                    int32_t sampleFrames) noexcept {
    // The events of one instant are checked and their pins found once; the three passes then
    // visit what was accepted. An instant with more events than fit here takes the long way.
    struct Accepted {
        const kxmp::MpEvent* event;
        MpPinBase* pin;  // null for a pin event of no pin and for the other kinds
    };
    constexpr int kMost = 16;
    Accepted accepted[kMost];
    int count = 0;
    bool pinsChanged = false;
    for (const kxmp::MpEvent* e = first; e != end; e = e->next) {
        if (isRefused(*e, sampleFrames))
            continue;
        // Nothing has been dispatched while collecting, so the long way can start again from
        // `first` without handling an event twice.
        if (count == kMost) {
            dispatchManyEventsAt(first, end, sampleFrames);
            return;
        }
        MpPinBase* pin = isPinEvent(*e) ? findPin(e->parm1) : nullptr;
        accepted[count++] = {e, pin};
        // MIDI events do not count as a pin change, so an instant with MIDI alone does not call
        // onSetPins.
        pinsChanged = pinsChanged || (pin && e->eventType != kxmp::EVENT_MIDI);
    }
    // All pins take their new values before any handler runs, so a handler sees the whole instant
    // whatever the order of its events.
    for (int i = 0; i < count; ++i)
        if (accepted[i].pin)
            accepted[i].pin->preProcessEvent(accepted[i].event);
    for (int i = 0; i < count; ++i) {
        if (accepted[i].pin)
            accepted[i].pin->processEvent(accepted[i].event);
        else if (accepted[i].event->eventType == kxmp::EVENT_GRAPH_START)
            onGraphStart();
    }
    // Once per instant, and before post-processing, which clears the marks that isUpdated() reads.
    if (pinsChanged)
        onSetPins();
    for (int i = 0; i < count; ++i)
        if (accepted[i].pin)
            accepted[i].pin->postProcessEvent(accepted[i].event);
}

void MpPluginBase::dispatchManyEventsAt(const kxmp::MpEvent* first, const kxmp::MpEvent* end,
                                        int32_t sampleFrames) noexcept {
    // Same three passes and order as dispatchEventsAt, but each pass checks the events and looks
    // up the pins anew, so the number of events has no limit and nothing is stored.
    bool pinsChanged = false;
    for (const kxmp::MpEvent* e = first; e != end; e = e->next) {
        if (isRefused(*e, sampleFrames) || !isPinEvent(*e))
            continue;
        if (MpPinBase* pin = findPin(e->parm1)) {
            pin->preProcessEvent(e);
            pinsChanged = pinsChanged || e->eventType != kxmp::EVENT_MIDI;
        }
    }
    for (const kxmp::MpEvent* e = first; e != end; e = e->next) {
        if (isRefused(*e, sampleFrames))
            continue;
        if (isPinEvent(*e)) {
            if (MpPinBase* pin = findPin(e->parm1))
                pin->processEvent(e);
        } else if (e->eventType == kxmp::EVENT_GRAPH_START) {
            onGraphStart();
        }
    }
    if (pinsChanged)
        onSetPins();
    for (const kxmp::MpEvent* e = first; e != end; e = e->next) {
        if (isRefused(*e, sampleFrames) || !isPinEvent(*e))
            continue;
        if (MpPinBase* pin = findPin(e->parm1))
            pin->postProcessEvent(e);
    }
}

// Events are expected in time order. One earlier than the span already rendered is handled at
// the current position rather than dropped; one at the block's end is handled after the last
// sample, with no span after it.
void MpPluginBase::process(int32_t sampleFrames, const kxmp::MpEvent* events) noexcept {
    // Pins given position -1 resolve to this, so it must start at 0 for each block.
    blockPosition_ = 0;
    // Most pieces bring no event: one span, with none of the event walk's set-up.
    if (events)
        processEvents(std::max(sampleFrames, 0), events);
    else if (sampleFrames > 0)
        runCurrentSpan(0, sampleFrames);
}

void MpPluginBase::processEvents(int32_t sampleFrames, const kxmp::MpEvent* events) noexcept {
    int32_t offset = 0;
    const kxmp::MpEvent* e = events;
    // Refused events must not set the first instant, as their time is not to be relied on.
    while (e && isRefused(*e, sampleFrames))
        e = e->next;
    while (e) {
        // With events at 10 and then 4, the second also gets 10. For a block of 64 with events at
        // 0, 16, 16 and 64, the spans are 0 to 16 and 16 to 64, and both events at 16 are
        // dispatched together.
        const int32_t t = std::max(e->timeDelta, offset);
        if (t > offset) {
            // An event still follows this span and may wake the module, so preSleepSpan must not
            // put it to sleep here.
            finalSpan_ = false;
            runCurrentSpan(offset, t - offset);
            finalSpan_ = true;
            offset = t;
        }
        blockPosition_ = t;
        const kxmp::MpEvent* end = e;
        // Refused events are taken into the range so that the walk gets past them; the dispatch
        // skips them. The event at `e` matches too, so each round moves on.
        while (end && (isRefused(*end, sampleFrames) || std::max(end->timeDelta, offset) == t))
            end = end->next;
        dispatchEventsAt(e, end, sampleFrames);
        e = end;
    }
    if (offset < sampleFrames)
        runCurrentSpan(offset, sampleFrames - offset);
}

// ---- MpBase ----

void MpBase::subProcessPreSleep(int32_t bufferOffset, int32_t sampleFrames) noexcept {
    preSleepSpan(bufferOffset, sampleFrames);
}

// The offset goes along as an argument and blockPosition_ is left alone: during a span it still
// holds the last event's instant, or 0 before the first.
void MpBase::runCurrentSpan(int32_t offset, int32_t sampleFrames) noexcept {
    (this->*current_)(offset, sampleFrames);
}

void MpBase::runSavedSpan(int32_t offset, int32_t sampleFrames) noexcept {
    (this->*saved_)(offset, sampleFrames);
}

// ---- MpBase2 ----

void MpBase2::subProcessPreSleep(int32_t sampleFrames) noexcept {
    // The sub-process gets no offset, so the start is read from blockPosition_, which runSavedSpan
    // overwrites for each part; it is put back afterwards.
    const int32_t start = blockPosition_;
    preSleepSpan(start, sampleFrames);
    blockPosition_ = start;
}

void MpBase2::runCurrentSpan(int32_t offset, int32_t sampleFrames) noexcept {
    blockPosition_ = offset;
    (this->*current_)(sampleFrames);
    // Moved to the span's end whatever the sub-process did with it, so code that runs after the
    // span sees the right position.
    blockPosition_ = offset + sampleFrames;
}

void MpBase2::runSavedSpan(int32_t offset, int32_t sampleFrames) noexcept {
    // Not moved on afterwards: preSleepSpan keeps its own offset and passes it in for each part.
    blockPosition_ = offset;
    (this->*saved_)(sampleFrames);
}
