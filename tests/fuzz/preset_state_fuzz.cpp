// Preset XML through the engine's patch manager, as host state, preset loads and the state
// carried across a rebuild reach it: any text is applied or refused with a reason, and never
// leaves a parameter with a value its type cannot hold. A state written after applying, when
// applied again, writes itself again (documents, voices, texts, blobs, mappings and learn).
//
// Input: byte 0 picks the options (bit 0 rebuilding, bit 1 ignore-program-change emulation,
// bit 2 a second application of the same text), the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/PresetDocument.h"
#include "support/fuzz_input.h"
#include "support/patch_manager_rig.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

// One parameter of each value type, polyphonic ones, host controls that shape the engine
// (written only when rebuilding), one not persistent and one left alone by program changes.
const char* const kParameters =
    R"(<Parameter DataType="22" Handle="1" Module="7" isPolyphonic="1" VoiceCount="128"/>)"
    R"(<Parameter DataType="22" Handle="2" MIDI="33554439"/>)"
    R"(<Parameter DataType="24" Handle="3" RangeMinimum="-10" RangeMaximum="10"/>)"
    R"(<Parameter DataType="21" Handle="4" MetaData="A=1,B=5,C=9"/>)"
    R"(<Parameter DataType="23" Handle="5"/>)"
    R"(<Parameter DataType="30" Handle="6"/>)"
    R"(<Parameter DataType="28" Handle="7"/>)"
    R"(<Parameter DataType="30" Handle="8" HostControl="4" persistant="0"/>)"
    R"(<Parameter DataType="30" Handle="9" HostControl="51" persistant="0"/>)"
    R"(<Parameter DataType="24" Handle="10" HostControl="21" persistant="0"/>)"
    R"(<Parameter DataType="22" Handle="11"/>)"
    R"(<Parameter DataType="22" Handle="12" persistant="0" ignoreProgramChange="1"/>)"
    R"(<Parameter DataType="28" Handle="13" HostControl="49" persistant="0"/>)";

void checkValues(patchmgr::RecordingManager& manager)
{
    for (const auto& p : manager.parameters())
        for (int32_t voice = 0; voice < p->voiceCount(); ++voice) {
            const RawView raw = p->GetValueRaw2(0, voice);
            if (raw.size < 0 || (raw.size > 0 && !raw.data))
                std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxfuzz::FuzzInput in(data, size);
    const uint8_t options = in.byte();
    const bool rebuilding = (options & 1) != 0;
    const std::string xml(in.rest());

    // One manager with the ignore-program-change emulation on and one without (it cannot be
    // turned off), each serving every input: making one costs more than a preset.
    static kxfuzz::PatchManagerRig* rigs[2] = {};
    kxfuzz::PatchManagerRig*& rig = rigs[(options & 2) ? 1 : 0];
    if (!rig) {
        rig = new kxfuzz::PatchManagerRig(kParameters);
        if (options & 2) {
            my_memory_input_stream none(RawView{});
            rig->manager->OnUiMsg(id_to_long("EIPC"), none);
        }
    }
    patchmgr::RecordingManager& manager = *rig->manager;
    rig->clearRecords();
    const PresetStatus status = manager.applyPresetState(xml, rebuilding);
    if (options & 4)
        manager.applyPresetState(xml, rebuilding);
    checkValues(manager);
    // Names and categories are cut where they are read.
    for (const auto& p : manager.parameters())
        if ((p->hostControl() == HC_PROGRAM_NAME || p->hostControl() == HC_PROGRAM_CATEGORY) &&
            p->GetValueAsXml(0).size() > PresetDocument::kMaxNameBytes)
            std::abort();
    if (status != PresetStatus::ok)
        return 0;

    std::string first;
    manager.getPresetState(first, rebuilding);
    if (manager.applyPresetState(first, rebuilding) != PresetStatus::ok)
        std::abort();

    std::string second;
    manager.getPresetState(second, rebuilding);
    if (second != first)
        std::abort();
    return 0;
}
