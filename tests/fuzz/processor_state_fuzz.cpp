// The plug-in processor's setState with host-state bytes: a refused blob leaves the state as
// it was, and an accepted one leaves an engine that still runs a block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/TestInstrumentModules.h"
#include "plugin/KxProcessor.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace {

// Two levels on parameters Index 0 and 1, so presets have values to carry.
constexpr const char* kPatch = R"(<?xml version="1.0"?>
<Document><DSP><Container Id="1"><PatchManager/><Modules>
<Module Type="Container" Id="2" ExpandInline="0">
  <PatchManager><Parameters>
    <Parameter DataType="22" Handle="20" Module="60" ModuleParamId="0" Index="0" RangeMaximum="1"/>
    <Parameter DataType="22" Handle="21" Module="61" ModuleParamId="0" Index="1" RangeMaximum="1" MIDI="33554439"/>
  </Parameters></PatchManager>
  <Plugs><Plug Direction="1" Datatype="5"/><Plug Direction="1" Datatype="5"/></Plugs>
  <Modules>
    <Module Type="IO Mod" Id="10"><Plugs>
      <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
      <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
    </Plugs></Module>
    <Module Type="KX Test Level" Id="60"/>
    <Module Type="KX Test Level" Id="61"/>
  </Modules>
  <Lines><Line From="60" FromPin="1" To="10" ToPin="1"/><Line From="61" FromPin="1" To="10" ToPin="2"/></Lines>
</Module></Modules></Container></DSP></Document>)";

// Builds the processor on the first call and returns the same one for each later input, so a state
// accepted from one input is what the next input starts from.
kx::plugin::KxProcessor& processor()
{
    // Has to outlive the processor, which is handed its address in initialize and is never
    // deleted.
    static Steinberg::Vst::HostApplication host;
    static kx::plugin::KxProcessor* p = [] {
        registerTestInstrumentModules();
        // Only the name "dsp.kx.xml" yields the patch; a request for another name gets an empty
        // string.
        auto* made = new kx::plugin::KxProcessor(
            [](const char* name) { return std::string(name) == "dsp.kx.xml" ? std::string(kPatch) : std::string(); }, L"", 0);
        made->initialize(&host);
        return made;
    }();
    return *p;
}

// Takes the length from the stream, so zero bytes inside the state are kept and two states can be
// compared byte for byte.
std::string stateOf(kx::plugin::KxProcessor& p)
{
    Steinberg::MemoryStream out;
    if (p.getState(&out) != Steinberg::kResultOk)
        std::abort();
    return std::string(out.getData(), static_cast<size_t>(out.getSize()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kx::plugin::KxProcessor& p = processor();
    // Read afresh for each input, because earlier inputs may have changed the shared processor; a
    // fixed initial state would not match.
    const std::string before = stateOf(p);
    // The stream works directly on this writable copy, so the string must stay alive and unresized
    // while setState reads.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Steinberg::MemoryStream in(bytes.data(), static_cast<Steinberg::TSize>(bytes.size()));
    if (p.setState(&in) != Steinberg::kResultOk) {
        if (stateOf(p) != before)
            std::abort();
        return 0;
    }
    // One stereo output bus of 64 samples and no input bus. The block holds pointers to these
    // locals, so they must last until process returns.
    float left[64] = {}, right[64] = {};
    float* channels[] = {left, right};
    Steinberg::Vst::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    Steinberg::Vst::ProcessData block;
    block.numSamples = 64;
    block.numOutputs = 1;
    block.outputs = &bus;
    // Only the result code is checked; the samples are not examined.
    if (p.process(block) != Steinberg::kResultOk)
        std::abort();
    return 0;
}
