#pragma once
// A host for running the structural SDK modules (voice mute, latency adjuster, DAW sample
// rate, poly-to-mono helper) without the engine: it records what the module sends, shares
// memory through the engine's shared tables, lists clones, and renders blocks the way the
// engine's adapter does (buffers pointed at the piece, events with deltas inside it).
#include <cstdint>
#include <vector>

#include "sdk/MpPluginBase.h"
#include "sdk/mp_api.h"

namespace structural_test {

class SdkHost final : public kxmp::IMpHost, public kxmp::IKxmpHost {
public:
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;

    struct StreamingCall {
        int64_t time;  // absolute: piece start + position
        int32_t pinId;
        bool streaming;
    };
    struct PinWrite {
        int64_t time;
        int32_t pinId;
        std::vector<uint8_t> bytes;
    };
    std::vector<StreamingCall> streamingCalls;
    std::vector<PinWrite> pinWrites;
    std::vector<int64_t> sleepTimes;  // piece starts of the sleep calls
    std::vector<MpPluginBase*> clones;  // what the clone iterator lists, in order
    int64_t pieceStart = 0;             // added to positions in the records

    // Connects the module to this host (setHost).
    void attach(MpPluginBase& module);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) override
    {
        return setPinStreaming(blockPosition, pinId, static_cast<int32_t>(isStreaming));
    }
    int32_t sleep() override
    {
        sleepTimes.push_back(pieceStart);
        return kxmp::MP_OK;
    }
    int32_t sendMessageToGui(int32_t, int32_t, const void*) override { return kxmp::MP_OK; }
    int32_t getBlockSize(int32_t& size) override
    {
        size = blockSize;
        return kxmp::MP_OK;
    }
    int32_t getSampleRate(float& rate) override
    {
        rate = sampleRate;
        return kxmp::MP_OK;
    }
    int32_t getHandle(int32_t& handle) override
    {
        handle = -30;
        return kxmp::MP_OK;
    }
    int32_t getHostId(int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t getHostVersion(int32_t& version) override
    {
        version = 0;
        return kxmp::MP_OK;
    }
    int32_t reserved(int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t createPinIterator(kxmp::IMpPinIterator** out) override
    {
        *out = nullptr;
        return kxmp::MP_FAIL;
    }
    int32_t isCloned(int32_t* result) override
    {
        *result = clones.size() > 1 ? 1 : 0;
        return kxmp::MP_OK;
    }
    int32_t createCloneIterator(void** out) override;
    int32_t allocateSharedMemory(const wchar_t* name, void** out, float rate, int32_t size,
                                 int32_t& needsInitialise) override;
    int32_t resolveFilename(const wchar_t*, int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t openProtectedFile(const wchar_t*, kxmp::IProtectedFile** out) override
    {
        *out = nullptr;
        return kxmp::MP_FAIL;
    }

    int32_t setLatency(int32_t) override { return kxmp::MP_OK; }
    int32_t getBlockSize() override { return blockSize; }
    float getSampleRate() override { return sampleRate; }
    int32_t getHandle() override { return -30; }

    // Streaming calls for one pin, in order.
    std::vector<StreamingCall> streamingOf(int32_t pinId) const;
};

// Renders `frames` samples of a module whose audio pins are given as whole-signal buffers
// (pin id, buffer), in pieces of the host's block size, with events at absolute times.
struct TimedEvent {
    int64_t time;
    int32_t type;
    int32_t pinId;
    int32_t size;
    uint8_t bytes[8];
};
TimedEvent floatEvent(int64_t time, int32_t pinId, float value);
TimedEvent boolEvent(int64_t time, int32_t pinId, bool value);
TimedEvent streamingEvent(int64_t time, int32_t pinId, bool streaming);
TimedEvent graphStartEvent();

struct AudioPin {
    int32_t pinId;
    float* signal;
};
// Renders [start, start + frames) with the pieces cut at block boundaries.
void render(MpPluginBase& module, SdkHost& host, const std::vector<AudioPin>& pins, std::vector<TimedEvent> events,
            int64_t start, int64_t frames);

} // namespace structural_test
