#pragma once
// ug_patch_param_setter: "KX Patch Parameter Setter", the hidden module whose output plugs
// carry patch-parameter values and per-voice host controls to module inputs.
//
//   dsp_patch_parameter_base ──ConnectPin2──> setter plug (2, 3, ...) ──cable──> module input
//   VoiceList (Voice/Active, ...) ──────────> setter plug ──cable──> module input
//
// Plugs 0 and 1 are the listed "MIDI In" and "MIDI Out"; record i describes plug i + 2. A
// container has a primary setter, which sorts after the patch automator, and a secondary
// one for plugs whose modules feed the automator (they would otherwise close a loop).
//
// In a polyphonic container the setter also runs the container's voice refresh, and it
// starts the waiting notes when a voice was suspended (event 20).
//
// Threads: connection, cloning and the transfer run on the building thread; Open, events
// and transmission on the audio thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/IUgParameterSetter.h"
#include "engine/ug_base.h"
#include "parameters/IPatchManagerContainer.h"

namespace kx::parameters {

class dsp_patch_parameter_base;

class ug_patch_param_setter : public kx::engine::ug_base, public kx::engine::IUgParameterSetter, public IUgHostParameterSetter {
public:
    // Plug index of the first parameter plug.
    static constexpr int kFirstParameterPlug = 2;

    struct ConnectionInfo {
        dsp_patch_parameter_base* parameter = nullptr;  // null for a voice host control
        kx::engine::IUgContainer* voiceControlContainer = nullptr;  // null for a parameter
        int32_t hostControl = -1;                       // -1 for a plain parameter
    };

    ug_patch_param_setter();
    ~ug_patch_param_setter() override;

    static kx::engine::ug_base* CreateObject() { return new ug_patch_param_setter; }
    kx::engine::ug_base* Create() override { return new ug_patch_param_setter; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    // Every plug gets its storage (the values a parameter writes are read back at open).
    void SetupDynamicPlugs() override;
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void ReRoutePlugs() override;
    int Open() override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;

    // Build thread. A null parameter or destination connects nothing.
    void ConnectParameter(dsp_patch_parameter_base* parameter, kx::engine::UPlug* destination);
    void ConnectParameter(int moduleHandle, int moduleParamId, kx::engine::UPlug* destination) override;
    void ConnectHostParameter(dsp_patch_parameter_base* parameter, kx::engine::UPlug* destination) override;
    void ConnectVoiceHostControl(kx::engine::IUgContainer* voiceControlContainer, kx::foundation::HostControls hostControl,
                                 kx::engine::UPlug* destination) override;
    void TransferConnectiontoSecondary(kx::engine::UPlug* plug) override;

    const std::vector<ConnectionInfo>& connections() const noexcept { return records_; }
    // The plug of record i, or null.
    kx::engine::UPlug* recordPlug(size_t index) const noexcept { return plugAt(static_cast<int>(index) + kFirstParameterPlug); }
    int32_t refreshPeriod() const noexcept { return refreshPeriod_; }

private:
    // A new output plug shaped after the destination (its datatype and its parameter and
    // host-control flags), with storage.
    kx::engine::UPlug* addOutputPlug(const kx::engine::UPlug* destination);
    void sendPending(kx::engine::KestrixEvent* event) noexcept;
    bool containerIsPolyphonic() noexcept;

    std::vector<ConnectionInfo> records_;
    // Plugs given to the secondary setter: their parameters and voice lists still hold them,
    // so they stay alive here, unconnected, until the module goes.
    std::vector<std::unique_ptr<kx::engine::UPlug>> retired_;
    int32_t refreshPeriod_ = 0;
};

} // namespace kx::parameters
