#include "support/TestModules.h"

#include <cstring>

using namespace kx::engine;

namespace kx::test {
using namespace foundation;

// In and Out pass the address of their member twice, as the variable and as the last argument. The
// two GUI pins have no variable, and Level has one but passes null last.
void TestListingUg::ListInterface2(std::vector<InterfaceObject*>& list) {
    ListPin(list, &in, L"In", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"", &in);
    ListPin(list, &out, L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &out);
    ListPin(list, nullptr, L"Panel", DR_IN, DT_FLOAT, L"", L"", pinflag::kGuiPin, L"", nullptr);
    ListPin(list, nullptr, L"Dual", DR_IN, DT_FLOAT, L"", L"", pinflag::kGuiPin | pinflag::kDualOrInvert, L"",
            nullptr);
    ListPin(list, &level, L"Level", DR_IN, DT_ENUM, L"2", L"Low,Mid,High", pinflag::kParameter | 0x2 | 0x20, L"",
            nullptr);
}

// The cast goes through IMpPlugin2, so the pointer returned is that interface's own IMpUnknown
// base.
kxmp::IMpUnknown* makeTestPlugin2() { return static_cast<kxmp::IMpPlugin2*>(new TestPlugin2); }
namespace {
// An object that answers only IMpUnknown and one further id.
kxmp::IMpUnknown* makeAnswering(const kxmp::MpGuid& id) {
    // The object starts with one reference, which belongs to the caller, and stays in
    // liveSdkObjects until it is released.
    return new CountedSdkObject<kxmp::IMpUnknown>(liveSdkObjects, {id});
}
} // namespace

kxmp::IMpUnknown* makeGuiObject() { return makeAnswering(kxmp::MP_IID_GUI_PLUGIN2); }
kxmp::IMpUnknown* makeOtherGuiObject() { return makeAnswering(kxmp::MP_IID_GUI_PLUGIN); }
kxmp::IMpUnknown* makeOldPlugin() { return makeAnswering(kxmp::MP_IID_PLUGIN); }

// A do-nothing host whose only use is to be handed to a factory.
struct FakeAdapter::Host final : kxmp::IMpHost {
    // Refuses every id, even IMpUnknown's, and clears the output first so the caller isn't left
    // with an old pointer.
    int32_t queryInterface(const kxmp::MpGuid&, void** out) override {
        *out = nullptr;
        return kxmp::MP_NOSUPPORT;
    }
    // The counts are fixed and release never deletes, because the adapter owns the host.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setPin(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t setPinStreaming(int32_t, int32_t, int32_t) override { return 0; }
    int32_t sleep() override { return 0; }
    int32_t sendMessageToGui(int32_t, int32_t, const void*) override { return 0; }
    // The assignment sets size to 0 and returns that same 0 as the result.
    int32_t getBlockSize(int32_t& size) override { return size = 0; }
    int32_t getSampleRate(float& rate) override { rate = 0; return 0; }
    int32_t getHandle(int32_t& handle) override { return handle = 0; }
    int32_t getHostId(int32_t, wchar_t*) override { return 0; }
    int32_t getHostVersion(int32_t& version) override { return version = 0; }
    int32_t reserved(int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t createPinIterator(kxmp::IMpPinIterator**) override { return kxmp::MP_FAIL; }
    int32_t isCloned(int32_t*) override { return kxmp::MP_FAIL; }
    int32_t createCloneIterator(void**) override { return kxmp::MP_FAIL; }
    int32_t allocateSharedMemory(const wchar_t*, void**, float, int32_t, int32_t&) override { return kxmp::MP_FAIL; }
    int32_t resolveFilename(const wchar_t*, int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t openProtectedFile(const wchar_t*, kxmp::IProtectedFile**) override { return kxmp::MP_FAIL; }
};

// Needed because the host's release frees nothing. Deleting a null host does nothing.
FakeAdapter::~FakeAdapter() { delete host; }

// Installs this object and keeps the set it replaces. The destructor puts that one back, so nested
// instances must end in reverse order.
FakeAdapters::FakeAdapters() : previous_(setSdkModuleAdapters(this)) {}

FakeAdapters::~FakeAdapters() { setSdkModuleAdapters(previous_); }

ug_base* FakeAdapters::adaptPlugin2(kxmp::IMpPlugin2* plugin) {
    auto* adapter = new FakeAdapter;
    adapter->kind = "plugin2";
    adapter->plugin2 = kxmp::MpPtr<kxmp::IMpPlugin2>(plugin);
    return adapter;
}

// The host goes out before any plug-in exists, because the old factory needs it to create one. The
// caller gets the adapter but must not delete the host.
ug_base* FakeAdapters::createLegacyAdapter(kxmp::IMpHost** host) {
    auto* adapter = new FakeAdapter;
    adapter->kind = "legacy";
    adapter->host = new FakeAdapter::Host;
    *host = adapter->host;
    return adapter;
}

void FakeAdapters::attachLegacyPlugin(ug_base* adapter, kxmp::IMpPlugin* plugin) {
    // The cast is unchecked: the adapter must be a FakeAdapter, as createLegacyAdapter returns.
    static_cast<FakeAdapter*>(adapter)->legacy = kxmp::MpPtr<kxmp::IMpPlugin>(plugin);
}

ug_base* FakeAdapters::adaptAudioPlugin(Module_Info* description, kx::engine::api::IAudioPlugin* plugin) {
    auto* adapter = new FakeAdapter;
    adapter->kind = "audio";
    adapter->madeFor = description;
    adapter->audio = kxmp::MpPtr<kx::engine::api::IAudioPlugin>(plugin);
    return adapter;
}

} // namespace kx::test
