#pragma once
// Small services the structural SDK modules (voice mute, latency adjuster, poly-to-mono
// helper, DAW sample rate) ask of their host. Building thread: they allocate.
#include <cstdint>

#include "sdk/MpPluginBase.h"

namespace kx::engine {
class ug_base;
}

namespace kx::parameters {

// The position of `self` among the plug-ins that the host's clone iterator yields (0 for the
// first), or -1 when the host has no iterator or does not list it.
int32_t cloneIndexOf(MpPluginBase& self);
// The first plug-in that the host's clone iterator yields, as a module of this process, or
// null.
MpPluginBase* firstCloneOf(MpPluginBase& self);
// The engine module that hosts `self`, when the host is one; null under other hosts.
kx::engine::ug_base* hostingModuleOf(const MpPluginBase& self);

} // namespace kx::parameters
