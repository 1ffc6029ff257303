/*
 * Builds the voice-allocation mode word from the note settings and passes it to the container's
 * voice list. Polyphony mode is tested first, so mono mode, priority, retrigger and glide rate
 * count only when it is not -1. The two static tests read glide and retrigger back out of a word.
 */
#include "modules/ug_notesource.h"

#include "engine/VoiceList.h"
#include "engine/ug_midi_device.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
constexpr int32_t kExplicitBits = 0x3800;
constexpr int32_t kExplicitGlide = 0x1000;
constexpr int32_t kExplicitRetrigger = 0x2000;
constexpr int32_t kConstantRateGlide = 0x40000;
} // namespace

ug_notesource::ug_notesource()
{
    setFlags(ugflag::kPolyphonic | ugflag::kPolyphonicSource);
    selectSubProcess();
}

void ug_notesource::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, &channel_, L"Channel", DR_IN, DT_ENUM, L"-1", kMidiChannelList, 3, L"MIDI Channel", nullptr);
}

bool ug_notesource::modeGlides(int32_t mode) noexcept
{
    // With no explicit bit set the low bits decide: 5 gives 5 & 6 = 4, a glide, and 5 & 3 = 1, a
    // retrigger; 4 glides without one.
    return (mode & kExplicitBits) ? (mode & kExplicitGlide) != 0 : (mode & 6) == 4;
}

bool ug_notesource::modeRetriggers(int32_t mode) noexcept
{
    return (mode & kExplicitBits) ? (mode & kExplicitRetrigger) != 0 : (mode & 3) == 1;
}

int32_t ug_notesource::getVoiceAllocationMode() const noexcept
{
    if (polyphonyMode_ == -1) {
        IUgContainer* container = ParentContainer();
        VoiceList* voices = container ? container->voiceList() : nullptr;
        return voices ? voices->modeWord : -1;
    }
    if (monoMode_ != 0) {
        int32_t mode = notePriority_ * 256 + 5;
        if (retrigger_ == 0)
            mode -= 1;
        if (portamentoRate_ == 1)
            mode += kConstantRateGlide;
        return mode;
    }
    return polyphonyMode_;
}

void ug_notesource::updateVoiceAllocationMode() noexcept
{
    IUgContainer* container = ParentContainer();
    VoiceList* voices = container ? container->voiceList() : nullptr;
    if (!voices)
        return;
    // Priority 3 with retrigger and constant rate gives 773 + 0x40000, of which the list receives
    // 773.
    voices->modeOverride = polyphonyMode_ == -1 ? -1 : getVoiceAllocationMode() & ~kConstantRateGlide;
}

} // namespace kx::modules
