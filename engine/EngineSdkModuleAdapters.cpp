// The adapters the module registry builds SDK modules with (SdkModuleAdapters.h): one per
// plug-in interface, the older and newer SDK interfaces (ug_plugin3.h) and kx::engine::api
// (ug_kxmp.h). Kept apart from the adapters so neither adapter file needs the other.
#include "engine/SdkModuleAdapters.h"
#include "engine/ug_kxmp.h"
#include "engine/ug_plugin3.h"

namespace kx::engine {

namespace {

class EngineSdkModuleAdapters final : public ISdkModuleAdapters {
public:
    ug_base* adaptPlugin2(kxmp::IMpPlugin2* plugin) override
    {
        if (!plugin)
            return nullptr;
        auto* adapter = new ug_plugin3_plugin2;
        adapter->setPlugin(plugin);
        plugin->setHost(static_cast<kxmp::IKxmpHost*>(adapter));
        return adapter;
    }

    ug_base* createLegacyAdapter(kxmp::IMpHost** host) override
    {
        if (!host)
            return nullptr;
        auto* adapter = new ug_plugin3_legacy;
        *host = static_cast<kxmp::IMpHost*>(adapter);
        return adapter;
    }

    void attachLegacyPlugin(ug_base* adapter, kxmp::IMpPlugin* plugin) override
    {
        if (auto* legacy = dynamic_cast<ug_plugin3_legacy*>(adapter))
            legacy->setPlugin(plugin);
    }

    ug_base* adaptAudioPlugin(Module_Info* description, api::IAudioPlugin* plugin) override
    {
        return plugin ? new ug_kxmp(description, plugin) : nullptr;
    }
};

} // namespace

void installEngineSdkModuleAdapters()
{
    static EngineSdkModuleAdapters adapters;
    setSdkModuleAdapters(&adapters);
}

} // namespace kx::engine
