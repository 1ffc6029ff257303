// A host without a run loop: the controller's timer runs on its own thread while a host
// thread calls into the controller (or a program standing in for the editor does) and
// another delivers the processor's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "EditorStandIn.h"
#include "HostObjects.h"
#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "plugin/KxLinkProtocol.h"
#include "plugin/VST3Controller.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace kx::plugin;

namespace {

// A controller initialised by a host that offers no run loop: its timer has a thread of its own.
struct OwnLoopController {
    ctltest::FixtureBundle bundle{ctltest::parameterFile(R"(
        <Parameter Name="Cutoff" Index="3" Handle="10" RangeMaximum="1" val="0"/>
        <Parameter Name="Mix" Private="1" Handle="11" RangeMaximum="1" val="0"/>)"),
                                  ctltest::factoryFile("numMidiIn=\"1\"")};
    CModuleFactory registry;
    kx::host::HostContext host; // no run loop
    kx::host::ComponentHandler handler;
    VST3Controller* c = new VST3Controller(*bundle.info, registry);

    ~OwnLoopController() { c->release(); }
};

// The processor's messages, as its communication thread delivers them: values of `handles`
// counting up to 1 in 200 steps.
std::thread processorThread(VST3Controller* c, std::vector<int32_t> handles, const std::atomic<bool>& stop)
{
    return std::thread([c, handles, &stop] {
        for (int i = 1; i <= 200 && !stop; ++i) {
            std::string frames;
            for (int32_t handle : handles)
                frames += ctltest::frame(handle, id_to_long("ppc"),
                                         std::string(1, '\0') + ctltest::le32(0) + ctltest::bytesOf(i / 200.0f) + ctltest::le32(-1));
            HostMessage message;
            message.setMessageID(kx::plugin::link::kMessageId);
            message.getAttributes()->setBinary(kx::plugin::link::kDataAttribute, frames.data(), static_cast<uint32>(frames.size()));
            c->notify(&message);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
}

} // namespace

TEST(Vst3ControllerThreads, OwnTimerThreadBesideHostCalls)
{
    OwnLoopController f;
    VST3Controller* c = f.c;
    ASSERT_EQ(c->initialize(&f.host), kResultOk);
    ASSERT_EQ(c->runLoopKind(), VST3Controller::RunLoopKind::ownThread);

    std::atomic<bool> stop{false};
    std::thread processor = processorThread(c, {10, 11}, stop);
    // The host's own calls meanwhile.
    std::thread hostThread([&] {
        c->setComponentHandler(&f.handler);
        for (int i = 0; i < 2000 && !stop; ++i) {
            ParameterInfo info{};
            c->getParameterInfo(i % c->getParameterCount(), info);
            c->setParamNormalized(10007, (i % 100) / 100.0);
            (void)c->getParamNormalized(3);
            String128 text{};
            c->getParamStringByValue(3, 0.5, text);
        }
    });

    // The timer reads the messages on its thread: the last value arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c->getParamNormalized(3) < 1.0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c->getParamNormalized(3), 1.0);
    {
        std::lock_guard<std::recursive_mutex> guard(c->entryMutex());
        EXPECT_LT(c->startupCounter(), MpController::kStartupTicks);
        EXPECT_EQ(c->findParameter(11)->getNormalized(), 1.0f);
    }
    stop = true;
    processor.join();
    hostThread.join();
    EXPECT_EQ(c->terminate(), kResultOk);
}

// A program standing in for the editor, driven from a host thread while the controller's own
// timer thread applies the processor's values: both sides reach the parameters under one lock.
TEST(Vst3ControllerThreads, EditorStandInBesideOwnTimerThread)
{
    OwnLoopController f;
    VST3Controller* c = f.c;
    ASSERT_EQ(c->initialize(&f.host), kResultOk);
    ASSERT_EQ(c->runLoopKind(), VST3Controller::RunLoopKind::ownThread);
    c->setComponentHandler(&f.handler);

    std::atomic<bool> stop{false};
    std::thread processor = processorThread(c, {10}, stop);
    {
        kx::host::EditorStandIn editor(c);
        editor.offerDialogs(false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            const float mix = static_cast<float>(i % 100) / 100.0f;
            editor.setRaw(11, ctltest::bytesOf(mix));
            EXPECT_EQ(editor.value(11), ctltest::bytesOf(mix));
            (void)editor.value(10);
            (void)editor.hostControlHandle(HC_PROGRAM);
            if (c->getParamNormalized(3) >= 1.0)
                break;
        }
    }
    EXPECT_EQ(c->getParamNormalized(3), 1.0);
    stop = true;
    processor.join();
    EXPECT_EQ(c->terminate(), kResultOk);
}
