#pragma once
// Base classes of SDK DSP modules.
//
//   MpPluginBase  the module side of IMpPlugin / IMpPlugin2 / the two initialisation interfaces:
//                 reference count, host references, pins by id, GUI messages, automatic sleep
//                 bookkeeping, and the block loop that splits each process call at its events.
//   MpBase        block loop calling a sub-process (bufferOffset, sampleFrames).
//   MpBase2       block loop calling a sub-process (sampleFrames); the position of the span is
//                 getBlockPosition().
//
// Per event time a module sees: every pin's preProcessEvent, then every pin's processEvent (its
// handler) and graph start, then one onSetPins (when a value or streaming state changed), then
// every postProcessEvent. Between event times the current sub-process renders the span.
//
// Sleep: while no input streams (or sleep was allowed explicitly) the pre-sleep sub-process runs
// the module's own one for a countdown of samples (one block after an output went constant) and
// then, in the last span of a block only, asks the host to suspend the module.
//
// Threads: construction and destruction anywhere; everything else on the engine's audio thread.

#include "sdk/MpPinBase.h"
#include "sdk/mp_api.h"
#include "sdk/mp_ptr.h"

#include <cstdint>
#include <map>
#include <vector>
#include <type_traits>

class MpPluginBase : public kxmp::IMpPlugin,
                     public kxmp::IMpPlugin2,
                     public IoldSchoolInitialisation,
                     public kxmp::IMpLegacyInitialization {
public:
    MpPluginBase() = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    // Slot order below follows the IMpPlugin table, then the module base's own operations.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override;
    int32_t release() override;
    int32_t open() override;
    int32_t setBuffer(int32_t pinId, float* buffer) override;
    void process(int32_t sampleFrames, kxmp::MpEvent* events) noexcept override;
    int32_t receiveMessageFromGui(int32_t id, int32_t size, void* data) override;
    virtual ~MpPluginBase();
    int32_t setHost(kxmp::IMpUnknown* host) override;
    // The block loop: spans between event times, events in three passes per time.
    void process(int32_t sampleFrames, const kxmp::MpEvent* events) noexcept override;
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) override;
    virtual void onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size) noexcept;
    virtual void onMidiMessage(int32_t pinId, unsigned char* data, int32_t size) noexcept;
    virtual void onSetPins() noexcept {}
    // Counts streaming pins; none streaming (or sleep allowed) selects the pre-sleep sub-process.
    virtual void OnPinStreamingChange(bool isStreaming) noexcept;
    virtual void onGraphStart() noexcept;

    // Binds a pin member to pinId. Without a handler an input gets its default one (MIDI inputs:
    // midiHelper). The first pin bound to an id keeps it.
    void initializePin(int32_t pinId, MpPinBase& pin, MpEventHandler handler = nullptr);
    // As above with the next free id: the highest bound id + 1, 0 for the first pin.
    void initializePin(MpPinBase& pin, MpEventHandler handler = nullptr);
    template <class Module>
        requires(std::is_base_of_v<MpPluginBase, Module> && !std::is_same_v<Module, MpPluginBase>)
    void initializePin(int32_t pinId, MpPinBase& pin, void (Module::*handler)(const kxmp::MpEvent*)) {
        initializePin(pinId, pin, static_cast<MpEventHandler>(handler));
    }
    template <class Module>
        requires(std::is_base_of_v<MpPluginBase, Module> && !std::is_same_v<Module, MpPluginBase>)
    void initializePin(MpPinBase& pin, void (Module::*handler)(const kxmp::MpEvent*)) {
        initializePin(pin, static_cast<MpEventHandler>(handler));
    }

    // Default handler of MIDI inputs: onMidiMessage(pin id, data, size).
    void midiHelper(const kxmp::MpEvent* event) noexcept;

    // The sleep countdown becomes the host's block size.
    void resetSleepCounter() noexcept;
    // An input went constant: keep running at least this many more samples.
    void raiseSleepCountdown(int32_t atLeast) noexcept {
        if (sleepCountdown_ < atLeast)
            sleepCountdown_ = atLeast;
    }

    int32_t getBlockPosition() const noexcept { return blockPosition_; }
    kxmp::IMpHost* getHost() const noexcept { return host_.get(); }
    kxmp::IKxmpHost* getProcessorHost() const noexcept { return processorHost_.get(); }
    MpPinBase* findPin(int32_t pinId) const noexcept;

    // true: sleep whenever the countdown runs out, even while pins stream; false: never sleep.
    void setSleep(bool allowed) noexcept;

    int32_t getSleepCountdown() const noexcept { return sleepCountdown_; }
    int32_t getStreamingPinCount() const noexcept { return streamingPinCount_; }
    bool isFinalSpan() const noexcept { return finalSpan_; }

protected:
    enum SleepMode : int32_t { kSleepAutomatic = -1, kSleepNever = 0, kSleepAllowed = 1 };

    // Renders one span with the current sub-process.
    virtual void runCurrentSpan(int32_t offset, int32_t sampleFrames) noexcept = 0;
    // Renders one span with the saved (the module's own) sub-process.
    virtual void runSavedSpan(int32_t offset, int32_t sampleFrames) noexcept = 0;
    virtual void makeSavedCurrent() noexcept = 0;
    virtual void makePreSleepCurrent() noexcept = 0;

    // The pre-sleep loop over one span.
    void preSleepSpan(int32_t offset, int32_t sampleFrames) noexcept;
    // setSubProcess of both forms: the saved function changes; the current one follows unless
    // the module is in its pre-sleep phase.
    template <class SubProcess>
    static void replaceSubProcess(SubProcess& current, SubProcess& saved, SubProcess next) noexcept {
        if (current == saved)
            current = next;
        saved = next;
    }

    bool maySleep() const noexcept {
        return sleepMode_ == kSleepAllowed || (sleepMode_ == kSleepAutomatic && streamingPinCount_ == 0);
    }

    int32_t blockPosition_ = 0;

