/*
 * Moves whole messages between the host's connection and two local buffers, counting what is lost
 * each way. Incoming bytes are queued as they arrive; outgoing frames wait in staging until
 * flush() sends them together.
 */
#include "plugin/KxControllerLink.h"

namespace kx::plugin {

using namespace Steinberg;

KxControllerLink::KxControllerLink() : incoming_(link::kQueueBytes), staging_(link::kStagingBytes) {}

bool KxControllerLink::onMessage(Vst::IMessage* message, tresult& result)
{
    const void* data = nullptr;
    uint32 size = 0;
    // False leaves result untouched, so the caller can handle the message itself.
    if (!link::binaryPayload(message, data, size))
        return false;
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (link::appendWholeMessage(incoming_, data, size)) {
        result = kResultOk;
    } else {
        droppedIncoming_.fetch_add(1);
        result = kResultFalse;
    }
    return true;
}

void KxControllerLink::flush(FUnknown* hostContext, Vst::IConnectionPoint* peer)
{
    staging_.Send();
    const int32_t size = staging_.size();
    if (size <= 0)
        return;
    const link::SendResult sent = link::sendBinaryMessage(hostContext, peer, staging_.data(), static_cast<uint32>(size));
    if (sent == link::SendResult::noMessage || sent == link::SendResult::noPeer)
        lostOutgoing_.fetch_add(static_cast<uint32_t>(size));
    // Runs whatever the outcome: unsent frames are not retried.
    staging_.Reset();
}

} // namespace kx::plugin
