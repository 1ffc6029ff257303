#pragma once
// PresetStateExchange: the main patch manager's preset state, handed between the UI thread
// and the audio thread of a running engine.
//
//   UI thread ── get: raise a request, wait up to about half a second ──> audio thread
//             <─ the state, read between blocks (serviceRequests) ────────┘
//   UI thread ── set: the pending text, raise a request ──> audio thread applies it
//
// While the processor is not running, the UI thread reads and writes the patch manager
// itself. Every answer is also kept as the last published state: it is what a get returns
// when the audio thread does not answer in time (then the patch manager is not read, as the
// audio thread may still be using it), unless a set is pending, which is what the state is
// about to become. The rebuilding thread takes the same lock while it reads every patch
// manager, so the UI thread and it never read one at once.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace kx::engine {

class IDspPatchManager;

class PresetStateExchange {
public:
    // `interruptPending`: the flag the audio thread tests at each host block.
    explicit PresetStateExchange(std::atomic<bool>& interruptPending) : interruptPending_(interruptPending) {}

    // Building thread, no block running. Null while there is no graph.
    void setPatchManager(IDspPatchManager* manager) noexcept { manager_ = manager; }
    // Building thread: the state of a graph just opened.
    void publish(std::string state);

    // UI thread. running: the audio thread may be in a block. `onStall` runs (under the lock)
    // when the audio thread did not answer.
    void get(std::string& out, bool running, bool rebuilding, const std::function<void()>& onStall);
    void set(const std::string& text, bool running);
    std::string lastPublished() const;

    // Audio thread, between blocks: answers a get, applies a set.
    void serviceRequests() noexcept;

    // Rebuilding thread, no block running: applies a pending set and returns the lock, held
    // while the caller reads the patch managers.
    std::unique_lock<std::mutex> applyPendingForRebuild();

private:
    // Caller holds mutex_. The pending set when there is one, else the patch manager's
    // state; with neither, `out` stays as it is.
    void currentLocked(std::string& out, bool rebuilding);
    void raise(std::atomic<bool>& request) noexcept;

    std::atomic<bool>& interruptPending_;
    IDspPatchManager* manager_ = nullptr;
    std::atomic<bool> getRequest_{false};
    std::atomic<bool> setRequest_{false};
    std::atomic<bool> getDone_{false};

    mutable std::mutex mutex_;
    std::string pendingSet_;   // set by the UI thread, applied by the audio thread
    std::string getResult_;    // written by the audio thread for a get request
    std::string lastPublished_;
};

} // namespace kx::engine
