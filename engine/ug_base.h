#pragma once
// ug_base: the base of every DSP module of the engine (built-in modules, engine-inserted
// modules, SDK adapters, containers).
//
//   Module_Info ──BuildSynthOb──> ug_base ──owns──> UPlug (one per pin, in pin-index order)
//        │                          │  └─ EventProcessor: time-ordered KestrixEvent list
//        └─ InterfaceObject pins    ├─ IKxAudioMaster (block clock, active list, buffers)
//                                   └─ IUgContainer (parent: voices, setters, adders)
//
// A module is set up from its patch element (Setup) or by the engine (SetupWithoutCug),
// connected (connect: converters, adders, rerouting), numbered (CalcSortOrder3), opened,
// and then run block by block: DoProcess cuts each piece at its event times, puts every pin
// value of one time in place, hands the events to HandleEvent, and calls the current process
// function for each span between them.
//
// Threads: set-up, connection and sort on the building thread; DoProcess, event handling
// and transmission on the audio thread (noexcept, no allocation: events come from the
// engine's pool).
//
// Files: ug_base.cpp (construction, Setup, SetupWithoutCug, Open/Close, accessors, the
// free helpers), ug_base_plugs.cpp (plugs from the description and the patch),
// ug_base_events.cpp (DoProcess and events), ug_base_sleep.cpp (sleep and wake),
// ug_base_debug.cpp (names, messages, CPU), and the files named at the sections below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EventProcessor.h"
#include "engine/IKxAudioMaster.h"
#include "engine/IUgContainer.h"
#include "engine/InterfaceObject.h"
#include "engine/UPlug.h"

class TiXmlElement;
namespace kx::foundation {
class my_input_stream;
}

namespace kx::engine {

class CUGLookupList;
class FeedbackTrace;
class IDspPatchManager;
class Module_Info;
class ULookup;
class ULookup_Integer;
enum SharedLookupScope : int32_t;

// Module flag bits (the flags word of EventProcessor).
namespace ugflag {
inline constexpr int32_t kTiedPlugs = 0x1;              // patch plugs with a direction tie to other modules
inline constexpr int32_t kVoiceMonitorIgnore = 0x2;
inline constexpr int32_t kPolyphonic = 0x4;
inline constexpr int32_t kPPDownstreamVisited = 0x10;
inline constexpr int32_t kPolyphonicSource = 0x20;
inline constexpr int32_t kPolyphonicAggregator = 0x40;
inline constexpr int32_t kOpen = 0x100;
inline constexpr int32_t kInlineExpanded = 0x200;
inline constexpr int32_t kSimdOverwritesBufferEnd = 0x800;
inline constexpr int32_t kMidiRedirector = 0x1000;
inline constexpr int32_t kAutomator = 0x2000;
inline constexpr int32_t kParameterSetter = 0x40000;
inline constexpr int32_t kPPReachesSink = 0x80000;
inline constexpr int32_t kCloned = 0x100000;
inline constexpr int32_t kVoiceMute = 0x200000;
inline constexpr int32_t kDefaultSetter = 0x400000;
inline constexpr int32_t kUpstreamOfRedirector = 0x800000;
inline constexpr int32_t kClonedMidi = 0x4000000;
} // namespace ugflag

// Module-description flag that marks the feedback-delay family for the sort.
inline constexpr int32_t kFeedbackDelayFamily = 0x20000;

// A module that takes any number of cables on its adder inputs (adders, voice combiners).
class IUgAdder {
public:
    // Adds an input plug for the cable from `from` and connects it.
    virtual void NewConnection(UPlug* from) = 0;

protected:
    ~IUgAdder() = default;
};

class ug_base;
using ug_process_function = void (ug_base::*)(int bufferOffset, int sampleFrames);

class ug_base : public EventProcessor {
public:
    ug_base();
    ~ug_base() override;

