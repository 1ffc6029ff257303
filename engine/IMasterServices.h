#pragma once
// What the audio master offers the layers above the engine (the patch parameters) without
// the engine knowing them: an engine rebuild, a turn in the paced queue towards the
// controller (QueuedUsers), that queue itself for unpaced frames, reading the controller's
// messages, and the plug-in's id.
//
// Audio thread unless marked; nothing here allocates or locks.
#include <cstdint>

namespace kx::foundation {
class IWriteableQue;
}

namespace kx::engine {

class QueClient;

class IMasterServices {
public:
    // Any thread: the engine is rebuilt at the next prepareToPlay.
    virtual void requestAsyncRestart() noexcept = 0;
    // Enrols the client for its next turn; a client already waiting is not entered twice.
    virtual void requestQue(QueClient* client) noexcept = 0;
    // The queue towards the controller; may be null.
    virtual kx::foundation::IWriteableQue* queueToController() noexcept = 0;
    // The largest payload one frame of that queue can ever carry; 0 when not known.
    virtual int32_t largestQueuePayload() noexcept = 0;
    // Reads the messages the controller sent and hands each to its target by handle. The top
    // container's patch automator calls it on its tick: the only place they enter the engine.
    virtual void ServiceGuiQue() noexcept = 0;
    // Build thread: the plug-in's id; -1 when not known.
    virtual int32_t pluginId() noexcept = 0;

protected:
    ~IMasterServices() = default;
};

} // namespace kx::engine
