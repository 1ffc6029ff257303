#pragma once
// The preset state of a patch manager's parameters (PresetDocument.h gives the text):
// getPresetState writes it, setPresetState applies it.
//
// Written: every persistent parameter; with `rebuilding` (the state carried across an
// engine rebuild) also the non-persistent host controls that shape the engine ("Voice/
// Pitch", "Polyphony", "ReserveVoices", "Oversampling/Rate", "Oversampling/Filter",
// "PatchCables", "Processor/SilenceOptimisation") and parameters without host control
// that feed a module. "ProgramName" and "ProgramCategory" become the root's "name" and
// "category". A parameter waiting for MIDI learn is written without a mapping.
//
// Applied: parameters found by handle, voices up to their voice count; MIDI mappings only
// from a document with "pluginId", whatever id it names (and only mappings, never a learn
// state). A document that does not parse applies nothing and says why. Without `rebuilding` each changed value is passed on at once (modules, MIDI
// out, rebuild requests) and parameters flagged ignoreProgramChange are left alone while
// the ignore-program-change emulation is on; with it, values are only stored.
//
// Audio thread, or any thread while the engine is not running. Allocates.
#include <cstdint>
#include <string>

#include "parameters/PresetDocument.h"
#include "parameters/dsp_patch_parameter_base.h"

namespace kx::parameters {

struct PresetStateOptions {
    bool rebuilding = false;
    // "EIPC" was received.
    bool ignoreProgramChangeEmulation = false;
};

std::string getPresetState(const PatchParameterList& parameters, int32_t pluginId, bool rebuilding);
PresetStatus setPresetState(const PatchParameterList& parameters, const std::string& xml, const PresetStateOptions& options);

// The first parameter with that handle, or null.
dsp_patch_parameter_base* findParameterByHandle(const PatchParameterList& parameters, int32_t handle) noexcept;

} // namespace kx::parameters
