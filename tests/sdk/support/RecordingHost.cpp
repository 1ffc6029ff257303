/*
 * Answers a module's host calls with fixed or test-set values, and turns pin writes, streaming
 * changes, sleeps, GUI messages and latency reports into text lines in one shared log. A module
 * reaches the three host interfaces through queryInterface, and because they all act on the same
 * object, calls made through different interfaces land in that log in call order. Requests for
 * clones, shared memory and files fail, with pointer outputs set to null first. The log and the
 * stored pin writes grow until clear() is called.
 */
#include "support/RecordingHost.h"

#include "sdk/MpRefCounted.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace kx_test {

namespace {

// Walks its own copy of the pin list, so a test may change pinList without disturbing an iterator
// already handed out. The index starts at 0, so the getters work even before first() is called.
class PinIterator final : public kxmp::MpRefCounted<kxmp::IMpPinIterator> {
public:
    explicit PinIterator(std::vector<RecordingHost::PinInfo> pins) : pins_(std::move(pins)) {}
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override {
        return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, kxmp::MP_IID_PIN_ITERATOR);
    }
    int32_t getCount(int32_t& count) override {
        count = static_cast<int32_t>(pins_.size());
        return kxmp::MP_OK;
    }
    int32_t first() override {
        index_ = 0;
        return index_ < pins_.size() ? kxmp::MP_OK : kxmp::MP_FAIL;
    }
    // Steps past the end and stays there: with two pins the first call returns MP_OK, the second
    // MP_FAIL, and the getters then fail until first() resets the index.
    int32_t next() override {
        ++index_;
        return index_ < pins_.size() ? kxmp::MP_OK : kxmp::MP_FAIL;
    }
    int32_t getPinId(int32_t& id) override { return get(&RecordingHost::PinInfo::id, id); }
    int32_t getPinDirection(int32_t& d) override { return get(&RecordingHost::PinInfo::direction, d); }
    int32_t getPinDatatype(int32_t& t) override { return get(&RecordingHost::PinInfo::datatype, t); }

private:
    // The member pointer lets the three getters share one bounds check. On failure out keeps its
    // old value.
    int32_t get(int32_t RecordingHost::PinInfo::*field, int32_t& out) {
        if (index_ >= pins_.size())
            return kxmp::MP_FAIL;
        out = pins_[index_].*field;
        return kxmp::MP_OK;
    }
    std::vector<RecordingHost::PinInfo> pins_;
    std::size_t index_ = 0;
};

} // namespace

std::vector<std::string> RecordingHost::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> r;
    // compare looks at no more than prefix.size() characters, so a line shorter than the prefix
    // does not match, and an empty prefix matches every line.
    for (const std::string& line : log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            r.push_back(line);
    return r;
}

// Forgets recorded calls only; latency, pinList and the settings keep their values.
void RecordingHost::clear() {
    log.clear();
    pinWrites.clear();
    sleepCalls = 0;
}

int32_t RecordingHost::queryInterface(const kxmp::MpGuid& iid, void** out) {
    *out = nullptr;
    // Each cast selects the base part whose function table the caller expects, since the void
    // pointer carries no type. MP_IID_UNKNOWN gets the IMpHost part, so that answer is the same
    // pointer each time. No reference is added because addRef() counts nothing here.
    if (iid == kxmp::MP_IID_UNKNOWN || iid == kxmp::MP_IID_HOST)
        *out = static_cast<kxmp::IMpHost*>(this);
    else if (iid == kxmp::MP_IID_PROCESSOR_HOST && offerProcessorHost)
        *out = static_cast<kxmp::IKxmpHost*>(this);
    else if (iid == kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT && offerFileSupport)
        *out = static_cast<kxmp::IEmbeddedFileSupport*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    return kxmp::MP_OK;
}

int32_t RecordingHost::setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) {
    PinWrite w{blockPosition, pinId, {}};
    // The bytes are copied, so the caller may reuse its buffer. With null data or a size of 0 the
    // write is still recorded, with empty bytes.
    if (size > 0 && data)
        w.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    pinWrites.push_back(w);
    log.push_back("setPin @" + std::to_string(blockPosition) + " pin" + std::to_string(pinId) + " size" +
                  std::to_string(size));
    return kxmp::MP_OK;
}

