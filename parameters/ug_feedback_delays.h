#pragma once
// Feedback delays: the only way a patch may feed a signal back to an earlier module.
//
//   source ──> first module ══link══> second module ──> destinations
//              (in the patch)  hidden   (built by the first; its outputs stand in for
//                              MIDI     the first module's, which are rerouted to it)
//
// On a loop the sort cuts the link and numbers the second module before the first, so the
// second's consumers read in block b what the first wrote in block b - 1: one internal
// block of delay. A pair on no loop keeps its link; after the sort it is removed and its
// source wired straight to its destinations (BypassFeedbackModule).
//
// Audio ("Feedback Delay"): the first module copies its input into the second's output
// buffer (a NaN or an infinity as 0, so none can go round a loop for ever) and hands its
// input's state changes over, offset into the next block when delayed. Events (MIDI, float, int, text, double, bool, int64, blob): the first module
// queues each value to the second, one block later when delayed; the second sends it on.
//
// Threads: building, cloning, the polyphony passes and the bypass on the building thread;
// Open before the graph runs; processing and events on the audio thread (no allocation:
// pending states live in storage reserved at Open).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ug_midi_device.h"

namespace kx::parameters {

// What each module of a pair answers, whatever its datatype and side.
class IFeedbackDelayPair {
public:
    // The other module of the pair; null while unbuilt.
    virtual kx::engine::ug_base* partnerModule() const noexcept = 0;
    // True for the module placed in the patch (it receives), false for the one it built.
    virtual bool isFirstModule() const noexcept = 0;
    // Samples the pair delays by: one block on a loop, else 0. Known from Open on.
    virtual int32_t delaySamples() const noexcept = 0;

protected:
    ~IFeedbackDelayPair() = default;
};

class ug_feedback_delay_out;

// "Feedback Delay": the audio pair's first module.
class ug_feedback_delay : public kx::engine::ug_midi_device, public IFeedbackDelayPair {
public:
    ug_feedback_delay();
    static kx::engine::ug_base* CreateObject() { return new ug_feedback_delay; }
    kx::engine::ug_base* Create() override { return new ug_feedback_delay; }

    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    void BuildHelperModule() override;
    int Open() override;
    void DoProcess(int bufferOffset, int sampleFrames) noexcept override;
    void onSetPin(int64_t time, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    std::unique_ptr<kx::engine::FeedbackTrace> PPSetDownstream() override;
    void PPPropogateVoiceNum(int n) override;
    void BypassRedundentModules(int voice) override;

    kx::engine::ug_base* partnerModule() const noexcept override;
    bool isFirstModule() const noexcept override { return true; }
    int32_t delaySamples() const noexcept override { return delay_; }

    // Audio thread. Copy "Audio In" into the partner's "Audio Out" at the same offset; the
    // static form counts down and sleeps once a whole block of the constant was copied.
    void process_copy(int bufferOffset, int sampleFrames) noexcept;
    void process_copy_static(int bufferOffset, int sampleFrames) noexcept;

private:
    friend class ug_feedback_delay_out;
    void setStaticCopy() noexcept;

    ug_feedback_delay_out* partner_ = nullptr;
    float* inBuffer_ = nullptr;
    float* outBuffer_ = nullptr;  // rerouted away; kept for the pin listing
    float lastValue_ = -123456.0f;
    kx::engine::state_type lastState_ = kx::engine::STATE_STATIC;
    int32_t delay_ = 0;
    float delayTimeMs_ = 0.0f;
    int64_t pieceStart_ = 0;  // clock at the start of the piece being processed
    int64_t blockEnd_ = 0;    // clock at its end
};

// The audio pair's second module: owns the delayed buffer and forwards input states.
class ug_feedback_delay_out : public kx::engine::ug_base, public IFeedbackDelayPair {
public:
    ug_feedback_delay_out();
    kx::engine::ug_base* Create() override { return new ug_feedback_delay_out; }

    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void PPSetUpstream() override;
    void PPPropogateVoiceNumUp(int n) override;

    kx::engine::ug_base* partnerModule() const noexcept override;
    bool isFirstModule() const noexcept override { return false; }
    int32_t delaySamples() const noexcept override;
    float delayTimeMs() const noexcept { return delayTimeMs_; }

    // Audio thread. Queues a state for "Audio Out", `offset` samples after the start of
    // the next span this module processes. When the queue is full the newest entry takes
    // the state (the queue holds two blocks' worth, more than one block of input can give).
    void queueState(int32_t offset, kx::engine::state_type state) noexcept;
    void process_forward_states(int bufferOffset, int sampleFrames) noexcept;
    void sendDelayTime(kx::engine::KestrixEvent* event) noexcept;

private:
    friend class ug_feedback_delay;

    float* outBuffer_ = nullptr;
    float delayTimeMs_ = 0.0f;
    ug_feedback_delay* partner_ = nullptr;
    std::vector<std::pair<int32_t, kx::engine::state_type>> pending_;  // time order; capacity set at Open
};

// The event pairs: Side 0 is the first module, side 1 the second, for one datatype.
template <int Datatype, int Side>
class ug_feedback_delay_base : public kx::engine::ug_base, public IFeedbackDelayPair {
public:
    using Partner = ug_feedback_delay_base<Datatype, 1 - Side>;
    static_assert(Side == 0 || Side == 1);

    ug_feedback_delay_base();
    static kx::engine::ug_base* CreateObject() { return new ug_feedback_delay_base; }
    kx::engine::ug_base* Create() override { return new ug_feedback_delay_base; }

    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    void BuildHelperModule() override;
    int Open() override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void PPSetUpstream() override;
    void PPPropogateVoiceNumUp(int n) override;
    void BypassRedundentModules(int voice) override;

    kx::engine::ug_base* partnerModule() const noexcept override { return partner_; }
    bool isFirstModule() const noexcept override { return Side == 0; }
    int32_t delaySamples() const noexcept override;

private:
    template <int D, int S>
    friend class ug_feedback_delay_base;

    Partner* partner_ = nullptr;
    int32_t delay_ = 0;
};

// Byte count of the zero value a second module sends for its datatype when it opens:
// 4 for float and int, 8 for double and int64, 1 for bool, 0 (empty) for text and blob.
int feedbackZeroValueSize(int datatype) noexcept;

// Build thread. Removes the pair of a first module (or of one of its voice clones, `voice`
// being the index of the voice that holds it) when its link survived the sort: the source
// of its input is wired to the destinations of the second module's output, destinations of
// "Delay Time Out" fall back to "0", both modules leave their voice, their handles and the
// second plugs' buffers, and are deleted. A pair on a loop, a module that is no first
// module, one that cannot be found in its container's voices, or an original whose voice
// clones still exist (they point back at it) is left as it is.
// True when the pair was removed.
bool BypassFeedbackModule(kx::engine::ug_base* first, int voice);

// CleanupBypassableModules (engine/ug_base.h) removes the pairs found below.

// Build thread. The first modules (not their clones) of feedback-delay pairs among
// `modules`: what a master registers as bypassable.
std::vector<kx::engine::ug_base*> FindBypassableModules(const std::vector<kx::engine::ug_base*>& modules);

// Registers the family's nine descriptions with the module registry (once per process);
// true when every id is registered afterwards.
bool RegisterFeedbackDelayModules();

} // namespace kx::parameters
