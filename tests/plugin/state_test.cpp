// Through the real bundle: the host-state blob. A saved state renders the same in a fresh
// instance, and malformed blobs are refused without touching the engine or the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/FixtureBundle.h"
#include "public.sdk/source/common/memorystream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::string blobOf(const std::string& text)
{
    const auto n = static_cast<uint32_t>(text.size());
    std::string b{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    return b + text;
}

int32_t countOf(const std::string& blob)
{
    int32_t n = 0;
    std::memcpy(&n, blob.data(), 4);
    return n;
}

std::vector<kx::host::Scheduled> phrase()
{
    std::vector<kx::host::Scheduled> s;
    for (int i = 0; i < 4; ++i) {
        kx::host::Scheduled on, off;
        on.frame = 100 + 3000 * i;
        on.event = fixture::noteOn(0, 57 + 4 * i);
        off.frame = on.frame + 2500;
        off.event = fixture::noteOff(0, 57 + 4 * i);
        s.push_back(on);
        s.push_back(off);
    }
    return s;
}

std::vector<float> renderAll(kx::host::PluginInstance& p, int frames)
{
    kx::host::RenderSettings settings;
    settings.sampleRate = 48000.0;
    settings.block = 128;
    settings.frames = frames;
    settings.channels = p.outputChannels();
    kx::host::WavData wav;
    std::string error;
    EXPECT_TRUE(kx::host::render(p, phrase(), settings, wav, nullptr, error));
    return wav.samples;
}

TEST(HostState, SavedWhilePlayingRendersTheSameInAFreshInstance)
{
    kx::host::PluginModule& module = fixture::instrument();
    // A: playing, its levels moved by the host (parameter Index 0) and by CC 7 (automation of
    // Index 1 through the I/O container's automator).
    auto a = fixture::running(module);
    ASSERT_TRUE(a);
    kx::host::ParameterChanges changes;
    changes.add(0, 10, 0.3);
    changes.add(10007, 20, 0.5);  // CC 7, channel 1
    kx::host::EventList notes;
    Event on = fixture::noteOn(5, 64);
    notes.addEvent(on);
    ASSERT_EQ(a->process(256, &notes, &changes), kResultOk);
    // The host asks for the state while its audio thread goes on processing.
    std::atomic<bool> playing{true};
    std::thread audio([&] {
        while (playing.load())
            a->process(256);
    });
    std::string saved;
    const bool got = a->getState(saved);
    playing.store(false);
    audio.join();
    ASSERT_TRUE(got);
    ASSERT_GE(saved.size(), 4u);
    EXPECT_EQ(static_cast<size_t>(countOf(saved)), saved.size() - 4);

    // B: fresh, given A's state; C: fresh, given A's changes by the host instead.
    std::string error;
    auto b = kx::host::PluginInstance::create(module, error);
    ASSERT_TRUE(b);
    tresult controllerResult = kResultFalse;
    ASSERT_EQ(b->setState(saved, &controllerResult), kResultOk);
    EXPECT_EQ(controllerResult, kResultOk);
    b->setup(48000.0, 512);
    b->start();
    auto c = fixture::running(module);
    ASSERT_TRUE(c);
    c->process(64, nullptr, &changes);

    const std::vector<float> fromState = renderAll(*b, 16000);
    const std::vector<float> fromHost = renderAll(*c, 16000);
    ASSERT_EQ(fromState.size(), fromHost.size());
    EXPECT_EQ(std::memcmp(fromState.data(), fromHost.data(), fromState.size() * sizeof(float)), 0);
    // The state carried both levels: outputs 1 and 2 of a frame.
    EXPECT_FLOAT_EQ(fromState[3 * 1000 + 1], 0.3f);
    EXPECT_FLOAT_EQ(fromState[3 * 1000 + 2], 0.5f);
}

TEST(HostState, MalformedBlobsAreRefusedAndChangeNothing)
{
    kx::host::PluginModule& module = fixture::instrument();
    auto p = fixture::running(module);
    ASSERT_TRUE(p);
    kx::host::ParameterChanges changes;
    changes.add(0, 0, 0.25);
    p->process(64, nullptr, &changes);
    // Inactive, the state is read and written directly (no audio thread to hand it to).
    p->stop();
    std::string before;
    ASSERT_TRUE(p->getState(before));
    const std::string text = before.substr(4);

    std::string overCap = "\x01\x00\x00\x04";  // 64 MiB + 1
    overCap += "<Preset/>";
    struct Row {
        const char* name;
        std::string blob;
    } const rows[] = {
        {"empty stream", ""},
        {"count cut short", std::string("\x05\x00", 2)},
        {"negative count", std::string("\xFF\xFF\xFF\xFF", 4) + text},
        {"count past the end", blobOf(text).substr(0, 4) + text.substr(0, text.size() / 2)},
        {"over the cap", overCap},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tresult controllerResult = kResultOk;
        EXPECT_EQ(p->setState(row.blob, &controllerResult), kResultFalse);
        EXPECT_EQ(controllerResult, kResultFalse);
        std::string after;
        ASSERT_TRUE(p->getState(after));
        EXPECT_EQ(after, before);
    }
    // A blob of only a zero count is well-formed (an empty preset text).
    EXPECT_EQ(p->setState(std::string(4, '\0')), kResultOk);
}

// A stream that takes at most `room` bytes.
class ShortStream : public IBStream {
public:
    explicit ShortStream(int32 room) : room_(room) {}
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void*, int32, int32* n) override
    {
        if (n)
            *n = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API write(void*, int32 bytes, int32* n) override
    {
        const int32 took = std::min(bytes, room_);
        room_ -= took;
        if (n)
            *n = took;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64*) override { return kResultFalse; }

private:
    int32 room_;
};

TEST(HostState, GetStateChecksItsWrites)
{
    auto p = fixture::running(fixture::instrument());
    ASSERT_TRUE(p);
    p->stop();
    for (const int32 room : {0, 3, 4, 100}) {
        SCOPED_TRACE(room);
        ShortStream stream(room);
        EXPECT_EQ(p->component()->getState(&stream), kResultFalse);
    }
    MemoryStream whole;
    EXPECT_EQ(p->component()->getState(&whole), kResultOk);
}

} // namespace
