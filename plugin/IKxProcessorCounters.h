#pragma once
// What the processor counted while it ran, for a program that hosts it (kestrix-host render
// reports it). The processor answers queryInterface(kKxProcessorCountersIid) with this
// interface.
//
// Both sides are built from these headers by the same compiler; the interface is not meant
// for plug-ins or hosts of others.
#include "pluginterfaces/base/funknown.h"

namespace kx::plugin {

static const Steinberg::TUID kKxProcessorCountersIid = INLINE_UID(0x5C1E7A42, 0x9D3B4F08, 0xA6E2C917, 0x3B04D5F6);

class IKxProcessorCounters : public Steinberg::FUnknown {
public:
    // Any thread. Output samples that were not finite and went to the host as 0, since the
    // processor was made.
    virtual Steinberg::uint64 PLUGIN_API nonFiniteOutputSamples() = 0;
};

} // namespace kx::plugin
