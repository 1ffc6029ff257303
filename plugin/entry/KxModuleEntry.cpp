// The five symbols the bundle exports (see cmake/kx_bundle.map): the class factory and the
// entry and exit calls of the Linux hosts (ModuleEntry/ModuleExit) and of the bundle form
// (bundleEntry/bundleExit). Entries are counted across both pairs; the first entry makes
// the engine's modules available, the last exit does nothing more (the registry and the
// factory live until the library is unloaded).
#include <mutex>

#include "modules/KxBuiltInModules.h"
#include "plugin/MyVstPluginFactory.h"

#define KX_EXPORT __attribute__((visibility("default")))

namespace kx::plugin {
namespace {

std::mutex entryMutex;
int entryCount = 0;

bool InitModule()
{
    modules::initialiseBuiltInModules();
    return true;
}

bool DeinitModule() { return true; }

bool enter()
{
    std::lock_guard<std::mutex> lock(entryMutex);
    if (++entryCount == 1 && !InitModule()) {
        --entryCount;
        return false;
    }
    return true;
}

bool leave()
{
    std::lock_guard<std::mutex> lock(entryMutex);
    if (entryCount <= 0)
        return false;
    if (--entryCount == 0)
        return DeinitModule();
    return true;
}

} // namespace
} // namespace kx::plugin

extern "C" {

KX_EXPORT Steinberg::IPluginFactory* GetPluginFactory()
{
    // A host that skips the entry call still gets working modules.
    kx::modules::initialiseBuiltInModules();
    return kx::plugin::MyVstPluginFactory::GetInstance();
}

KX_EXPORT bool ModuleEntry(void*) { return kx::plugin::enter(); }
KX_EXPORT bool ModuleExit() { return kx::plugin::leave(); }
KX_EXPORT bool bundleEntry(void*) { return kx::plugin::enter(); }
KX_EXPORT bool bundleExit() { return kx::plugin::leave(); }

} // extern "C"