    // --- Virtual operations (each defined with its part, see Files above) ------------
    void OnUiMsg(int id, kx::foundation::my_input_stream& stream) override;
    void DoProcess(int bufferOffset, int sampleFrames) noexcept override;
    void HandleEvent(KestrixEvent* event) noexcept override;

    // A new module of the same class.
    virtual ug_base* Create() = 0;
    // Called from Setup once the fixed plugs exist (feedback delays build their partner).
    virtual void BuildHelperModule() {}
    // Set-up from the module's patch element; 0 on success.
    virtual int Setup(IKxAudioMaster* master, TiXmlElement* moduleElement);
    virtual void QueProgramChange(int64_t /*time*/, int /*program*/) {}
    virtual void Resume() noexcept;
    virtual void OnCpuMeasure() {}
    // After a pin value is in place (state: one change, or streaming for a stream start).
    virtual void onSetPin(int64_t /*time*/, UPlug* /*plug*/, state_type /*state*/) noexcept {}
    // False for a MIDI packet the module would read and drop with no other effect: it is not
    // queued, so a burst of notes does not wake and feed every MIDI reader.
    virtual bool takesMidi(int /*pinIndex*/, const void* /*data*/, int /*size*/) noexcept { return true; }
    virtual bool BypassPin(UPlug* in, UPlug* out);
    // Modules whose description says they list their own pins do it here, with ListPin.
    virtual void ListInterface2(std::vector<InterfaceObject*>& /*list*/) {}
    virtual int Open();
    virtual int Close();
    virtual void OnUiNotify2(int /*id*/, kx::foundation::my_input_stream& /*stream*/) {}
    virtual void SetupDynamicPlugs();
    // Lets a module bind its member to a plug made from its description.
    virtual void assignPlugVariable(int /*pinId*/, UPlug* /*plug*/) {}
    virtual void OnProgChange(short /*program*/, int /*channel*/) {}
    virtual IDspPatchManager* get_patch_manager();
    virtual void IterateContainersDepthFirst(std::function<void(IUgContainer*)>& /*visit*/) {}
    virtual void BypassRedundentModules(int /*voice*/) {}
    // A plug's buffer changed (a default gave it its own).
    virtual void OnBufferReassigned() {}
    virtual void ReRoutePlugs() {}

    // --- Pins and plugs (ug_base_plugs.cpp) ---------------------------------------------
    // SetupWithoutCug is in ug_base.cpp; plugAt in ug_base_events.cpp, next to its callers.
    static void ListPin(std::vector<InterfaceObject*>& list, void* variable, const wchar_t* name,
                        EDirection direction, kx::foundation::EPlugDataType datatype, const wchar_t* defaultValue,
                        const wchar_t* listText, int flags, const wchar_t* notes, float** bufferVariable);
    // Appends the plug (owned); its index is its position, and an unset pin id becomes it too.
    void AddPlug(UPlug* plug);
    void AddFixedPlugs();
    void AddPlugs(ug_base* clonedFrom);
    void SetupDynamicPlugs2();
    void HookUpParameters();
    void SetUnusedPlugs2();
    void SetupWithoutCug();
    // The plug at a position, or null outside the module's plugs.
    UPlug* plugAt(int index) const noexcept;
    // The plug of the first listed pin with this exact name, or null.
    UPlug* GetPlug(const std::wstring& name);

    // --- Connections (ug_connections.cpp) ---------------------------------------------
    // Follows reroutes, inserts a converter for differing datatypes, lets MIDI inputs take
    // many cables and turns a second cable into an audio input into an adder. A cable that
    // cannot be made is dropped; a second cable into a single-cable input is reported once.
    void connect(UPlug* from, UPlug* to);
    void connect_oversampler_safe(UPlug* from, UPlug* to);

    // --- Sort order (SortOrder.cpp) ---------------------------------------------------
    // Numbers this module after everything upstream. Null, or a trace being completed; a
    // completed trace (complete = true) is a loop that no feedback delay breaks.
    std::unique_ptr<FeedbackTrace> CalcSortOrder3(int& counter);

