#pragma once
// What the SDK module adapters (ug_plugin3, ug_kxmp) and the module debug records need of
// the engine beyond IKxAudioMaster: the queue towards the controller, latency reports and
// file-name resolution of the plug-in instance. The top audio master implements it next to
// IKxAudioMaster, passing the calls on to its shell; adapters find it from their module with
// moduleHostServices(). Without it (a master that offers none), GUI messages and file names
// fail with -1 and latency reports are dropped.
#include <cstdint>
#include <string>

namespace kx::foundation {
class IWriteableQue;
}

namespace kx::engine {

class ug_base;

class IModuleHostServices {
public:
    // Audio thread. The queue towards the controller, or null.
    virtual kx::foundation::IWriteableQue* MessageQueToGui() noexcept = 0;
    // Audio thread, or the building thread while a module opens. A module's own latency in
    // samples changed; the engine decides whether to rebuild.
    virtual void SetModuleLatency(int32_t moduleHandle, int32_t latencySamples) noexcept = 0;
    // Any engine thread (may allocate). The full path of a file name as the plug-in instance
    // resolves it (relative names inside its resource folder); empty when refused. Paths are
    // wide as PathToWide makes them: PathToBytes gives the file system's bytes.
    virtual std::wstring ResolveFilename(const std::wstring& name, const std::wstring& extension) = 0;

protected:
    ~IModuleHostServices() = default;
};

// The services of the module's top audio master, or null.
IModuleHostServices* moduleHostServices(const ug_base& module) noexcept;

} // namespace kx::engine
