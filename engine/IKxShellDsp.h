#pragma once
// The plug-in instance as the audio engine sees it. KestrixRuntime implements IKxShellDsp
// for its audio master; the processor implements IShellServices and IProcessorMessageQues
// for the runtime.
//
// Module latency map: module handle -> latency in samples, kept by the shell so that it
// outlives rebuilds. It has a fixed capacity so that a module reporting a latency on the
// audio thread never allocates; a report that finds it full is dropped (counted).
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace kx::foundation {
class IWriteableQue;
class InterThreadQueBase;
class interThreadQue;
}

namespace kx::engine {

class QueClient;

class ISpecialIoModule {
public:
    virtual ~ISpecialIoModule() = default;
};

class ModuleLatencyMap {
public:
    static constexpr int kCapacity = 512;
    // Any engine thread (one at a time). The latency of a handle, or -1 when absent.
    int32_t find(int32_t handle) const noexcept;
    // Stores or replaces; false when the map is full.
    bool store(int32_t handle, int32_t latency) noexcept;
    void clear() noexcept { count_ = 0; }
    int size() const noexcept { return count_; }
    std::pair<int32_t, int32_t> at(int index) const noexcept { return entries_[static_cast<size_t>(index)]; }
    std::map<int32_t, int32_t> toMap() const;

private:
    std::array<std::pair<int32_t, int32_t>, kCapacity> entries_{};
    int count_ = 0;
};

class IKxShellDsp {
public:
    // Audio thread (or the rebuilding thread). The queue towards the controller.
    virtual kx::foundation::IWriteableQue* MessageQueToGui() noexcept = 0;
    // Reads every complete controller message and hands it to the audio master.
    virtual void ServiceDspRingBuffers() noexcept = 0;
    // Audio thread, once per host block: serves paced queue clients, wakes the sender.
    virtual void ServiceDspWaiters2(int frames, int period) noexcept = 0;
    virtual void RequestQue(QueClient* client, bool unused) noexcept = 0;
    virtual void NeedTempo() noexcept = 0;
    // Build thread (allocates). Empty when the name is refused.
    virtual std::wstring ResolveFilename(const std::wstring& name, const std::wstring& extension) = 0;
    virtual std::wstring getDefaultPath(const std::wstring& extension) = 0;
    // Any thread: sets a flag; the rebuild happens at the next prepareToPlay.
    virtual void DoAsyncRestart() noexcept = 0;
    virtual void OnSaveStateDspStalled() = 0;
    virtual void OnFadeOutComplete() noexcept = 0;
    virtual void KxMessageBox(const std::wstring& title, const std::wstring& text, int type) = 0;
    virtual ModuleLatencyMap& GetModuleLatencies() noexcept = 0;
    virtual int RegisterIoModule(ISpecialIoModule* module) = 0;
    virtual void Clear() = 0;

protected:
    ~IKxShellDsp() = default;
};

// What the processor gives the runtime with every prepareToPlay.
class IShellServices {
public:
    // Audio thread: wakes the processor's communication thread.
    virtual void onQueDataAvailable() noexcept = 0;
    virtual void flushPendingParameterUpdates() = 0;

protected:
    ~IShellServices() = default;
};

// The processor's two queues (5,242,880 bytes each).
class IProcessorMessageQues {
public:
    static constexpr int32_t kQueueBytes = 5242880;
    virtual kx::foundation::IWriteableQue* MessageQueToGui() noexcept = 0;
    // Audio thread: wakes the communication thread when the queue towards the controller
    // holds unread bytes.
    virtual void Service() noexcept = 0;
    virtual kx::foundation::interThreadQue* ControllerToProcessorQue() noexcept = 0;

protected:
    ~IProcessorMessageQues() = default;
};

} // namespace kx::engine