    // --- Polyphony and cloning (PolyphonyPropagation.cpp) ---------------------------------
    // Downstream pass from a per-voice parameter: null, or the trace of a per-voice signal
    // reaching a polyphonic source.
    virtual std::unique_ptr<FeedbackTrace> PPSetDownstream();
    // True when a per-voice signal reaches an input that makes the module polyphonic.
    virtual bool PPGetActiveFlag();
    virtual void PPSetUpstream();
    // Per-voice outputs into shared modules pass a voice mute and an adder.
    virtual void InsertVoiceAdders();
    virtual void SetPPVoiceNumber(int n);
    virtual void PPPropogateVoiceNum(int n);
    virtual void PPPropogateVoiceNumUp(int n);
    void FlagUpStream(int32_t flag, bool value);
    // A new module of the same class set up as a clone of this one; null when Create fails.
    virtual ug_base* Clone(CUGLookupList& list);
    void SetupClone(ug_base* clone);
    virtual ug_base* Copy(IKxAudioMaster* master, CUGLookupList& list);
    virtual void CloneConnectorsFrom(ug_base* original, CUGLookupList& list);
    void CopyConnectorsFrom(ug_base* original, CUGLookupList& list);
    virtual void CloneContainerVoices() {}

    // --- Delay compensation (DelayCompensation.cpp) -----------------------------------------
    // The module's cumulative latency; inserts latency adjusters in front of it where paths
    // of different latency meet.
    virtual int calcDelayCompensation();

    // --- Shared lookup tables (SharedLookupTables.cpp) --------------------------------------
    void CreateSharedLookup2(const std::wstring& name, ULookup*& out, int sampleRate, size_t size, bool create,
                             SharedLookupScope scope);
    void CreateSharedLookup2(const std::wstring& name, ULookup_Integer*& out, int sampleRate, size_t size,
                             bool create, SharedLookupScope scope);
    int allocateSharedMemory(const wchar_t* name, void** out, float sampleRate, int sizeBytes, int& needInitialise,
                             int scope);
    const float* GetInterpolationtable();

    // --- Events and processing (ug_base_events.cpp; sleep and wake in ug_base_sleep.cpp) -
    void UpdateInputVariable(KestrixEvent* event) noexcept;
    // Queues a pin event to this module (MIDI: type 103). Payloads up to 8 bytes go inline;
    // a blob2 value is an interface pointer that the event holds a reference to.
    void SetPinValue(int64_t time, int pinIndex, int datatype, const void* data, int size) noexcept;
    void SendPinsCurrentValue(int64_t time, UPlug* plug) noexcept;
    void SendPendingOutputChanges() noexcept;
    void SleepMode() noexcept;
    void process_sleep(int bufferOffset, int sampleFrames) noexcept;
    void process_nothing(int /*bufferOffset*/, int /*sampleFrames*/) noexcept {}
    void ResetStaticOutput() noexcept;
    // Counts the static-output countdown down by `frames`; true once it has run out.
    bool countDownStaticOutput(int frames) noexcept;

    template <class Derived>
    void SetSubProcess(void (Derived::*function)(int, int))
    {
        processFunction_ = static_cast<ug_process_function>(function);
    }
    void SetSubProcess(ug_process_function function) { processFunction_ = function; }
    ug_process_function GetSubProcess() const noexcept { return processFunction_; }

    // --- Identity, flags, messages (ug_base.cpp; names, messages, CPU in ug_base_debug.cpp)
    void setModuleType(Module_Info* description) { moduleType_ = description; }
    Module_Info* getModuleType() const noexcept { return moduleType_; }
    void setLatency(int samples) { latency_ = samples; }
    int getLatency() const noexcept { return latency_; }
    void setFlags(int32_t bits) { flags |= bits; }
    void clearFlags(int32_t bits) { flags &= ~bits; }
    bool hasFlags(int32_t bits) const noexcept { return (flags & bits) == bits; }
    void SetPolyphonic(bool polyphonic);

