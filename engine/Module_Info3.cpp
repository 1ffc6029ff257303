/*
 * Loads an external module bundle when it is first needed and builds the module's objects through
 * the factory that the bundle exports. Each build path goes through getFactory2, which loads the
 * bundle by LoadDll and then asks its entry point for the factory. Build returns a bare object of
 * the wanted side, while BuildSynthOb makes the side 0 object and hands it to an adapter the
 * engine can run. Raw pointers from the bundle go straight into an MpPtr, so the failing returns
 * leave no reference behind.
 */
#include "engine/Module_Info3.h"

#include "engine/KxmpApi.h"
#include "engine/ModuleMessageSink.h"
#include "engine/SdkModuleAdapters.h"
#include "engine/ug_base.h"
#include "foundation/UnicodeConversions.h"
#include "os/ModuleBundle.h"

#include <cstdio>

namespace kx::engine {
using namespace foundation;

namespace {

using GetFactoryFunction = int32_t (*)(void** factory);

// Creates through the second creation operation; empty unless it succeeded.
kxmp::MpPtr<kxmp::IMpUnknown> createThroughFactory2(kxmp::IMpModuleFactory2* factory, const std::wstring& id,
                                                    int side) {
    void* out = nullptr;
    const int32_t result = factory->createInstance2(id.c_str(), side, &out);
    // The pointer is taken over before the result is checked, so an object handed out together
    // with an error code is released by the reset below.
    auto object = kxmp::MpPtr<kxmp::IMpUnknown>::attach(static_cast<kxmp::IMpUnknown*>(out));
    if (result != kxmp::MP_OK)
        object.reset();
    return object;
}

kxmp::MpPtr<kxmp::IMpUnknown> createThroughNewerFactory(api::IPluginFactory* factory, const std::wstring& id,
                                                        int side) {
    void* out = nullptr;
    // This factory takes a narrow id. The converted string is a temporary that lives until the
    // call returns.
    const int32_t result = factory->createInstance(WStringToUtf8(id).c_str(), side, &out);
    auto object = kxmp::MpPtr<kxmp::IMpUnknown>::attach(static_cast<kxmp::IMpUnknown*>(out));
    if (result != kxmp::MP_OK)
        object.reset();
    return object;
}

} // namespace

Module_Info3::Module_Info3(const std::wstring& fileName, const std::wstring& group, const std::wstring& pluginFolder)
    : fileName_(fileName), pluginFolder_(pluginFolder) {
    if (!group.empty())
        group_ = group;
}

Module_Info3::~Module_Info3() {
    // Descriptions die at process exit: the bundle's code stays mapped, since
    // objects or exit handlers it made may still run.
    if (bundle_)
        bundle_->keepLoaded();
}

bool Module_Info3::isSummary() const { return parameters_.empty() && gui_plugs_.empty() && plugs_.empty(); }

bool Module_Info3::LoadDll() {
    std::lock_guard lock(loadMutex_);
    // A second caller waits on the lock while the first one loads, then gets the remembered
    // outcome here.
    if (loadState_ != LoadState::notTried)
        return loadState_ == LoadState::loaded;
    // Recorded as failed before any work, so each early return below leaves the failure
    // remembered; only the last step turns it into loaded.
    loadState_ = LoadState::failed;
    if (fileName_.empty())
        return false;

    kx::os::BundleError error = kx::os::BundleError::none;
    auto bundle = kx::os::ModuleBundle::open(PathToBytes(pluginFolder_), PathToBytes(fileName_), error);
    if (!bundle) {
        // Refused or missing names cannot become a bundle location at all.
        std::puts(error == kx::os::BundleError::loadFailed ? "Couldn't create bundle reference"
                                                                 : "Couldn't make URL reference for plugin");
        std::fflush(stdout);
        return false;
    }
    bundle_ = std::move(bundle);
    loadState_ = LoadState::loaded;
    return true;
}

bool Module_Info3::OnDemandLoad() { return LoadDll(); }

kxmp::MpPtr<kxmp::IMpUnknown> Module_Info3::getFactory2() {
    if (!LoadDll())
        return {};
    // bundle_ is read here without the lock. That works because LoadDll returned true, so the
    // pointer was set under the lock and is not replaced afterwards.
    auto entry = reinterpret_cast<GetFactoryFunction>(bundle_->symbol("MP_GetFactory"));
    if (!entry)
        return {};
    void* out = nullptr;
    const int32_t result = entry(&out);
    auto factory = kxmp::MpPtr<kxmp::IMpUnknown>::attach(static_cast<kxmp::IMpUnknown*>(out));
    if (result != kxmp::MP_OK)
        factory.reset();
    return factory;
}

// Tries the two factory interfaces in turn. A factory that answers the first one but fails to
// create the object still gets its chance through the second. detach passes the one reference on
// to the caller.
kxmp::IMpUnknown* Module_Info3::Build(int side, bool) {
    auto factory = getFactory2();
    if (!factory)
        return nullptr;
    if (auto factory2 = kxmp::MpPtr<kxmp::IMpModuleFactory2>::query(factory, kxmp::MP_IID_FACTORY2)) {
        if (auto object = createThroughFactory2(factory2.get(), id_, side))
            return object.detach();
    }
    if (auto newer = kxmp::MpPtr<api::IPluginFactory>::query(factory, api::IPluginFactory::guid)) {
        if (auto object = createThroughNewerFactory(newer.get(), id_, side))
            return object.detach();
    }
    return nullptr;
}

ug_base* Module_Info3::BuildSynthOb() {
    // Without an Audio section there is nothing to build: do not even load.
    if (!dspPinsSetUp_)
        return nullptr;
    auto factory = getFactory2();
    if (!factory)
        return nullptr;
    // Unlike in Build, the interface found here decides the path: a factory that answers
    // IMpModuleFactory2 is not tried as the newer kind, even when its creation fails.
    auto factory2 = kxmp::MpPtr<kxmp::IMpModuleFactory2>::query(factory, kxmp::MP_IID_FACTORY2);
    if (!factory2)
        return buildNewer(factory.get());

    auto object = createThroughFactory2(factory2.get(), id_, 0);
    if (!object)
        return nullptr;
    // wrapPlugin2 queries a reference of its own, so the one held by object is released on return.
    if (kxmp::MpPtr<kxmp::IMpPlugin2>::query(object, kxmp::MP_IID_PLUGIN2))
        return wrapPlugin2(object.get());
    // The object does not answer IMpPlugin2, so it is let go before the older factory interface
    // makes another one in its place.
    object.reset();
    return buildLegacy(factory.get());
}

ug_base* Module_Info3::buildLegacy(kxmp::IMpUnknown* factory) {
    auto factory1 = kxmp::MpPtr<kxmp::IMpModuleFactory>::query(factory, kxmp::MP_IID_FACTORY);
    ISdkModuleAdapters* adapters = sdkModuleAdapters();
    if (!factory1 || !adapters)
        return nullptr;
    kxmp::IMpHost* host = nullptr;
    // The adapter comes first because creating the plugin needs the host pointer it supplies.
    // Locals are destroyed in reverse order, so on the failing returns below the plugin is
    // released before its adapter.
    std::unique_ptr<ug_base> adapter(adapters->createLegacyAdapter(&host));
    if (!adapter)
        return nullptr;

    void* out = nullptr;
    const int32_t result = factory1->createInstance(id_.c_str(), 0, host, &out);
    auto object = kxmp::MpPtr<kxmp::IMpUnknown>::attach(static_cast<kxmp::IMpUnknown*>(out));
    if (result != kxmp::MP_OK || !object) {
        reportModuleMessage(L"Fail to instansiate module audio class (" + id_ +
                                L"). check RegisterPlugin() matches XML file module id");
        return nullptr;
    }
    auto plugin = kxmp::MpPtr<kxmp::IMpPlugin>::query(object, kxmp::MP_IID_PLUGIN);
    if (!plugin)
        return nullptr;
    adapters->attachLegacyPlugin(adapter.get(), plugin.get());
    finishAdapter(adapter.get());
    // Ownership passes to the caller only here; until then the unique_ptr deletes the adapter on
    // each early return.
    return adapter.release();
}

ug_base* Module_Info3::buildNewer(kxmp::IMpUnknown* factory) {
    auto newer = kxmp::MpPtr<api::IPluginFactory>::query(factory, api::IPluginFactory::guid);
    ISdkModuleAdapters* adapters = sdkModuleAdapters();
    if (!newer || !adapters)
        return nullptr;
    auto object = createThroughNewerFactory(newer.get(), id_, 0);
    auto plugin = kxmp::MpPtr<api::IAudioPlugin>::query(object, api::IAudioPlugin::guid);
    if (!plugin)
        return nullptr;
    ug_base* adapter = adapters->adaptAudioPlugin(this, plugin.get());
    // finishAdapter dereferences its argument, so a refused adaptation must skip it and return
    // null.
    if (adapter)
        finishAdapter(adapter);
    return adapter;
}

} // namespace kx::engine
