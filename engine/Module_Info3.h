#pragma once
// Description of an SDK module in an external module bundle, named by
// "imbeddedFilename" in the bundle database. The bundle is loaded on first
// need (a DSP build, a GUI build or OnDemandLoad) and at most once: the load
// runs under this description's lock, and a failed load is remembered, so a
// missing bundle is not searched for again at every engine build (which may
// run on the audio thread). It stays loaded until process exit.

#include "engine/Module_Info3_base.h"
#include "sdk/mp_ptr.h"

#include <memory>
#include <mutex>
#include <string>

namespace kx::os {
class ModuleBundle;
}

namespace kx::engine {

class Module_Info3 : public Module_Info3_base {
public:
    // fileName is relative to pluginFolder and may not leave it. A non-empty
    // group sets the group.
    Module_Info3(const std::wstring& fileName, const std::wstring& group, const std::wstring& pluginFolder);
    ~Module_Info3() override;

    int getClassType() override { return 0; }
    std::wstring Filename() override { return fileName_; }
    bool fromExternalDll() override { return true; }
    // Loads the bundle unless it was tried before; true when it is loaded.
    bool OnDemandLoad() override;
    // True when the description has no parameters, no GUI pins and no DSP pins.
    bool isSummary() const;

    // Any thread. Loads once; later calls report the first outcome.
    bool LoadDll();
    // The bundle's factory with one reference for the caller, or empty.
    kxmp::MpPtr<kxmp::IMpUnknown> getFactory2();

    // A new object of the side from the bundle's factory, or null.
    kxmp::IMpUnknown* Build(int side, bool) override;
    // The DSP object wrapped for the engine, or null.
    ug_base* BuildSynthOb() override;

private:
    ug_base* buildLegacy(kxmp::IMpUnknown* factory);
    ug_base* buildNewer(kxmp::IMpUnknown* factory);

    enum class LoadState { notTried, loaded, failed };

    std::wstring fileName_;
    std::wstring pluginFolder_;
    std::mutex loadMutex_;
    LoadState loadState_ = LoadState::notTried;  // guarded by loadMutex_
    std::unique_ptr<kx::os::ModuleBundle> bundle_;  // set once, under loadMutex_
};

} // namespace kx::engine
