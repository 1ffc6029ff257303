#pragma once
// The engine modules that run SDK plug-ins (the adapters of the SDK host code)
// are made through this interface, so that the module registry can wrap a
// plug-in without knowing the adapter classes. The code that implements the
// adapters installs one instance at start-up; until then SDK modules build no
// DSP object.
//
// Build thread (the thread that builds the engine's graph).

namespace kxmp {
class IMpHost;
class IMpPlugin;
class IMpPlugin2;
} // namespace kxmp

namespace kx::engine {

namespace api {
class IAudioPlugin;
}
class ug_base;
class Module_Info;

class ISdkModuleAdapters {
public:
    virtual ~ISdkModuleAdapters() = default;
    // An adapter for the newer SDK interface: takes a reference of its own to
    // plugin and calls its setHost with the adapter's host. Null on failure.
    virtual ug_base* adaptPlugin2(kxmp::IMpPlugin2* plugin) = 0;
    // An adapter for the older interface, made before its plug-in: *host is the
    // adapter's host part, to create the plug-in with. Null on failure.
    virtual ug_base* createLegacyAdapter(kxmp::IMpHost** host) = 0;
    // Gives the adapter made above its plug-in; the adapter takes its own reference.
    virtual void attachLegacyPlugin(ug_base* adapter, kxmp::IMpPlugin* plugin) = 0;
    // An adapter for api::IAudioPlugin, with its own reference. Null on failure.
    virtual ug_base* adaptAudioPlugin(Module_Info* description, api::IAudioPlugin* plugin) = 0;
};

// Any thread. Installs the process's adapters (not owned; must outlive every
// build), or null. Returns the previous ones.
ISdkModuleAdapters* setSdkModuleAdapters(ISdkModuleAdapters* adapters);
ISdkModuleAdapters* sdkModuleAdapters();

} // namespace kx::engine