    IUgContainer* ParentContainer() const noexcept { return parentContainer_; }
    void setParentContainer(IUgContainer* container) { parentContainer_ = container; }
    IUgContainer* PatchManagerContainer() const noexcept { return patchManagerContainer_; }
    void setPatchManagerContainer(IUgContainer* container) { patchManagerContainer_ = container; }
    ug_base* Owner() const noexcept { return owner_; }
    void setOwner(ug_base* owner) { owner_ = owner; }
    ug_base* CloneOf() const noexcept { return cloneOf_; }
    // The top master: steps out of oversamplers.
    IKxAudioMaster* AudioMaster2() const noexcept;

    std::wstring DebugModuleName(bool withHandle = false) const;
    // A message box request to the controller, prefixed with the module's name.
    void message(const std::wstring& text, int type = 0);
    void SumCpu();
    void AttachDebugger();

    // --- Fields read by the graph passes -------------------------------------------------
    std::vector<UPlug*> plugs;       // owned, in pin-index order
    int32_t voiceNumber = -1;
    ug_base* nextClone = nullptr;
    int32_t staticOutputCountdown = 0;
    int32_t cumulativeLatency = -1;
    float cpuMeasured = 0.0f;
    float cpuPeak = 0.0f;

protected:
    // Stands in for the cloned-from module when cloning.
    void setCloneOf(ug_base* original) { cloneOf_ = original; }

private:
    // DoProcess for a module with pending events: the piece is cut at their times.
    [[gnu::noinline]] void processWithEvents(int bufferOffset, int sampleFrames) noexcept;
    void applyVoiceEvent(KestrixEvent* event) noexcept;
    void readPatchPlugs(TiXmlElement* moduleElement);
    // Whether the patch may give the module plugs of its own: tied plugs, or copies of an
    // auto-duplicating pin.
    bool takesPatchPlugs() const;
    UPlug* makeConverter(UPlug* from, UPlug* to);
    void spliceAdder(UPlug* from, UPlug* to);

    ug_process_function processFunction_ = &ug_base::process_nothing;
    IUgContainer* parentContainer_ = nullptr;
    IUgContainer* patchManagerContainer_ = nullptr;
    ug_base* cloneOf_ = this;
    ug_base* owner_ = nullptr;
    int32_t latency_ = 0;
    Module_Info* moduleType_ = nullptr;
    bool reportedDroppedCable_ = false;

    // The listed plugs a clone of this module gets, as the first clone's full listing made
    // them: later clones list only their own variable addresses, without descriptions.
    struct ClonePin {
        int32_t pinId;
        EDirection direction;
        kx::foundation::EPlugDataType datatype;
        uint16_t flags;
    };
    struct ClonePins {
        size_t listed = 0;
        std::vector<ClonePin> pins;
    };
    std::unique_ptr<ClonePins> clonePins_;
    // The plugs of the pins the class lists itself; returns how many pins it listed.
    size_t addListedPlugs();
    bool addListedPlugsAsClone(const ClonePins& pins);
};

// Builds the "KX MIDICVRedirect" module in front of a module whose first plug is MIDI.
// Returns the redirector, or null (no MIDI first plug, no container, id not registered).
ug_base* CreateMidiRedirector(ug_base* module);

// Build thread, after the sort. For each module of `registered` (first modules of
// feedback-delay pairs) and its chain of voice clones: BypassRedundentModules(n), n counting
// from 1 for a polyphonic module and from 0 otherwise. A module asked may delete itself, so
// every chain is read first and asked from its last clone back to the original. Empties the
// list.
void CleanupBypassableModules(std::vector<ug_base*>& registered);

} // namespace kx::engine