private:
    // The block loop when events came; kept out of line so that process() stays small.
    [[gnu::noinline]] void processEvents(int32_t sampleFrames, const kxmp::MpEvent* events) noexcept;
    void dispatchEventsAt(const kxmp::MpEvent* first, const kxmp::MpEvent* end, int32_t sampleFrames) noexcept;
    void dispatchManyEventsAt(const kxmp::MpEvent* first, const kxmp::MpEvent* end, int32_t sampleFrames) noexcept;
    // Refused: a time outside the block, or data that cannot be read (a negative size, or more
    // than the eight inline bytes claimed with no extra data). Streaming and graph-start events
    // carry no data, so only their time is checked.
    static bool isRefused(const kxmp::MpEvent& event, int32_t sampleFrames) noexcept {
        if (event.timeDelta < 0 || event.timeDelta > sampleFrames)
            return true;
        const bool carriesData = event.eventType == kxmp::EVENT_PIN_SET || event.eventType == kxmp::EVENT_MIDI;
        return carriesData && kxmp::eventData(event) == nullptr;
    }
    static bool isPinEvent(const kxmp::MpEvent& e) noexcept {
        return e.eventType >= kxmp::EVENT_PIN_SET && e.eventType <= kxmp::EVENT_MIDI;
    }
    int32_t hostBlockSize() const noexcept;

    int32_t refCount_ = 1;
    kxmp::MpPtr<kxmp::IMpHost> host_;
    kxmp::MpPtr<kxmp::IKxmpHost> processorHost_;
    std::map<int32_t, MpPinBase*> pins_;  // the pins are members of the module
    // The same by id for the ids a module normally uses (0 up): findPin is one index on the
    // audio thread, where buffers and events name pins by id.
    std::vector<MpPinBase*> pinsById_;
    int32_t sleepCountdown_ = 0;
    int32_t streamingPinCount_ = 0;
    int32_t sleepMode_ = kSleepAutomatic;
    bool finalSpan_ = true;
    bool messageGuard_ = false;
};

class MpBase : public MpPluginBase {
public:
    using SubProcess = void (MpBase::*)(int32_t bufferOffset, int32_t sampleFrames);

    // The module's own sub-process; current at once unless the module is in its pre-sleep phase.
    void setSubProcess(SubProcess subProcess) noexcept { replaceSubProcess(current_, saved_, subProcess); }
    template <class Module>
        requires(std::is_base_of_v<MpBase, Module> && !std::is_same_v<Module, MpBase>)
    void setSubProcess(void (Module::*subProcess)(int32_t, int32_t)) noexcept {
        setSubProcess(static_cast<SubProcess>(subProcess));
    }
    void subProcessPreSleep(int32_t bufferOffset, int32_t sampleFrames) noexcept;
    void subProcessNothing(int32_t /*bufferOffset*/, int32_t /*sampleFrames*/) noexcept {}

    SubProcess getSubProcess() const noexcept { return current_; }
    SubProcess getSavedSubProcess() const noexcept { return saved_; }

protected:
    void runCurrentSpan(int32_t offset, int32_t sampleFrames) noexcept override;
    void runSavedSpan(int32_t offset, int32_t sampleFrames) noexcept override;
    void makeSavedCurrent() noexcept override { current_ = saved_; }
    void makePreSleepCurrent() noexcept override { current_ = &MpBase::subProcessPreSleep; }

private:
    SubProcess current_ = &MpBase::subProcessPreSleep;
    SubProcess saved_ = &MpBase::subProcessNothing;
};

class MpBase2 : public MpPluginBase {
public:
    using SubProcess = void (MpBase2::*)(int32_t sampleFrames);

    // The module's own sub-process; current at once unless the module is in its pre-sleep phase.
    void setSubProcess(SubProcess subProcess) noexcept { replaceSubProcess(current_, saved_, subProcess); }
    template <class Module>
        requires(std::is_base_of_v<MpBase2, Module> && !std::is_same_v<Module, MpBase2>)
    void setSubProcess(void (Module::*subProcess)(int32_t)) noexcept {
        setSubProcess(static_cast<SubProcess>(subProcess));
    }
    // Advances the block position while it runs and restores it on return.
    void subProcessPreSleep(int32_t sampleFrames) noexcept;
    void subProcessNothing(int32_t /*sampleFrames*/) noexcept {}

    SubProcess getSubProcess() const noexcept { return current_; }
    SubProcess getSavedSubProcess() const noexcept { return saved_; }

protected:
    void runCurrentSpan(int32_t offset, int32_t sampleFrames) noexcept override;
    void runSavedSpan(int32_t offset, int32_t sampleFrames) noexcept override;
    void makeSavedCurrent() noexcept override { current_ = saved_; }
    void makePreSleepCurrent() noexcept override { current_ = &MpBase2::subProcessPreSleep; }

private:
    SubProcess current_ = &MpBase2::subProcessPreSleep;
    SubProcess saved_ = &MpBase2::subProcessNothing;
};
