#pragma once
// ug_control: the base of the panel controls and the envelopes. It adds nothing to ug_base;
// it marks a module as driven by control values rather than by audio.
#include "engine/ug_base.h"

namespace kx::modules {

class ug_control : public engine::ug_base {};

} // namespace kx::modules
