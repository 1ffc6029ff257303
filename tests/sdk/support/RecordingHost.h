#pragma once
// A DSP module host for tests: answers the host interfaces and records every call a module makes
// into one ordered log of text lines, so a test can check what happened and in which order.
// Modules may add their own lines through sendMessageToGui with kTraceMessageId (UTF-8 text).

#include "sdk/mp_api.h"
#include "support/TraceId.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx_test {

struct PinWrite {
    int32_t position;
    int32_t pinId;
    std::vector<uint8_t> bytes;
};

class RecordingHost final : public kxmp::IMpHost, public kxmp::IKxmpHost, public kxmp::IEmbeddedFileSupport {
public:
    int32_t blockSize = 8;
    float sampleRate = 48000.0f;
    bool offerProcessorHost = true;
    bool offerFileSupport = true;

    std::vector<std::string> log;
    std::vector<PinWrite> pinWrites;  // setPin calls, with their bytes
    int32_t sleepCalls = 0;
    int32_t latency = -1;

    // Lines of the log that start with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
    void clear();

    // IMpUnknown (all three parts): lives in the test, counts nothing.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // IMpHost
    int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) override;
    int32_t sleep() override;
    int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) override;
    int32_t getBlockSize(int32_t& size) override;
    int32_t getSampleRate(float& rate) override;
    int32_t getHandle(int32_t& handle) override;
    int32_t getHostId(int32_t maxChars, wchar_t* id) override;
    int32_t getHostVersion(int32_t& version) override;
    int32_t reserved(int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t createPinIterator(kxmp::IMpPinIterator** out) override;
    int32_t isCloned(int32_t* result) override;
    int32_t createCloneIterator(void** out) override;
    int32_t allocateSharedMemory(const wchar_t*, void** out, float, int32_t, int32_t&) override;
    int32_t resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* result) override;
    int32_t openProtectedFile(const wchar_t*, kxmp::IProtectedFile** out) override;

    // IKxmpHost
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) override;
    int32_t setLatency(int32_t samples) override;
    int32_t getBlockSize() override { return blockSize; }
    float getSampleRate() override { return sampleRate; }
    int32_t getHandle() override { return 7; }

    // IEmbeddedFileSupport: names resolve under "/fixtures/"; no file opens.
    int32_t resolveFilename(const char* name, kxmp::IString* result) override;
    int32_t openUri(const char* uri, kxmp::IMpUnknown** file) override;

    // A host with the module's pins as (id, direction, datatype) for createPinIterator.
    struct PinInfo {
        int32_t id, direction, datatype;
    };
    std::vector<PinInfo> pinList;
};

} // namespace kx_test
