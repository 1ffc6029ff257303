#pragma once
// Small modules and SDK objects for the registry tests.
//
//   TestListingUg     a built-in module that lists pins: "In" (audio in), "Out"
//                     (audio out), "Panel" (GUI only), "Dual" (GUI and DSP), "Level"
//                     (parameter pin with parameter id -1); counts its instances.
//   SdkObject<...>    reference-counted SDK objects answering chosen interfaces;
//                     counts live objects so a test sees that every one was released.
//   FakeAdapters      stands in for the engine's SDK adapters; each adapter holds
//                     the plug-in it wraps.
#include "engine/KxmpApi.h"
#include "engine/SdkModuleAdapters.h"
#include "engine/ug_base.h"
#include "sdk/mp_ptr.h"
#include "support/CountedSdkObject.h"

#include <atomic>
#include <string>

using namespace kx::engine;

namespace kx::test {

class TestListingUg : public kx::engine::ug_base {
public:
    static ug_base* CreateObject() { return new TestListingUg; }
    TestListingUg() { ++constructed; }
    ~TestListingUg() override { ++destroyed; }
    ug_base* Create() override { return new TestListingUg; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;

    static inline std::atomic<int> constructed{0};
    static inline std::atomic<int> destroyed{0};

    float* in = nullptr;
    float* out = nullptr;
    float level = 0;
};

// A module with no pins of its own.
class EmptyUg : public ug_base {
public:
    static kx::engine::ug_base* CreateObject() { return new EmptyUg; }
    kx::engine::ug_base* Create() override { return new EmptyUg; }
};

inline std::atomic<int> liveSdkObjects{0};

// A DSP object of the newer SDK interface.
class TestPlugin2 final : public CountedSdkObject<kxmp::IMpPlugin2> {
public:
    TestPlugin2() : CountedSdkObject(liveSdkObjects, {kxmp::MP_IID_PLUGIN2}) {}
    int32_t setHost(kxmp::IMpUnknown*) override { return 0; }
    int32_t open() override { return 0; }
    int32_t setBuffer(int32_t, float*) override { return 0; }
    void process(int32_t, const kxmp::MpEvent*) override {}
    int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override { return 0; }
};

// Factory functions of the kind module files register.
kxmp::IMpUnknown* makeTestPlugin2();
kxmp::IMpUnknown* makeGuiObject();          // answers MP_IID_GUI_PLUGIN2
kxmp::IMpUnknown* makeOtherGuiObject();     // answers MP_IID_GUI_PLUGIN
kxmp::IMpUnknown* makeOldPlugin();          // answers MP_IID_PLUGIN only

// What a fake adapter wraps.
class FakeAdapter : public ug_base {
public:
    kx::engine::ug_base* Create() override { return nullptr; }
    std::string kind;  // "plugin2", "legacy", "audio"
    kxmp::MpPtr<kxmp::IMpPlugin2> plugin2;
    kxmp::MpPtr<kxmp::IMpPlugin> legacy;
    kxmp::MpPtr<kx::engine::api::IAudioPlugin> audio;
    kx::engine::Module_Info* madeFor = nullptr;
    // The host the legacy plug-in is created with.
    struct Host;
    Host* host = nullptr;
    ~FakeAdapter() override;
};

class FakeAdapters final : public kx::engine::ISdkModuleAdapters {
public:
    FakeAdapters();   // installs itself
    ~FakeAdapters() override;  // restores the previous adapters
    kx::engine::ug_base* adaptPlugin2(kxmp::IMpPlugin2* plugin) override;
    kx::engine::ug_base* createLegacyAdapter(kxmp::IMpHost** host) override;
    void attachLegacyPlugin(kx::engine::ug_base* adapter, kxmp::IMpPlugin* plugin) override;
    kx::engine::ug_base* adaptAudioPlugin(kx::engine::Module_Info* description, kx::engine::api::IAudioPlugin* plugin) override;

private:
    ISdkModuleAdapters* previous_;
};

} // namespace kx::test
