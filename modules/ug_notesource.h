#pragma once
// ug_notesource: the base of modules that turn notes into voices (the MIDI-to-voltage module).
// It holds the MIDI input, the channel and the voice-allocation settings, and builds from them
// the voice-allocation mode word it asks its container for:
//   Polyphony Mode -1 ("Overriden"): the container's own mode;
//   Mono Mode on: priority x 256 + 5, minus 1 without retrigger, + 0x40000 for a constant-rate
//   glide; otherwise the Polyphony Mode (0 soft steal, 1 hard steal, 2 overlap).
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::modules {

class ug_notesource : public engine::ug_base {
public:
    ug_notesource();
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;

    // The mode word above (with the constant-rate bit). Audio thread.
    int32_t getVoiceAllocationMode() const noexcept;
    // Asks the container for the mode (without the constant-rate bit; -1 leaves the choice
    // to the container). Audio thread, or the build thread.
    void updateVoiceAllocationMode() noexcept;

    // Audio thread. The module's rendering; the constructor makes it the process function.
    virtual void sub_process(int start, int count) noexcept = 0;
    // The master copy's channel changed.
    virtual void onChannelChanged() noexcept {}

    // Bits of the mode word that decide glide and retrigger.
    static bool modeGlides(int32_t mode) noexcept;
    static bool modeRetriggers(int32_t mode) noexcept;

protected:
    void process_virtual(int start, int count) noexcept { sub_process(start, count); }
    // Makes the module's rendering the process function again.
    void selectSubProcess() noexcept { SetSubProcess(&ug_notesource::process_virtual); }

    int16_t monoMode_ = 0;
    int16_t retrigger_ = 1;
    int16_t notePriority_ = 3;   // 0 off, 1 low, 2 high, 3 last
    int16_t polyphonyMode_ = -1; // -1 the container's, 0 soft steal, 1 hard steal, 2 overlap
    int16_t channel_ = -1;       // -1 all, else the channel nibble
    int16_t portamentoRate_ = 0; // 0 constant time, 1 constant rate
    int16_t autoGlide_ = 0;
    int32_t lastChannel_ = -1;
};

} // namespace kx::modules
