#pragma once
// The controller's end of the processor-controller link (see KxLinkProtocol.h): the queue of
// frames from the processor and the staging buffer of frames towards it.
//
//   processor ──"BinaryMessage"──> onMessage ──> incoming() ──> read by the controller's timer
//   controller senders ──> outgoing() (staging) ──flush, every timer tick──> processor
//
// A message from the processor is taken whole or dropped whole and counted: it must hold
// whole frames and fit the queue's free space. A frame that does not fit the staging
// buffer is dropped by the buffer (its count says how many); a tick's frames always travel
// in one message.
//
// Threads: onMessage on whatever thread the host delivers on (concurrent deliveries are
// serialised here); incoming() is read and outgoing() written on the UI thread only.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/StagingMemoryBuffer.h"
#include "foundation/interThreadQue.h"
#include "plugin/KxLinkProtocol.h"

namespace kx::plugin {

class KxControllerLink {
public:
    KxControllerLink();
    KxControllerLink(const KxControllerLink&) = delete;
    KxControllerLink& operator=(const KxControllerLink&) = delete;

    // True when the message was a link message; `result` is then kResultOk when its bytes
    // were queued and kResultFalse when it was dropped.
    bool onMessage(Steinberg::Vst::IMessage* message, Steinberg::tresult& result);

    // UI thread. Sends the staged frames as one message and empties the buffer, also when
    // the host gives no message object (those frames are lost, as a tick's are).
    void flush(Steinberg::FUnknown* hostContext, Steinberg::Vst::IConnectionPoint* peer);

    foundation::interThreadQue& incoming() noexcept { return incoming_; }
    foundation::StagingMemoryBuffer& outgoing() noexcept { return staging_; }

    uint32_t droppedIncomingMessages() const noexcept { return droppedIncoming_.load(); }
    uint32_t lostOutgoingBytes() const noexcept { return lostOutgoing_.load(); }

private:
    foundation::interThreadQue incoming_;
    foundation::StagingMemoryBuffer staging_;
    std::mutex deliveryMutex_;
    std::atomic<uint32_t> droppedIncoming_{0};
    std::atomic<uint32_t> lostOutgoing_{0};
};

} // namespace kx::plugin
