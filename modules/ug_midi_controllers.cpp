/*
 * Turns incoming MIDI into smoothed control outputs for aftertouch, bend and four selectable
 * controllers. Bytes enter at OnMidiData, pass through converter_, and come back as MIDI 2.0
 * packets to onMidi2Message, which scales the value and hands it to ChangeOutput. That sets the
 * target of one smart_output and wakes sub_process, which runs the outputs until all of them allow
 * sleep. Open must attach the outputs to their plugs before any of this can write.
 */
#include "modules/ug_midi_controllers.h"

#include "modules/ModuleRegistration.h"
#include "parameters/ControllerType.h"
#include "sdk/midi/UmpFormat.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
// MIDI In, Channel and the four Type pins take 0 to 5, so this must move if an input is added.
constexpr int kFirstOutputPin = 6;
constexpr double kTwoTo24 = 16777216.0;
} // namespace

ug_midi_controllers::ug_midi_controllers()
    : converter_([this](kxmp::midi::message_view packet, int32_t) { onMidi2Message(packet); })
{
    SetSubProcess(&ug_midi_controllers::sub_process);
}

void ug_midi_controllers::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, &midiChannel, L"Channel", DR_IN, DT_ENUM, L"-1", kMidiChannelList, 3, L"MIDI Channel", nullptr);
    const wchar_t* defaults[] = {L"1", L"2", L"3", L"4"};
    for (size_t i = 0; i < controllerTypes_.size(); ++i)
        ListPin(list, &controllerTypes_[i], L"Type", DR_IN, DT_ENUM, defaults[i], parameters::CONTROLLER_ENUM_LIST, 1,
                L"Choose which MIDI controller you want converted to a Voltage output", nullptr);
    ListPin(list, nullptr, L"Aftertouch", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Bender", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
    for (int i = 0; i < 4; ++i)
        ListPin(list, nullptr, L"Controller", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
}

int ug_midi_controllers::Open()
{
    ug_midi_device::Open();
    // A sixtieth of a second in samples, for example 735 at 44100 Hz.
    const int transition = static_cast<int>(getSampleRate()) / 60;
    for (int i = 0; i < kOutputCount; ++i) {
        smart_output& out = outputs_[static_cast<size_t>(i)];
        out.Attach(plugAt(kFirstOutputPin + i));
        out.SetCurve(smart_output::kLinear);
        out.SetTransitionSamples(transition);
        out.Jump(0.0f);
    }
    SetSubProcess(&ug_midi_controllers::sub_process);
    return 0;
}

void ug_midi_controllers::Resume() noexcept
{
    ug_base::Resume();
    for (smart_output& out : outputs_)
        out.Resume();
}

void ug_midi_controllers::OnMidiData(int size, unsigned char* bytes) noexcept
{
    converter_.processMidi(bytes, size, -1);
}

void ug_midi_controllers::onMidi2Message(kxmp::midi::message_view m) noexcept
{
    // Channel-voice packets only, and only whole ones: the value sits in bytes 4 to 6.
    if (m.size() < kxmp::midi_2_0::kPacket64Bytes || (m[0] >> 4) != 4)
        return;
    // The top 24 bits of the value fit a float exactly, so v runs from 0 to just below 1; a first
    // byte of 0x80 followed by zeros gives 0.5.
    const float v = static_cast<float>((m[4] << 16 | m[5] << 8 | m[6]) / kTwoTo24);
    switch (m[1] >> 4) {
    case kxmp::midi_2_0::status::kPitchBend:
        // Moves the range to -1 up to just below 1, so a centred bend of 0.5 gives 0.
        ChangeOutput(kBender, v * 2.0f - 1.0f);
        break;
    case kxmp::midi_2_0::status::kChannelPressure:
        ChangeOutput(kAftertouch, v);
        break;
    case kxmp::midi_2_0::status::kControlChange:
        // The loop does not stop at a match, because several Type pins may select the same
        // controller and each output must follow it.
        for (size_t i = 0; i < controllerTypes_.size(); ++i)
            if (controllerTypes_[i] == m[2])
                ChangeOutput(kController1 + static_cast<int>(i), v);
        break;
    default:
        break;
    }
}

void ug_midi_controllers::ChangeOutput(int output, float value) noexcept
{
    // The process may have been replaced by process_sleep, in which case the new value would never
    // be rendered.
    SetSubProcess(&ug_midi_controllers::sub_process);
    smart_output& out = outputs_[static_cast<size_t>(output)];
    out.Set(sampleClock, value);
    out.RefillBlock();
}

void ug_midi_controllers::sub_process(int start, int count) noexcept
{
    // Starts true for each span and is passed to every output in turn; a single output still in
    // transition must be able to keep the module awake.
    bool canSleep = true;
    for (smart_output& out : outputs_)
        out.Process(start, count, canSleep);
    if (canSleep)
        SetSubProcess(&ug_base::process_sleep);
}

namespace {
const bool registered = registerNumbered(L"Controllers", 431, 292, &ug_midi_controllers::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_midi_controllers)

} // namespace kx::modules
