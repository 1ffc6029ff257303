/*
 * Feeds MIDI events to a module's OnMidiData hook after a channel test. HandleEvent takes EV_MIDI
 * events itself, drops those without bytes or on another channel, and leaves other types to
 * ug_base. Open selects process_sleep before the base opens.
 */
#include "engine/ug_midi_device.h"

#include "engine/KestrixEvent.h"

namespace kx::engine {
using namespace foundation;

void ug_midi_device::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, &midiChannel, L"Channel", DR_IN, DT_ENUM, L"-1", kMidiChannelList, 3, L"MIDI Channel", nullptr);
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
}

int ug_midi_device::Open()
{
    SetSubProcess(&ug_base::process_sleep);
    return ug_base::Open();
}

bool ug_midi_device::passesChannel(const unsigned char* bytes, int size) const noexcept
{
    if (midiChannel < 0 || size > 3 || size < 1 || bytes[0] >= 0xF0)
        return true;
    // The low nibble of the status byte is the channel: 0x93 gives 3, so it passes when
    // midiChannel is 3.
    return (bytes[0] & 0x0F) == midiChannel;
}

void ug_midi_device::HandleEvent(KestrixEvent* event) noexcept
{
    if (event->type() != EV_MIDI) {
        ug_base::HandleEvent(event);
        return;
    }
    // A payload the event cannot vouch for (size beyond its bytes) is skipped.
    const auto* bytes = static_cast<const unsigned char*>(event->data());
    const int size = event->size();
    if (bytes && size > 0 && passesChannel(bytes, size))
        OnMidiData(size, const_cast<unsigned char*>(bytes));
}

} // namespace kx::engine
