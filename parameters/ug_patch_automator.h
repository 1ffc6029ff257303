#pragma once
// ug_patch_automator: "KX Patch Automator", the hidden module that joins a container's
// patch manager to the world outside the patch.
//
//   "MIDI In" (host MIDI in the top container) ──OnMidi──> patch manager (voices, CCs)
//   host transport (once per host block) ──UpdateTempo──> "Time/..." automation values
//   tick every BlockSize x max(1, rate / (BlockSize x 60)) samples, top container only:
//        the audio master reads the controller's messages (the only place they enter)
//
// Transport values go out only after a parameter of the manager asked for them
// (setTempoTransmit). While the transport plays the song position is sent at the first
// sample at or after each whole quarter note, and at each loop wrap.
//
// Threads: built on the building thread; Open, events, UpdateTempo and processing on the
// audio thread.
#include <cstdint>
#include <vector>

#include "engine/EngineIoModules.h"
#include "engine/IUgParameterSetter.h"
#include "engine/ug_midi_device.h"
#include "parameters/IPatchManagerContainer.h"
#include "parameters/VoiceControlState.h"

namespace kx::engine {
class IDspPatchManager;
class IMasterServices;
class ug_container;
}

namespace kx::parameters {

class ug_patch_automator : public kx::engine::ug_midi_device,
                           public kx::engine::IUgMidiChannelTarget,
                           public IUgTempoSource,
                           public kx::engine::IPatchAutomator {
public:
    // Automation ids of the host controls the transport feeds.
    static constexpr int32_t kBpmId = 0x08000000;
    static constexpr int32_t kTransportPlayingId = 0x09000000;
    static constexpr int32_t kSongPositionId = 0x0A000000;
    static constexpr int32_t kBarStartId = 0x1C000000;
    static constexpr int32_t kNumeratorId = 0x1D000000;
    static constexpr int32_t kDenominatorId = 0x1E000000;
    // Loop end while no loop is active.
    static constexpr double kNoLoopEnd = 1.7976931348623157e308;

    ug_patch_automator();
    ~ug_patch_automator() override;

    static kx::engine::ug_base* CreateObject() { return new ug_patch_automator; }
    kx::engine::ug_base* Create() override { return new ug_patch_automator; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;
    void HandleEvent(kx::engine::KestrixEvent* event) noexcept override;
    void OnMidiData(int size, unsigned char* bytes) noexcept override;
    bool takesMidi(int pinIndex, const void* data, int size) noexcept override;

    // Audio thread.
    void setMidiChannel(int channel) noexcept override;
    void setTempoTransmit() noexcept { tempoTransmit_ = true; }
    void transmitTempo() noexcept override { setTempoTransmit(); }
    void UpdateTempo(const kx::engine::my_VstTimeInfo& timeInfo) noexcept override;
    void SetHostControl(int32_t hostControl, int32_t value) noexcept override;
    // The process function while the transport plays.
    void process_timing(int bufferOffset, int sampleFrames) noexcept;

    // Inspection.
    int32_t tickPeriod() const noexcept { return tickPeriod_; }
    bool sendsTempo() const noexcept { return tempoTransmit_; }
    double songPosition() const noexcept { return songPosition_; }
    double loopStart() const noexcept { return loopStart_; }
    double loopEnd() const noexcept { return loopEnd_; }
    const VoiceControlState& voiceControlState() const noexcept { return voiceState_; }
    // The tick period for a block size and sample rate: the block size times the whole
    // number of blocks in a 60th of a second, at least one block.
    static int32_t tickPeriodFor(int blockSize, float sampleRate) noexcept;

private:
    kx::engine::IDspPatchManager* manager() noexcept;
    kx::engine::ug_container* managerContainer() const noexcept;
    void tick() noexcept;
    void sendFloat(int64_t time, int32_t automationId, float value) noexcept;
    void sendInt(int64_t time, int32_t automationId, int32_t value) noexcept;
    // True when a message of `size` bytes passes the channel filter.
    bool passesChannel(const unsigned char* bytes, int size) const noexcept;

    bool sendAllOnPatchChange_ = false;
    int32_t tickPeriod_ = 0;
    kx::engine::IMasterServices* queueReader_ = nullptr;  // set at open in the top container only
    bool tempoTransmit_ = false;
    double quarterNotesPerSample_ = 0.0;
    double lastWholeQuarterNote_ = -99.0;
    double songPosition_ = 0.0;
    double lastTempo_ = 0.0;
    double lastBarStart_ = 0.0;
    double loopStart_ = 0.0;
    double loopEnd_ = kNoLoopEnd;
    int32_t lastNumerator_ = 0;
    int32_t lastDenominator_ = 0;
    int32_t transportState_ = 0;  // my_VstTimeInfo::kTransportPlaying or 0
    VoiceControlState voiceState_;
};

// The automator, setter and watcher register themselves from static initialisers; a
// binary that builds engines calls this once so the linker keeps them.
void linkPatchAutomationModules();

} // namespace kx::parameters
