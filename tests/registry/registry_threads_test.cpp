// The registry's two first-use races: the bundle database asked for by the
// controller and the processor at once, and one external bundle needed by a
// GUI build and a DSP build at once. Run under ThreadSanitizer.
#include "engine/CModuleFactory.h"
#include "support/PluginFolder.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

using namespace kx::engine;

namespace {

TEST(ModuleRegistryThreads, TheDatabaseIsReadOnceWhenTwoThreadsAsk) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> reads{0};
        CModuleFactory registry({[&](const char*) {
                                     ++reads;
                                     // Widen the window in which the other thread arrives.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     return std::string(R"(<Document><PluginList><Plugin id="A"/><Plugin id="B"/>
                                         </PluginList></Document>)");
                                 },
                                 {}});
        std::latch start(2);
        std::atomic<int> found{0};
        auto ask = [&] {
            start.arrive_and_wait();
            registry.RegisterExternalPluginsXmlOnce(nullptr);
            // Whoever returns sees the whole database.
            if (registry.GetById(L"A") && registry.GetById(L"B"))
                ++found;
        };
        std::thread controller(ask);
        std::thread processor(ask);
        controller.join();
        processor.join();
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(found, 2);
    }
}

TEST(ModuleRegistryThreads, ABundleIsLoadedOnceWhenTwoBuildsNeedIt) {
    kx::test::PluginFolder plugins;
    plugins.addBundle("Good.kxm", KX_FIXTURE_BUNDLE_GOOD);
    const std::string folderText = plugins.str();
    const std::wstring folder(folderText.begin(), folderText.end());
    CModuleFactory registry({[](const char*) {
                                 return std::string(R"(<Document><PluginList>
          <Plugin id="Fixture Gain" imbeddedFilename="Good.kxm"><Audio><Pin name="In"/></Audio></Plugin>
          <Plugin id="Fixture Missing" imbeddedFilename="Missing.kxm"><Audio><Pin name="In"/></Audio></Plugin>
          </PluginList></Document>)");
                             },
                             [folder] { return folder; }});
    registry.RegisterExternalPluginsXmlOnce();
    kx::test::FakeAdapters adapters;

    Module_Info* gain = registry.GetById(L"Fixture Gain");
    Module_Info* missing = registry.GetById(L"Fixture Missing");
    ASSERT_TRUE(gain && missing);
    testing::internal::CaptureStdout();
    std::latch start(2);
    std::unique_ptr<ug_base> dsp;
    kxmp::MpPtr<kxmp::IMpUnknown> gui;
    bool missingDsp = true, missingGui = true;
    std::thread audio([&] {
        start.arrive_and_wait();
        dsp.reset(gain->BuildSynthOb());
        missingDsp = missing->BuildSynthOb() != nullptr;
    });
    std::thread ui([&] {
        start.arrive_and_wait();
        gui = kxmp::MpPtr<kxmp::IMpUnknown>::attach(gain->Build(2, true));
        missingGui = missing->Build(2, true) != nullptr;
    });
    audio.join();
    ui.join();
    // The missing bundle was looked for once, by whichever thread came first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't make URL reference for plugin\n");
    EXPECT_NE(dsp, nullptr);
    EXPECT_TRUE(gui);
    EXPECT_FALSE(missingDsp);
    EXPECT_FALSE(missingGui);
}

} // namespace
