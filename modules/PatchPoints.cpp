/*
 * Copies audio from one pin to the other for both patch point modules, and registers the two under
 * their own ids with a single class. The constructor binds the pins, open selects subProcess, and
 * onSetPins passes the input's streaming state on before the copying continues. The modules differ
 * only in their XML.
 */
#include "modules/PatchPoints.h"

#include <cstring>

#include "modules/ModuleRegistration.h"
#include "sdk/mp_registration.h"

namespace kx::modules {

// Bound without explicit ids, in the order the XML lists them: input, then output.
PatchPoint::PatchPoint()
{
    initializePin(input_);
    initializePin(output_);
}

int32_t PatchPoint::open()
{
    setSubProcess(&PatchPoint::subProcess);
    return MpBase2::open();
}

void PatchPoint::onSetPins() noexcept
{
    // The output carries the input's samples unchanged, so it is streaming exactly when the input
    // is.
    output_.setStreaming(input_.isStreaming());
    setSubProcess(&PatchPoint::subProcess);
}

void PatchPoint::subProcess(int32_t sampleFrames) noexcept
{
    // Both buffers are offset by the block position: at 16 with 32 frames, samples 16 to 47 are
    // copied. memcpy needs the two ranges not to overlap.
    const int32_t at = getBlockPosition();
    std::memcpy(output_.getBuffer() + at, input_.getBuffer() + at, sizeof(float) * static_cast<size_t>(sampleFrames));
}

namespace {
// Both modules of the pair, each with its patch point: on the input of "in", on the output of
// "out".
constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX Patch Point in" name="Patch Point&lt;-" category="Flow Control" graphicsApi="KxmpGui" simdOverwritesBufferEnd="true">
    <Audio>
      <Pin id="0" name="Input" datatype="float" rate="audio" isMinimised="true" linearInput="true"/>
      <Pin id="1" name="Output" datatype="float" direction="out" rate="audio"/>
    </Audio>
    <GUI/>
    <PatchPoints>
      <PatchPoint pinId="0" center="10,10" radius="5"/>
    </PatchPoints>
  </Plugin>
  <Plugin id="KX Patch Point out" name="Patch Point-&gt;" category="Flow Control" graphicsApi="KxmpGui" simdOverwritesBufferEnd="true">
    <Audio>
      <Pin id="0" name="Input" datatype="float" rate="audio" linearInput="true"/>
      <Pin id="1" name="Output" datatype="float" direction="out" rate="audio" isMinimised="true"/>
    </Audio>
    <GUI/>
    <PatchPoints>
      <PatchPoint pinId="1" center="10,10" radius="5"/>
    </PatchPoints>
  </Plugin>
</PluginList>)";

// The && runs these in order, XML first, and stops at the first failure.
const bool registered = RegisterPluginXml(kXml) == kxmp::MP_OK &&
                        RegisterPlugin(kxmp::kSideDsp, L"KX Patch Point in", &kxmp::makeSdkObject<PatchPoint>) ==
                            kxmp::MP_OK &&
                        RegisterPlugin(kxmp::kSideDsp, L"KX Patch Point out", &kxmp::makeSdkObject<PatchPoint>) ==
                            kxmp::MP_OK;
} // namespace

KX_MODULE_LINK_KEEPER(PatchPoints)

} // namespace kx::modules
