#pragma once
// Patch texts for the end-to-end rig (tests/parameters/support/e2e_engine.h) that put built-in
// modules among the engine's own. Header-only, for the module tests and the module benchmarks.
#include <string>

namespace kxtest {

// The top container around an I/O container (its own patch manager with `parameters`) whose
// "IO Mod" 10 gives the host's MIDI (or, with `hostAudioIn`, the host's first audio input) on
// its pin 0 and takes the host's audio output on pin 1; `modules` and `lines` go inside.
inline std::string ioPatch(const std::string& parameters, const std::string& modules, const std::string& lines,
                           bool hostAudioIn = false)
{
    const std::string in = hostAudioIn ? "5" : "2";
    return R"(<?xml version="1.0"?>
<Document><DSP><Container Id="1"><PatchManager/><Modules>
  <Module Type="Container" Id="2" ExpandInline="0">
    <PatchManager><Parameters>)" +
           parameters + R"(</Parameters></PatchManager>
    <Plugs><Plug Direction="0" Datatype=")" + in + R"("/><Plug Direction="1" Datatype="5"/></Plugs>
    <Modules>
      <Module Type="IO Mod" Id="10"><Plugs>
        <Plug Direction="1" Datatype=")" + in + R"(" TiedTo="2" TiedToPinIdx="3"/>
        <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
      </Plugs></Module>)" +
           modules + R"(
    </Modules>
    <Lines>)" +
           lines + R"(</Lines>
  </Module>
</Modules></Container></DSP></Document>)";
}

// The I/O container's parameters for the container of midiToCvContainer: `polyphony` voices,
// none in reserve, soft stealing, per-key pitch, and a gate for the notes.
inline std::string midiToCvParameters(int polyphony)
{
    return R"(
      <Parameter DataType="24" Handle="10" HostControl="21" Module="50" RangeMaximum="128"><patch-list><s>)" +
           std::to_string(polyphony) + R"(</s></patch-list></Parameter>
      <Parameter DataType="24" Handle="11" HostControl="22" Module="50" RangeMaximum="128"><patch-list><s>0</s></patch-list></Parameter>
      <Parameter DataType="24" Handle="14" HostControl="14" Module="50"><patch-list><s>0</s></patch-list></Parameter>
      <Parameter DataType="22" Handle="12" HostControl="7" Module="50" isPolyphonic="1" VoiceCount="128"/>
      <Parameter DataType="22" Handle="13" HostControl="6" Module="50" isPolyphonic="1" isPolyphonicGate="1" VoiceCount="128" MIDI="335544320"/>
    )";
}

// A polyphonic container, module 50, holding one "Midi to CV" (module 53, with the "Plugs"
// entries `plugDefaults`): MIDI into its plug 3 reaches the module; its plug 4 gives the
// voices' Pitch outputs, summed.
inline std::string midiToCvContainer(const std::string& plugDefaults = {})
{
    return R"(
      <Module Type="Container" Id="50" ExpandInline="0" Polyphonic="1">
        <Plugs><Plug Direction="0" Datatype="2"/><Plug Direction="1" Datatype="5"/></Plugs>
        <Modules>
          <Module Type="IO Mod" Id="51"><Plugs>
            <Plug Direction="1" Datatype="2" TiedTo="50" TiedToPinIdx="3"/>
            <Plug Direction="0" Datatype="5" TiedTo="50" TiedToPinIdx="4"/>
          </Plugs></Module>
          <Module Type="Midi to CV" Id="53"><Plugs>)" +
           plugDefaults + R"(</Plugs></Module>
        </Modules>
        <Lines>
          <Line From="51" FromPin="0" To="53" ToPin="0"/>
          <Line From="53" FromPin="4" To="51" ToPin="1"/>
        </Lines>
      </Module>)";
}

// midiToCvContainer between the host's MIDI and the host's output.
inline std::string midiToCvPatch(int polyphony, const std::string& plugDefaults = {})
{
    return ioPatch(midiToCvParameters(polyphony), midiToCvContainer(plugDefaults), R"(
      <Line From="10" FromPin="0" To="50" ToPin="3"/>
      <Line From="50" FromPin="4" To="10" ToPin="1"/>
    )");
}

} // namespace kxtest
