#pragma once
// KxProcessor: the VST3 audio component. It owns the runtime facade (which builds and owns
// the engine from the bundle's patch files), the two queues of the processor-controller
// link and the communication thread that empties the one towards the controller, and it
// translates between the host's data and the engine's calls:
//
//   host parameter changes ──> KxAudioMaster::setParameterNormalizedDsp (ids < 10000)
//                          └─> MIDI 2.0 packets (emulated MIDI controllers) ─┐
//   host events ──KxNoteTranslator──> MIDI 2.0 packets ───────────────────────┴> MidiIn
//   host buffers ──> engine channel pointers ──> KxAudioMaster::DoProcess
//   engine outputs ──> host buffers, a sample that is not finite as 0 (counted)
//   "VST Output" MIDI ring ──KxMidiToHost──> host output events
//   engine frames ──ring──> communication thread (a send per 10 ms at most) ──"BinaryMessage"──> controller
//   controller ──notify──> queue ──> engine (read on the audio thread)
//
// Threads: process() on the host's audio thread; notify() on whatever thread the host
// delivers messages on; everything else on the host's UI thread. The communication thread
// runs from initialize() to terminate() and holds the link lock while it sends, so
// connect, disconnect and terminate never change the peer or the host context under it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/EngineIoModules.h"
#include "engine/IKxShellDsp.h"
#include "engine/KestrixRuntime.h"
#include "foundation/interThreadQue.h"
#include "foundation/lock_free_fifo.h"
#include "plugin/AudioEffect.h"
#include "plugin/IKxProcessorCounters.h"
#include "plugin/KxMidiTranslation.h"

namespace kx::plugin {

class KxProcessor : public AudioEffect,
                    public engine::IShellServices,
                    public engine::IProcessorMessageQues,
                    public IKxProcessorCounters,
                    private IPacketSink {
public:
    // The patch and its settings come from the plug-in's bundle.
    KxProcessor();
    // In-process hosts and tests: resources from a reader, the resource folder, the latency
    // setting (0 none, 1 short, 2 long).
    KxProcessor(engine::KestrixRuntime::ResourceReader reader, std::wstring resourceFolder, int32_t latencyConstraint);
    ~KxProcessor() override;
    KxProcessor(const KxProcessor&) = delete;
    KxProcessor& operator=(const KxProcessor&) = delete;

    // --- IPluginBase, IComponent
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;
    // The host-state blob (KxLinkProtocol.h). setState refuses a malformed blob with
    // kResultFalse and leaves the engine as it was.
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) SMTG_OVERRIDE;

    // --- IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    // Any thread. A "BinaryMessage" is appended to the queue towards the engine whole, or
    // dropped whole and counted when it does not fit or does not hold whole frames.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // --- IAudioProcessor
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;

    // --- IShellServices
    // Audio thread. Wakes the communication thread; never blocks.
    void onQueDataAvailable() noexcept override;
    void flushPendingParameterUpdates() override {}
    // --- IProcessorMessageQues
    foundation::IWriteableQue* MessageQueToGui() noexcept override { return &toController_; }
    // Audio thread, end of every block: wakes the sender when frames wait for it.
    void Service() noexcept override;
    foundation::interThreadQue* ControllerToProcessorQue() noexcept override { return &fromController_; }

    // --- IKxProcessorCounters
    Steinberg::uint64 PLUGIN_API nonFiniteOutputSamples() override { return nonFiniteOutput_.load(std::memory_order_relaxed); }

    OBJ_METHODS(KxProcessor, AudioEffect)
    DEFINE_INTERFACES
        QUERY_INTERFACE(iid, obj, kKxProcessorCountersIid, IKxProcessorCounters)
    END_DEFINE_INTERFACES(AudioEffect)
    REFCOUNT_METHODS(AudioEffect)

    // --- Inspection
    engine::KestrixRuntime& runtime() noexcept { return runtime_; }
    uint32_t droppedIncomingMessages() const noexcept { return droppedIncoming_.load(); }
    uint32_t droppedOutgoingBytes() const noexcept { return droppedOutgoing_.load(); }
    // Any thread. Whether published frames have not yet been handed to the peer (or dropped).
    bool hasUnsentFrames() const noexcept { return sending_.load() || toController_.hasUnreadPublished(); }

private:
    // The engine for processSetup; `open`: ready to run blocks (else only built).
    void prepare(bool open);
    void createBusses();
    // Audio thread. One piece of the host block, at most the prepared maximum long.
    void processPiece(Steinberg::Vst::ProcessData& data, engine::KxAudioMaster& master, int32_t start, int32_t frames) noexcept;
    // Audio thread. Translates the host's events of one piece, in time order.
    void translateEvents(Steinberg::Vst::IEventList& events, int32_t start, int32_t frames, int32_t blockFrames) noexcept;
    void applyParameters(Steinberg::Vst::ProcessData& data, engine::KxAudioMaster& master, int32_t start, int32_t frames,
                         int32_t blockFrames) noexcept;
    void updateTransport(Steinberg::Vst::ProcessData& data, engine::KxAudioMaster& master) noexcept;
    void silenceOutputs(Steinberg::Vst::ProcessData& data) noexcept;
    // Audio thread. The engine's channels of the host's outputs: samples that are not finite
    // become 0 and are counted. A channel flagged silent holds zeros and is passed over.
    void guardOutputs(Steinberg::Vst::ProcessData& data) noexcept;
    void midiPacket(int32_t sampleOffset, const unsigned char* packet) noexcept override;

    // Communication thread. Sends at most once per kSendSpacing.
    static constexpr std::chrono::milliseconds kSendSpacing{10};
    void startCommunication();
    void stopCommunication();
    void CommunicationProc();
    void sendReadyFrames();

    kx::engine::KestrixRuntime runtime_;
    kx::foundation::lock_free_fifo toController_;
    kx::foundation::interThreadQue fromController_;

    // Link: the lock held while sending, and by connect, disconnect and terminate.
    std::mutex linkMutex_;
    std::mutex notifyMutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> sending_{false};
    std::counting_semaphore<> wake_{0};
    // Cuts the spacing wait short when the thread is told to stop.
    std::counting_semaphore<> stopSignal_{0};
    std::vector<unsigned char> outgoing_;  // communication thread only
    std::atomic<uint32_t> droppedIncoming_{0};
    std::atomic<uint32_t> droppedOutgoing_{0};
    std::atomic<uint64_t> nonFiniteOutput_{0};

    // Audio thread.
    bool stereoPairs_ = true;
    std::vector<const float*> inputs_;
    std::vector<float*> outputs_;
    std::vector<float> silence_;
    engine::my_VstTimeInfo timeInfo_;
    KxNoteTranslator notes_;
    // A piece's events by (offset, index in the host's list), when the host's list is not in
    // time order; room for kOrderedEvents, made at construction.
    static constexpr size_t kOrderedEvents = 4096;
    std::vector<std::pair<int32_t, int32_t>> eventOrder_;
    KxMidiToHost midiOut_;
    engine::KxAudioMaster* pieceMaster_ = nullptr;
    int32_t pieceStart_ = 0;
};

} // namespace kx::plugin
