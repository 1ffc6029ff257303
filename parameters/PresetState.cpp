/*
 * Saves a list of patch parameters as preset text and applies such text to them again.
 * getPresetState gathers values into a PresetDocument and writes it; setPresetState parses the
 * text, stores name and category, then passes each entry to applyParam for the parameter with the
 * same handle. The rebuilding flag widens what is saved, and on loading it holds back the notice
 * that a value has changed. Both directions limit voices through savedVoiceCount.
 */
#include "parameters/PresetState.h"

#include <algorithm>

#include "foundation/HostControls.h"
#include "foundation/UnicodeConversions.h"
#include "parameters/PatchValueText.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

bool shapesEngine(int32_t hostControl) noexcept
{
    return hostControl == HC_VOICE_PITCH || HostControlRebuildsEngine(hostControl);
}

bool isWritten(const dsp_patch_parameter_base& parameter, bool rebuilding) noexcept
{
    if (parameter.isPersistant()) return true;
    if (!rebuilding) return false;
    return shapesEngine(parameter.hostControl()) || (parameter.hostControl() == HC_NONE && !parameter.plugs().empty());
}

int32_t savedVoiceCount(const dsp_patch_parameter_base& parameter) noexcept
{
    // A parameter that is not polyphonic saves one voice at most, even if it holds more; a voice
    // count of 0 gives 0.
    return std::min(parameter.isPolyphonic() ? dsp_patch_parameter_base::kMaxVoices : 1, parameter.voiceCount());
}

void storeValue(dsp_patch_parameter_base& parameter, const std::string& text, int32_t voice, bool rebuilding)
{
    // SetValueFromXml must stay on the left of the "&&": it has to run in both modes, and its
    // result decides whether a notice follows at all.
    if (parameter.SetValueFromXml(text, voice, 0) && !rebuilding) parameter.OnValueChangedFromGUI(false, voice, false);
}

void applyParam(dsp_patch_parameter_base& parameter, const PresetParam& entry, bool withMidi, const PresetStateOptions& options)
{
    // A mapping only: -1 and the learn state -2 of older files leave the mapping as it is.
    if (withMidi && entry.hasMidi && entry.midi >= 0) {
        // An entry without a SysEx text replaces the old template with an empty one.
        parameter.setSysexTemplate(Utf8ToWstring(entry.midiSysex));
        parameter.setAutomation(entry.midi, false);
    }
    // Comes after the mapping step, so a parameter whose value is left alone here still receives
    // its MIDI mapping.
    if (!options.rebuilding && options.ignoreProgramChangeEmulation && parameter.ignoreProgramChange()) return;

    // The name and category parameters take a value cut as the document's own name is.
    const bool isName = parameter.hostControl() == HC_PROGRAM_NAME || parameter.hostControl() == HC_PROGRAM_CATEGORY;
    const auto store = [&](const std::string& text, int32_t voice) {
        storeValue(parameter, isName ? PresetDocument::cappedName(text) : text, voice, options.rebuilding);
    };
    // A patch-list wins over "val", even an empty one, which then stores nothing.
    if (entry.hasPatchList) {
        // The shorter side sets the limit: 128 texts for a one-voice parameter store only the
        // first, and one text for 16 voices leaves voices 1 to 15 as they were.
        const int32_t count = std::min<int32_t>(savedVoiceCount(parameter), static_cast<int32_t>(entry.voices.size()));
        for (int32_t voice = 0; voice < count; ++voice)
            store(entry.voices[static_cast<size_t>(voice)], voice);
    } else if (entry.hasVal) {
        store(entry.val, 0);
    }
}

} // namespace

dsp_patch_parameter_base* findParameterByHandle(const PatchParameterList& parameters, int32_t handle) noexcept
{
    // A linear search, run once for each entry that setPresetState applies.
    for (const auto& parameter : parameters) {
        if (parameter->Handle() == handle) return parameter.get();
    }
    return nullptr;
}

std::string getPresetState(const PatchParameterList& parameters, int32_t pluginId, bool rebuilding)
{
    PresetDocument document;
    document.hasPluginId = true;
    document.pluginId = PresetDocument::pluginIdText(pluginId);
    for (const auto& parameter : parameters) {
        // Name and category go to the root before isWritten is asked, so they are saved whether
        // persistent or not and get no "Param" entry.
        if (parameter->hostControl() == HC_PROGRAM_NAME) {
            document.name = parameter->GetValueAsXml(0);
            continue;
        }
        if (parameter->hostControl() == HC_PROGRAM_CATEGORY) {
            document.category = parameter->GetValueAsXml(0);
            continue;
        }
        if (!isWritten(*parameter, rebuilding)) continue;

        PresetParam entry;
        entry.handle = parameter->Handle();
        entry.hasVal = true;
        // Repeats voice 0 of the patch-list below; applyParam uses it only when an entry has no
        // patch-list.
        entry.val = parameter->GetValueAsXml(0);
        // Negative automation ids cover both the unmapped and the learn state, and then write()
        // leaves out the mapping and its SysEx text.
        entry.hasMidi = parameter->automationId() >= 0;
        entry.midi = parameter->automationId();
        entry.midiSysex = WStringToUtf8(parameter->sysexTemplate());
        entry.hasPatchList = true;
        const int32_t voices = savedVoiceCount(*parameter);
        entry.voices.reserve(static_cast<size_t>(voices));
        for (int32_t voice = 0; voice < voices; ++voice)
            entry.voices.push_back(parameter->GetValueAsXml(voice));
        document.params.push_back(std::move(entry));
    }
    return document.write();
}

PresetStatus setPresetState(const PatchParameterList& parameters, const std::string& xml, const PresetStateOptions& options)
{
    PresetDocument document;
    const PresetStatus status = PresetDocument::read(xml, document);
    // No parameter has been touched up to here, so a failed read leaves them all as they were.
    if (status != PresetStatus::ok) return status;
    // "pluginId" is not compared: presets move between variants of an instrument. It only
    // says that the document's MIDI mappings are meant to be applied.

    for (const auto& parameter : parameters) {
        // A document without a name stores an empty text, so the previous name does not linger.
        // This bypasses the ignore-program-change test of applyParam.
        if (parameter->hostControl() == HC_PROGRAM_NAME) storeValue(*parameter, document.name, 0, options.rebuilding);
        if (parameter->hostControl() == HC_PROGRAM_CATEGORY) storeValue(*parameter, document.category, 0, options.rebuilding);
    }
    for (const PresetParam& entry : document.params) {
        // Entries with an unknown handle are skipped without changing the returned status.
        if (dsp_patch_parameter_base* parameter = findParameterByHandle(parameters, entry.handle))
            applyParam(*parameter, entry, document.hasPluginId, options);
    }
    return PresetStatus::ok;
}

} // namespace kx::parameters
