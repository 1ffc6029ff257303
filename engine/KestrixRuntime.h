#pragma once
// KestrixRuntime: what the plug-in processor owns and drives. It decides when the engine is
// rebuilt, reads the patch, creates and deletes the audio master under its mutex, announces
// latency changes ("ltnc") and serves the master as its shell (IKxShellDsp).
//
// Threads: prepareGraph on the host thread that initialises the processor, prepareToPlay
// on the one that activates it, or on the audio thread at the start of a block when a
// restart is pending or the engine was never opened; overlapping
// calls are serialised and only the first that finds a rebuild due makes one. The audio
// thread reaches the master through lockForProcess(), which never blocks: a block that
// meets a rebuild in progress outputs silence. The UI thread's preset-state calls hold the
// master through a shared reference, so a rebuild cannot delete it under them.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/IKxShellDsp.h"
#include "engine/KxAudioMaster.h"
#include "engine/QueuedUsers.h"

namespace kx::engine {

class KestrixRuntime : public IKxShellDsp {
public:
    using ResourceReader = std::function<std::string(const char* name)>;

    // Reads "dsp.kx.xml" and the latency setting from the plug-in's bundle.
    KestrixRuntime();
    // Tests and tools: a reader of resources, the resource folder, the latency setting.
    KestrixRuntime(ResourceReader reader, std::wstring resourceFolder, int32_t latencyConstraint);
    ~KestrixRuntime();
    KestrixRuntime(const KestrixRuntime&) = delete;
    KestrixRuntime& operator=(const KestrixRuntime&) = delete;

    // Constructing thread, before the first prepareToPlay.
    void setMessageQues(IProcessorMessageQues* ques) noexcept { ques_ = ques; }
    // The engine, opened and ready to run blocks.
    void prepareToPlay(IShellServices* services, int sampleRate, int maxBlockSize, bool realtime);
    // The engine built but not opened: its busses, state and latency are known. The next
    // prepareToPlay opens it, moved to its rate and block size when its build allows
    // (KxAudioMaster::retune) and nothing reached it meanwhile (a preset state, controller
    // messages), so a host that initialises at one rate and activates at another has it
    // built once.
    void prepareGraph(IShellServices* services, int sampleRate, int maxBlockSize, bool realtime);
    int getLatencySamples();

    bool restartPending() const noexcept { return restartPending_.load(); }
    // Audio thread: the next block must prepare first (a restart, or an engine built but
    // not opened: a block before activation).
    bool preparePending() const noexcept { return restartPending_.load() || stage_.load() == kBuilt; }
    bool tempoWanted() const noexcept { return tempoWanted_.load(); }
    int buildCount() const noexcept { return builds_.load(); }

    // Audio thread. The master for this block, or an empty lock (no master, none opened, or
    // a rebuild runs on another thread). Never blocks.
    struct ProcessAccess {
        std::unique_lock<std::mutex> lock;
        KxAudioMaster* master = nullptr;
        explicit operator bool() const noexcept { return master != nullptr; }
    };
    ProcessAccess lockForProcess() noexcept;
    // Any thread: the current master, held alive while the reference lives.
    std::shared_ptr<KxAudioMaster> audioMaster();

    // UI thread: the processor's getState and setState.
    void getPresetState(std::string& out, bool running);
    void setPresetState(const std::string& text, bool running);

    // Turns a stored patch into XML text and back (an exclusive or with one byte).
    static void Scramble(std::string& bytes) noexcept;
    // A patch text is scrambled unless its first byte past a byte-order mark and white
    // space is '<'.
    static bool isScrambled(const std::string& bytes) noexcept;

    // --- IKxShellDsp ---------------------------------------------------------------------
    kx::foundation::IWriteableQue* MessageQueToGui() noexcept override;
    void ServiceDspRingBuffers() noexcept override;
    void ServiceDspWaiters2(int frames, int period) noexcept override;
    void RequestQue(QueClient* client, bool) noexcept override { queuedUsers_.AddWaiter(client); }
    void NeedTempo() noexcept override { tempoWanted_.store(true); }
    // Relative names resolve inside the resource folder (those that climb out of it are
    // refused: empty result); absolute names are files the user chose and stay as given.
    std::wstring ResolveFilename(const std::wstring& name, const std::wstring& extension) override;
    std::wstring getDefaultPath(const std::wstring& extension) override;
    void DoAsyncRestart() noexcept override { restartPending_.store(true); }
    void OnSaveStateDspStalled() override;
    void OnFadeOutComplete() noexcept override {}
    void KxMessageBox(const std::wstring&, const std::wstring&, int) override {}
    ModuleLatencyMap& GetModuleLatencies() noexcept override { return latencies_; }
    int RegisterIoModule(ISpecialIoModule*) override { return 1; }
    void Clear() override { latencies_.clear(); }

    QueuedUsers& queuedUsers() noexcept { return queuedUsers_; }

private:
    void prepare(IShellServices* services, int sampleRate, int maxBlockSize, bool realtime, bool open);
    bool rebuildDue(int sampleRate, int blockSize, bool realtime, bool open);
    // Under mutex_: opens the built master; false when opening met module latencies no
    // build has seen (the master must be built again with them).
    bool openLocked(bool realtime);
    void build(const std::string& xml, int sampleRate, int blockSize, bool realtime, bool open);
    bool controllerMessagesWaiting() noexcept;
    void sendLatencyChanged() noexcept;

    ResourceReader reader_;
    std::wstring resourceFolder_;
    int32_t latencyConstraint_ = 0;
    std::atomic<IShellServices*> services_{nullptr};
    std::shared_ptr<KxAudioMaster> master_;
    QueuedUsers queuedUsers_;
    IProcessorMessageQues* ques_ = nullptr;
    ModuleLatencyMap latencies_;
    std::atomic<bool> restartPending_{false};
    enum Stage : int { kNone, kBuilt, kOpen };
    std::atomic<int> stage_{kNone};  // of master_ (written under mutex_)
    bool stateBeforeOpen_ = false;   // under mutex_: a preset state was set on a graph not opened
    std::atomic<bool> tempoWanted_{false};
    int32_t announcedLatency_ = 0;
    std::mutex mutex_;
    // Held through prepareToPlay: callers on the host and audio threads take turns.
    std::mutex prepareMutex_;
    bool lastRealtime_ = true;  // under prepareMutex_
    std::atomic<int> builds_{0};
};

} // namespace kx::engine
