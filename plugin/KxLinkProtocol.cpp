/*
 * Packs and unpacks what crosses between the two halves of the plug-in: a counted preset text in a
 * stream, and queue frames in a host message. The two blob functions mirror each other byte for
 * byte, so a change to one needs the same change in the other. sendBinaryMessage wraps bytes under
 * the id and attribute that binaryPayload looks for, and appendWholeMessage lets such bytes into a
 * queue only after wholeFramesPrefix has walked their headers to the last byte. The functions keep
 * no state of their own between calls.
 */
#include "plugin/KxLinkProtocol.h"

#include <cstring>
#include <limits>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

namespace kx::plugin::link {
using namespace foundation;
using namespace Steinberg;

namespace {

// Bytes left in the stream from its position, or -1 when it cannot tell.
int64 bytesLeft(IBStream* stream)
{
    int64 here = 0, end = 0;
    if (stream->tell(&here) != kResultOk)
        return -1;
    // The size is found by seeking to the end, so the position has to be put back: the caller
    // reads the text from here next.
    if (stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk)
        return -1;
    int64 back = 0;
    if (stream->seek(here, IBStream::kIBSeekSet, &back) != kResultOk || back != here)
        return -1;
    return end >= here ? end - here : -1;
}

// A read that succeeds but yields fewer bytes counts as a failure.
bool readExactly(IBStream* stream, void* out, int32 size)
{
    int32 got = 0;
    return stream->read(out, size, &got) == kResultOk && got == size;
}

} // namespace

StateReadResult readStateBlob(IBStream* stream, std::string& text)
{
    if (!stream)
        return StateReadResult::noCount;
    unsigned char countBytes[4] = {};
    if (!readExactly(stream, countBytes, 4))
        return StateReadResult::noCount;
    // Built byte by byte, so the result does not depend on the machine's byte order: 05 01 00 00
    // gives 261. A top byte of 0x80 or more makes the count negative, which the next check turns
    // away.
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(countBytes[0]) | static_cast<uint32_t>(countBytes[1]) << 8 |
                                               static_cast<uint32_t>(countBytes[2]) << 16 |
                                               static_cast<uint32_t>(countBytes[3]) << 24);
    if (count < 0 || count > kMaxStateBytes)
        return StateReadResult::badCount;
    const int64 left = bytesLeft(stream);
    // An unknown remainder (-1) skips this test; the exact read below then finds a short text.
    if (left >= 0 && count > left)
        return StateReadResult::shortText;
    std::string read(static_cast<size_t>(count), '\0');
    if (count > 0 && !readExactly(stream, read.data(), count))
        return StateReadResult::shortText;
    // The caller's text changes only here, after every check has passed.
    text = std::move(read);
    return StateReadResult::ok;
}

bool writeStateBlob(IBStream* stream, const std::string& text)
{
    if (!stream || text.size() > static_cast<size_t>(kMaxStateBytes))
        return false;
    // The cap checked above keeps the size within 32 bits. A text of 300 bytes is written as 2C 01
    // 00 00.
    const auto count = static_cast<uint32_t>(text.size());
    const unsigned char countBytes[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                                         static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
    int32 written = 0;
    if (stream->write(const_cast<unsigned char*>(countBytes), 4, &written) != kResultOk || written != 4)
        return false;
    // An empty text is the four count bytes alone; readStateBlob likewise reads no further for a
    // count of 0.
    if (count == 0)
        return true;
    written = 0;
    return stream->write(const_cast<char*>(text.data()), static_cast<int32>(count), &written) == kResultOk &&
           written == static_cast<int32>(count);
}

bool binaryPayload(Vst::IMessage* message, const void*& data, uint32& size)
{
    data = nullptr;
    size = 0;
    if (!message)
        return false;
    const char* id = message->getMessageID();
    if (!id || std::strcmp(id, kMessageId) != 0)
        return false;
    Vst::IAttributeList* attributes = message->getAttributes();
    // An empty attribute may come with a null pointer, but a null pointer with a size above 0 is
    // refused.
    return attributes && attributes->getBinary(kDataAttribute, data, size) == kResultOk && (data || size == 0);
}

SendResult sendBinaryMessage(FUnknown* hostContext, Vst::IConnectionPoint* peer, const void* data, uint32 size)
{
    if (!peer)
        return SendResult::noPeer;
    FUnknownPtr<Vst::IHostApplication> host(hostContext);
    if (!host)
        return SendResult::noMessage;
    TUID iid;
    Vst::IMessage::iid.toTUID(iid);
    void* made = nullptr;
    if (host->createInstance(iid, iid, &made) != kResultOk || !made)
        return SendResult::noMessage;
    // createInstance hands over one reference. Passing false adopts it without adding another, so
    // the message is released on every return below.
    IPtr<Vst::IMessage> message(static_cast<Vst::IMessage*>(made), false);
    message->setMessageID(kMessageId);
    Vst::IAttributeList* attributes = message->getAttributes();
    if (!attributes || attributes->setBinary(kDataAttribute, data, size) != kResultOk)
        return SendResult::noMessage;
    return peer->notify(message) == kResultOk ? SendResult::delivered : SendResult::refused;
}

bool appendWholeMessage(IWriteableQue& queue, const void* data, uint32 size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool corrupt = false;
    // The order matters: the size test comes first, which makes the casts to int32_t fit, and the
    // push runs only when the frames end exactly at the last byte.
    const bool accepted = size <= static_cast<uint32>(kQueueBytes) &&
                          wholeFramesPrefix(bytes, static_cast<int32_t>(size), kQueueBytes, corrupt) == static_cast<int32_t>(size) &&
                          queue.pushString(static_cast<int32_t>(size), bytes);
    queue.Send();
    return accepted;
}

int32_t wholeFramesPrefix(const unsigned char* bytes, int32_t size, int32_t largestFrame, bool& corrupt) noexcept
{
    corrupt = false;
    int32_t at = 0;
    // Each step reads the payload length at byte 8 of a header and skips 12 bytes plus that
    // length. With 50 bytes holding payloads of 8 and 30, the first frame ends at 20; the second
    // would need 42 bytes but 30 are left, so the result is 20 and corrupt stays false.
    while (size - at >= kFrameHeaderBytes) {
        int32_t length = 0;
        std::memcpy(&length, bytes + at + 8, sizeof length);
        // The limit covers the whole frame, header included, hence the subtraction.
        if (length < 0 || length > largestFrame - kFrameHeaderBytes) {
            corrupt = true;
            break;
        }
        // Compared by subtraction because adding a large length to the position could overflow.
        if (length > size - at - kFrameHeaderBytes)
            break;
        at += kFrameHeaderBytes + length;
    }
    return at;
}

} // namespace kx::plugin::link
