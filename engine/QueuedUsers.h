#pragma once
// Pacing of the senders that share the queue towards the controller.
//
// A QueClient enrols with RequestQue; once per host block ServiceWaitersIncremental lets
// about one client write per `interval` samples, and at the end of each period (the sample
// rate / 60) takes the served clients off the list, keeping those that asked again. The
// interval settles so that every waiting client is served once per period, assuming at
// least 10 slots per period. A message is written only while 108 bytes stay free.
//
// Audio thread only (or the rebuilding thread while no block runs). Nothing allocates.
#include <cstdint>

namespace kx::foundation {
class IWriteableQue;
class my_output_stream;
}

namespace kx::engine {

class QueClient {
public:
    // Payload bytes it will write given the free space (less the 12-byte header).
    virtual int queryQueMessageLength(int freeSpace) noexcept = 0;
    // Writes one whole framed message (header and payload).
    virtual void getQueMessage(kx::foundation::my_output_stream& stream, int length) noexcept = 0;

    QueClient* next = nullptr;
    bool queued = false;
    bool wantsMore = false;

protected:
    ~QueClient() = default;
};

class QueuedUsers {
public:
    static constexpr int kReserveBytes = 108;
    static constexpr int kHeaderBytes = 12;

    void AddWaiter(QueClient* client) noexcept;
    // queueCapacity: the most bytes the queue can ever hold; a client whose message can
    // never fit is taken off the list and counted instead of blocking the others.
    void ServiceWaitersIncremental(kx::foundation::IWriteableQue* queue, int frames, int period, int queueCapacity) noexcept;
    // Empties the list (rebuild); the interval stays.
    void Reset() noexcept;

    int interval() const noexcept { return interval_; }
    int waiting() const noexcept;
    int droppedClients() const noexcept { return dropped_; }

private:
    void endPeriod(int period) noexcept;
    void unlinkHead() noexcept;

    QueClient* head_ = nullptr;
    QueClient* tail_ = nullptr;
    QueClient* cursor_ = nullptr;
    int frameAccumulator_ = 0;
    int interval_ = 100;
    int remainder_ = 0;
    int served_ = 0;
    int dropped_ = 0;
};

} // namespace kx::engine
