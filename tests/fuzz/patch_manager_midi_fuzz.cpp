// The patch manager's MIDI decoding, as the top container's automator hands it the host's
// MIDI: MIDI 1.0 messages (running status, cut short), SysEx (tuning, the internal wrapper,
// templates), MIDI 2.0 packets, to parameters mapped under every kind of automation id
// (controllers, RPN and NRPN, bender, pressure, per-voice controllers, gates, velocities,
// pitch, hold pedal, mono mode) and through MIDI learn. Nothing is read past a message,
// values delivered stay within their ranges, and keys within 0-127.
//
// Input: byte 0 sets the mode (bit 0 MIDI-CV redirect for every message, bit 1 the MIDI-CV
// voice control, bit 2 no voice state, bit 3 a monophonic container); then messages, each a
// length byte (0-63; 0x40 set also starts MIDI learn first) and its bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/fuzz_input.h"
#include "support/patch_manager_rig.h"

using namespace kx::foundation;

namespace {

const char* const kParameters =
    R"(<Parameter DataType="22" Handle="50" MIDI="33554439"/>)"   // CC 7
    R"(<Parameter DataType="22" Handle="51" Module="7" isPolyphonic="1" isPolyphonicGate="1" VoiceCount="128" MIDI="335544320"/>)"
    R"(<Parameter DataType="22" Handle="52" Module="7" isPolyphonic="1" VoiceCount="128" MIDI="533331968"/>)"
    R"(<Parameter DataType="22" Handle="53" Module="7" isPolyphonic="1" VoiceCount="128" MIDI="352321536"/>)"
    R"(<Parameter DataType="22" Handle="54" Module="7" isPolyphonic="1" VoiceCount="128" MIDI="385875968"/>)"
    R"(<Parameter DataType="22" Handle="55" Module="7" isPolyphonic="1" VoiceCount="128" MIDI="318767104"/>)"
    R"(<Parameter DataType="22" Handle="56" Module="7" isPolyphonic="1" VoiceCount="128" MIDI="520093696"/>)"
    R"(<Parameter DataType="22" Handle="57" MIDI="50331648"/>)"   // RPN 0
    R"(<Parameter DataType="22" Handle="58" MIDI="67108869"/>)"   // NRPN 5
    R"(<Parameter DataType="22" Handle="59" MIDI="100663296"/>)"  // bender
    R"(<Parameter DataType="22" Handle="60" MIDI="117440512"/>)"  // channel pressure
    R"(<Parameter DataType="22" Handle="61" MIDI="33554496"/>)"   // hold pedal
    R"(<Parameter DataType="24" Handle="62" MIDI="437518336"/>)"  // portamento enable
    R"(<Parameter DataType="24" Handle="63" RangeMinimum="-5" RangeMaximum="5" MIDI="83886080"/>)"  // SysEx template
    R"(<Parameter DataType="24" Handle="64" HostControl="14" RangeMaximum="100000"/>)";  // voice allocation mode

kxfuzz::PatchManagerRig& rigFor(uint8_t mode)
{
    static kxfuzz::PatchManagerRig* rigs[4] = {};
    const int kind = ((mode & 8) ? 1 : 0) | ((mode & 2) ? 2 : 0);
    if (!rigs[kind]) {
        rigs[kind] = new kxfuzz::PatchManagerRig(kParameters, (mode & 8) == 0);
        if (mode & 2)
            rigs[kind]->manager->setMidiCvVoiceControl();
        if (dsp_patch_parameter_base* sysex = rigs[kind]->manager->GetParameter(63))
            sysex->setSysexTemplate(L"F0 7F <v> 01 <cc> F7");
    }
    return *rigs[kind];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxfuzz::FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    // Making a manager costs more than decoding a few messages (its MIDI state is large), so
    // one of each kind serves every input; what a message leaves behind (selected RPN, learn,
    // mono mode, tuning) carries over, as it does in a running engine.
    kxfuzz::PatchManagerRig& rig = rigFor(mode);
    patchmgr::RecordingManager& manager = *rig.manager;
    VoiceControlState* state = (mode & 4) ? nullptr : rig.state.get();
    rig.clearRecords();

    int64_t time = 0;
    while (!in.empty()) {
        const uint8_t length = in.byte();
        if (length & 0x40)
            manager.vst_setAutomationId(manager.GetParameter(50 + length % 15), -2);
        const std::string_view message = in.bytes(length & 0x3F);
        rig.clearRecords();
        manager.OnMidi(state, time++, message.empty() ? nullptr : reinterpret_cast<const uint8_t*>(message.data()),
                       static_cast<int32_t>(message.size()), (mode & 1) != 0);
        for (const patchmgr::Delivered& d : manager.delivered) {
            if (d.id < 0 || !std::isfinite(d.value))
                std::abort();
            // Voice pitch: 0.1 x (semitones / 12 - 0.75); a MIDI 2.0 per-note pitch word holds
            // semitones x 2^24, so up to 256 semitones (the others stop at 128).
            const bool pitch = (d.id >> 24) == 0x13;
            if (d.value < (pitch ? -0.08f : 0.0f) || d.value > (pitch ? 2.06f : 1.0f))
                std::abort();
        }
        for (const auto& call : rig.engine->voiceCalls)
            if (call.key < 0 || call.key >= 128)
                std::abort();
    }
    // The float parameters hold numbers in every voice.
    for (int32_t handle = 50; handle <= 61; ++handle) {
        const dsp_patch_parameter_base* p = manager.GetParameter(handle);
        if (!p)
            std::abort();
        for (int32_t voice = 0; voice < p->voiceCount(); ++voice) {
            const RawView raw = p->GetValueRaw2(0, voice);
            float value = 0.0f;
            if (raw.size != 4)
                std::abort();
            std::memcpy(&value, raw.data, 4);
            if (!std::isfinite(value))
                std::abort();
        }
    }
    return 0;
}
