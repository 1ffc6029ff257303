#pragma once
// Small modules the engine uses as tools.
//
//   DawSampleRate      "KX DAW Sample Rate": outputs the host's sample rate at graph start,
//                      also inside an oversampled container (an SDK module).
//   ug_default_setter  "KX Default Setter": a hidden module whose output plugs carry default
//                      values; the container makes it on demand and gives it plugs.
//   ug_io_mod          "IO Mod": a container I/O stub with the duplicating pin "Spare".
//
// The default setter and the I/O stub send every pending output value once at the first
// sample after they open, then sleep.
//
// Threads: set-up, cloning and Open on the building thread; the rest on the audio thread.
#include "engine/ug_base.h"
#include "sdk/MpPins.h"

namespace kx::parameters {

class DawSampleRate : public MpBase2 {
public:
    DawSampleRate();
    void onGraphStart() noexcept override;

private:
    FloatOutPin sampleRate_;
};

// Sends each plug's pending default once, then sleeps.
class ug_send_once : public kx::engine::ug_base {
public:
    int Open() override;

private:
    void sendPending(kx::engine::KestrixEvent* event) noexcept;
};

class ug_default_setter : public ug_send_once {
public:
    ug_default_setter();
    static kx::engine::ug_base* CreateObject() { return new ug_default_setter; }
    kx::engine::ug_base* Create() override { return new ug_default_setter; }
    // Each plug of the clone carries the value of the plug it was cloned from; audio plugs
    // share the audio master's constant buffer of that value.
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
};

class ug_io_mod : public ug_send_once {
public:
    ug_io_mod();
    static kx::engine::ug_base* CreateObject() { return new ug_io_mod; }
    kx::engine::ug_base* Create() override { return new ug_io_mod; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
};

} // namespace kx::parameters