int32_t RecordingHost::setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) {
    log.push_back("streaming @" + std::to_string(blockPosition) + " pin" + std::to_string(pinId) +
                  (isStreaming ? " on" : " off"));
    return kxmp::MP_OK;
}

int32_t RecordingHost::setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) {
    // The explicit 1 or 0 selects the int32_t overload; passing the bool on would make this
    // function call itself without end.
    return setPinStreaming(blockPosition, pinId, isStreaming ? 1 : 0);
}

int32_t RecordingHost::sleep() {
    ++sleepCalls;
    log.push_back("sleep");
    return kxmp::MP_OK;
}

int32_t RecordingHost::sendMessageToGui(int32_t id, int32_t size, const void* data) {
    // Trace text is taken by its size and needs no terminator. A trace with null data falls
    // through to the generic line.
    if (id == kTraceMessageId && size >= 0 && data)
        log.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
    else
        log.push_back("message " + std::to_string(id) + " size" + std::to_string(size));
    return kxmp::MP_OK;
}

int32_t RecordingHost::getBlockSize(int32_t& size) {
    size = blockSize;
    return kxmp::MP_OK;
}

int32_t RecordingHost::getSampleRate(float& rate) {
    rate = sampleRate;
    return kxmp::MP_OK;
}

int32_t RecordingHost::getHandle(int32_t& handle) {
    // The same value as the getHandle() overload without parameters, so both interfaces agree.
    handle = 7;
    return kxmp::MP_OK;
}

int32_t RecordingHost::getHostId(int32_t maxChars, wchar_t* id) {
    const wchar_t name[] = L"test host";
    if (!id || maxChars <= 0)
        return kxmp::MP_FAIL;
    // Keeps one place for the terminator: maxChars 5 copies four characters, "test", and writes
    // the 0 at id[4]. A cut name still returns MP_OK.
    const int32_t n = std::min<int32_t>(maxChars - 1, static_cast<int32_t>(std::wcslen(name)));
    std::wmemcpy(id, name, static_cast<std::size_t>(n));
    id[n] = 0;
    return kxmp::MP_OK;
}

int32_t RecordingHost::getHostVersion(int32_t& version) {
    version = 1;
    return kxmp::MP_OK;
}

int32_t RecordingHost::createPinIterator(kxmp::IMpPinIterator** out) {
    *out = new PinIterator(pinList);
    return kxmp::MP_OK;
}

int32_t RecordingHost::isCloned(int32_t* result) {
    *result = 0;
    return kxmp::MP_OK;
}

int32_t RecordingHost::createCloneIterator(void** out) {
    *out = nullptr;
    return kxmp::MP_FAIL;
}

int32_t RecordingHost::allocateSharedMemory(const wchar_t*, void** out, float, int32_t, int32_t&) {
    *out = nullptr;
    return kxmp::MP_FAIL;
}

int32_t RecordingHost::resolveFilename(const wchar_t*, int32_t maxChars, wchar_t* result) {
    // Leaves an empty string behind, so a caller that ignores the failure still reads terminated
    // text.
    if (result && maxChars > 0)
        result[0] = 0;
    return kxmp::MP_FAIL;
}

int32_t RecordingHost::openProtectedFile(const wchar_t*, kxmp::IProtectedFile** out) {
    *out = nullptr;
    return kxmp::MP_FAIL;
}

int32_t RecordingHost::setLatency(int32_t samples) {
    // Holds the latest value only; earlier ones remain in the log.
    latency = samples;
    log.push_back("latency " + std::to_string(samples));
    return kxmp::MP_OK;
}

int32_t RecordingHost::resolveFilename(const char* name, kxmp::IString* result) {
    if (!name || !result)
        return kxmp::MP_FAIL;
    // Plain joining with no check that the file exists: "a.wav" becomes "/fixtures/a.wav".
    const std::string path = std::string("/fixtures/") + name;
    return result->setData(path.data(), static_cast<int32_t>(path.size()));
}

int32_t RecordingHost::openUri(const char*, kxmp::IMpUnknown** file) {
    *file = nullptr;
    return kxmp::MP_FAIL;
}

} // namespace kx_test
