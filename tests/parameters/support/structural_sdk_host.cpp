/*
 * Plays the host's part for an SDK module and feeds it audio in pieces. After attach, render cuts
 * the requested span at block boundaries, points the pins at each piece, hands over the events
 * that fall in it and calls process. Whatever the module sends back during that call is stamped
 * with pieceStart plus its position, which puts the records on the same absolute clock as the
 * events.
 */
#include "structural_sdk_host.h"

#include <algorithm>
#include <cstring>

#include "engine/SharedLookupTables.h"

using namespace kx::engine;

namespace structural_test {

namespace {

class CloneIterator final : public kxmp::IMpCloneIterator {
public:
    // Works on its own copy of the list, so changes to the host's clones during a walk have no
    // effect on it.
    explicit CloneIterator(std::vector<MpPluginBase*> clones) : clones_(std::move(clones)) {}
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        *out = iid == kxmp::MP_IID_UNKNOWN ? static_cast<kxmp::IMpCloneIterator*>(this) : nullptr;
        // A successful query hands out a new reference, which the caller must release.
        if (*out)
            addRef();
        return *out ? kxmp::MP_OK : kxmp::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++references_; }
    int32_t release() override
    {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const int32_t left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t first() override
    {
        index_ = 0;
        return kxmp::MP_OK;
    }
    int32_t next(kxmp::IMpUnknown** plugin) override
    {
        *plugin = nullptr;
        // The output is already null here, so the end of the list gives both a failure code and a
        // null plugin.
        if (index_ >= clones_.size())
            return kxmp::MP_FAIL;
        *plugin = static_cast<kxmp::IMpPlugin2*>(clones_[index_++]);
        // No reference is added for the plugin handed out.
        return kxmp::MP_OK;
    }

private:
    ~CloneIterator() = default;
    std::vector<MpPluginBase*> clones_;
    size_t index_ = 0;
    // Starts at one for whoever created the iterator; createCloneIterator passes that reference to
    // its caller.
    int32_t references_ = 1;
};

} // namespace

void SdkHost::attach(MpPluginBase& module)
{
    static_cast<kxmp::IMpPlugin2&>(module).setHost(static_cast<kxmp::IMpHost*>(this));
}

int32_t SdkHost::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    *out = nullptr;
    if (iid == kxmp::MP_IID_UNKNOWN || iid == kxmp::MP_IID_HOST)
        *out = static_cast<kxmp::IMpHost*>(this);
    else if (iid == kxmp::MP_IID_PROCESSOR_HOST)
        *out = static_cast<kxmp::IKxmpHost*>(this);
    return *out ? kxmp::MP_OK : kxmp::MP_NOSUPPORT;
}

int32_t SdkHost::setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied because the module's data need not outlast the call. A negative size is
    // recorded as an empty write.
    pinWrites.push_back({pieceStart + blockPosition, pinId, std::vector<uint8_t>(bytes, bytes + std::max(size, 0))});
    return kxmp::MP_OK;
}

int32_t SdkHost::setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming)
{
    streamingCalls.push_back({pieceStart + blockPosition, pinId, isStreaming != 0});
    return kxmp::MP_OK;
}

int32_t SdkHost::createCloneIterator(void** out)
{
    *out = static_cast<kxmp::IMpCloneIterator*>(new CloneIterator(clones));
    return kxmp::MP_OK;
}

int32_t SdkHost::allocateSharedMemory(const wchar_t* name, void** out, float rate, int32_t size, int32_t& needsInitialise)
{
    // The engine function fills a plain int, which is then copied into the caller's int32_t. The
    // leading :: selects that global function; without it the member's own name would be found.
    int needs = 0;
    const int result = ::allocateSharedMemory(name, out, rate, size, needs, SLS_PER_INSTANCE, this);
    needsInitialise = needs;
    return result;
}

std::vector<SdkHost::StreamingCall> SdkHost::streamingOf(int32_t pinId) const
{
    std::vector<StreamingCall> list;
    for (const auto& call : streamingCalls)
        if (call.pinId == pinId)
            list.push_back(call);
    return list;
}

TimedEvent floatEvent(int64_t time, int32_t pinId, float value)
{
    // The empty braces zero all eight bytes, so those beyond the value's size are defined when
    // render copies the full eight.
    TimedEvent e{time, kxmp::EVENT_PIN_SET, pinId, 4, {}};
    std::memcpy(e.bytes, &value, 4);
    return e;
}

TimedEvent boolEvent(int64_t time, int32_t pinId, bool value)
{
    TimedEvent e{time, kxmp::EVENT_PIN_SET, pinId, 1, {}};
    e.bytes[0] = value ? 1 : 0;
    return e;
}

TimedEvent streamingEvent(int64_t time, int32_t pinId, bool streaming)
{
    return {time, streaming ? kxmp::EVENT_PIN_STREAMING_START : kxmp::EVENT_PIN_STREAMING_STOP, pinId, 0, {}};
}

TimedEvent graphStartEvent()
{
    // Time 0 lies before a later start, in which case render delivers it at the beginning of the
    // first piece.
    return {0, kxmp::EVENT_GRAPH_START, 0, 0, {}};
}

void render(MpPluginBase& module, SdkHost& host, const std::vector<AudioPin>& pins, std::vector<TimedEvent> events,
            int64_t start, int64_t frames)
{
    // Events with equal times keep the order the test gave them.
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
    const int64_t end = start + frames;
    int64_t t = start;
    size_t next = 0;
    while (t < end) {
        // The next multiple of the block size after t. With blocks of 64, start 100 and 100
        // frames, the pieces are 100 to 128, 128 to 192 and 192 to 200.
        const int64_t blockEnd = (t / host.blockSize + 1) * host.blockSize;
        const int64_t pieceEnd = std::min(blockEnd, end);
        const int32_t n = static_cast<int32_t>(pieceEnd - t);
        // Signals are indexed by absolute time, so each buffer must reach start + frames even when
        // start isn't zero.
        for (const AudioPin& pin : pins)
            module.setBuffer(pin.pinId, pin.signal + t);
        std::vector<kxmp::MpEvent> list;
        // The index carries over between pieces, so an event is delivered once; those at or after
        // the end of the span are not delivered.
        for (; next < events.size() && events[next].time < pieceEnd; ++next) {
            const TimedEvent& e = events[next];
            kxmp::MpEvent m{};
            // Events earlier than the piece are clamped to its first sample.
            m.timeDelta = static_cast<int32_t>(std::max<int64_t>(e.time - t, 0));
            m.eventType = e.type;
            m.parm1 = e.pinId;
            m.parm2 = e.size;
            std::memcpy(&m.parm3, e.bytes, 8);
            list.push_back(m);
        }
        // Linked only once the list is complete, since push_back may move the elements and leave
        // earlier pointers dangling.
        for (size_t i = 0; i + 1 < list.size(); ++i)
            list[i].next = &list[i + 1];
        // Must be set before process, because calls the module makes from inside it are stamped
        // with this value.
        host.pieceStart = t;
        static_cast<kxmp::IMpPlugin2&>(module).process(n, list.empty() ? nullptr : list.data());
        t = pieceEnd;
    }
}

} // namespace structural_test
