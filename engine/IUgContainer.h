#pragma once
// What a module needs of the container that holds it. The container is itself a module
// (ContainerModule) and keeps the modules of each voice; it makes the engine's helper
// modules on demand (setters, adders) and binds parameter and host-control plugs.
//
// Build thread, except the voice calls, which the audio thread makes while handling the
// voice events of the modules inside.
#include <cstdint>

#include "foundation/PlugDataType.h"

namespace kx::engine {

class IDspPatchManager;
class UPlug;
class VoiceList;
class ug_base;
class ug_container;

// One voice as its modules' voice events see it.
class IUgVoice {
public:
    // The time from which the voice's outputs are silent; INT64_MAX while they stream.
    virtual int64_t outputSilenceTime() const noexcept = 0;
    virtual void setOutputSilenceTime(int64_t time) noexcept = 0;
    virtual void setPeakLevel(float peak) noexcept = 0;
    virtual void DoneCheck(int64_t time) noexcept = 0;

protected:
    ~IUgVoice() = default;
};

class IUgContainer {
public:
    virtual ug_base* ContainerModule() = 0;
    // Puts a module into the container (the voice being built) and makes it its parent.
    virtual void AddUG(ug_base* module) = 0;
    // A set-up adder for the datatype, added to this container; null for types without one.
    virtual ug_base* InsertAdder(kx::foundation::EPlugDataType datatype) = 0;
    // The container's engine modules, made on first request; null when they cannot be built.
    virtual ug_base* GetParameterSetter() = 0;
    virtual ug_base* GetDefaultSetter() = 0;
    // Binding of parameter and host-control plugs: inputs are fed, outputs are watched.
    virtual void ConnectHostControl(int hostControl, UPlug* input) = 0;
    virtual void ConnectParameter(int moduleHandle, int parameterId, UPlug* input) = 0;
    virtual void WatchHostControl(int hostControl, UPlug* output) = 0;
    virtual void WatchParameter(int moduleHandle, int parameterId, UPlug* output) = 0;
    virtual IDspPatchManager* get_patch_manager() = 0;
    // The container's voices and allocator; null for containers without voices.
    virtual VoiceList* voiceList() { return nullptr; }
    // The engine's own container class, when this is one: a virtual call in place of a cast
    // on the audio thread's paths.
    virtual ug_container* asContainer() noexcept { return nullptr; }

    // Audio thread. Out-of-range voice indices are ignored (null).
    virtual void suspendVoice(int64_t time, int voiceIndex) noexcept = 0;
    virtual IUgVoice* voiceAt(int voiceIndex) noexcept = 0;

protected:
    ~IUgContainer() = default;
};

} // namespace kx::engine
