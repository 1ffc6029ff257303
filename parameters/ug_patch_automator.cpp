/*
 * Joins a container's patch manager to MIDI, host transport and queued controller messages. MIDI
 * events are filtered by channel in HandleEvent and handed to the manager together with the shared
 * voice state. UpdateTempo compares each host report with the last values sent, forwards the
 * differences as automation, and switches process_timing on or off; process_timing then advances
 * the song position between reports. In the top container Open also starts a chain of timed
 * events, each of which services the queue and posts its successor. The manager is looked up on
 * every use, and without one the values are dropped.
 */
#include "parameters/ug_patch_automator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/CModuleFactory.h"
#include "engine/IDspPatchManager.h"
#include "engine/IMasterServices.h"
#include "engine/Module_Info.h"
#include "engine/ug_container.h"
#include "parameters/dsp_patch_parameter_base.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

// Defined in other source files and declared by hand here, so these signatures must match the
// definitions.
void linkPatchParameterSetter();
void linkPatchParameterWatcher();

namespace {

// A host relocation smaller than this (in quarter notes) is not reported.
constexpr double kRelocationThreshold = 0.0001;

} // namespace

ug_patch_automator::ug_patch_automator()
{
    flags |= ugflag::kAutomator;
}

ug_patch_automator::~ug_patch_automator() = default;

// The order of these calls fixes the pin indexes: "MIDI In" is 1, which HandleEvent and takesMidi
// test as a literal. A pin inserted before it would silence MIDI.
void ug_patch_automator::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, &midiChannel, L"Channel", DR_IN, DT_ENUM, L"",
            L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0x103, L"", nullptr);
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Hidden Output", DR_OUT, DT_MIDI2, L"0", L"", 0x100, L"", nullptr);
    ListPin(list, &sendAllOnPatchChange_, L"Send All On Patch Change", DR_IN, DT_BOOL, L"0", L"", 0x40000, L"",
            nullptr);
}

ug_container* ug_patch_automator::managerContainer() const noexcept
{
    IUgContainer* container = PatchManagerContainer();
    return container ? container->asContainer() : nullptr;
}

IDspPatchManager* ug_patch_automator::manager() noexcept
{
    ug_container* c = managerContainer();
    return c ? c->get_patch_manager() : nullptr;
}

// Blocks of 64 at 44100 Hz give 44100 / 3840 = 11 whole blocks, so 704 samples. Blocks of 1024
// give 0, raised to 1, so 1024 samples. A zero, negative or non-finite rate also ends at one
// block.
int32_t ug_patch_automator::tickPeriodFor(int blockSize, float sampleRate) noexcept
{
    const int64_t block = std::max(blockSize, 1);
    // The truncated rate, bounded so that a nonsense rate cannot overflow the period.
    const double rate = sampleRate > 0.0f && std::isfinite(sampleRate) ? std::min<double>(sampleRate, 1.0e7) : 0.0;
    const int64_t blocks = std::max<int64_t>(1, static_cast<int64_t>(rate) / (block * 60));
    return static_cast<int32_t>(std::min<int64_t>(block * blocks, INT32_MAX));
}

int ug_patch_automator::Open()
{
    ug_container* container = managerContainer();
    IDspPatchManager* m = manager();
    // OnMidiData and takesMidi pass voiceState_ to the manager, so it is bound to its container
    // before any event is handled.
    voiceState_.setContainer(container, m);

    // Sleeps until MIDI arrives.
    SetSubProcess(&ug_base::process_sleep);
    ug_midi_device::Open();
    // The pin is consulted only here, at open; a later change of its value has no effect in this
    // class.
    if (sendAllOnPatchChange_ && m)
        m->SendInitialUpdates();

    // Only the automator of the top container, run by the engine's own master (not by an
    // oversampler's), reads the controller's messages.
    ug_container* home = containerOf(this);
    // Elsewhere queueReader_ stays null and tickPeriod_ stays 0, so no tick is ever posted.
    if (home && !home->parentContainer() && audioMaster && !audioMaster->OuterMaster()) {
        // The master that reads the queue; a test master without one ticks all the same.
        queueReader_ = dynamic_cast<IMasterServices*>(audioMaster);
        tickPeriod_ = tickPeriodFor(audioMaster->BlockSize(), audioMaster->SampleRate());
        if (KestrixEvent* e = newEvent(sampleClock + tickPeriod_, EV_AUTOMATOR_TICK))
            AddEvent(e, -1);
        // Stays in the active list for its ticks.
        SetSubProcess(&ug_base::process_nothing);
    }
    return 0;
}

void ug_patch_automator::tick() noexcept
{
    if (queueReader_)
        queueReader_->ServiceGuiQue();
    // One tick is pending at a time: the next is posted only while the current one is handled.
    if (tickPeriod_ > 0)
        if (KestrixEvent* next = newEvent(sampleClock + tickPeriod_, EV_AUTOMATOR_TICK))
            AddEvent(next, -1);
}

bool ug_patch_automator::passesChannel(const unsigned char* bytes, int size) const noexcept
{
    // A negative channel means all. Messages longer than three bytes pass unfiltered, as they have
    // no single channel status to test.
    if (midiChannel < 0 || size < 1 || size > 3)
        return true;
    const unsigned status = bytes[0];
    // System messages pass; channel messages of other channels do not.
    if (status < 0x80 || status >= 0xF0)
        return true;
    // The low nibble is the zero-based channel: status 0x93 passes only when midiChannel is 3.
    return static_cast<int>(status & 0x0F) == midiChannel;
}

void ug_patch_automator::HandleEvent(KestrixEvent* event) noexcept
{
    switch (event->type()) {
    case EV_AUTOMATOR_TICK:
        tick();
        break;
    case EV_MIDI: {
        // Only "MIDI In" carries messages; a payload the event cannot vouch for is skipped.
        const auto* bytes = static_cast<const unsigned char*>(event->data());
        const int size = event->size();
        // MIDI arriving on another pin is dropped here and does not reach the base class.
        if (event->pinIndex() == 1 && bytes && size > 0 && passesChannel(bytes, size))
            OnMidiData(size, const_cast<unsigned char*>(bytes));
        break;
    }
    default:
        ug_midi_device::HandleEvent(event);
        break;
    }
}

void ug_patch_automator::OnMidiData(int size, unsigned char* bytes) noexcept
{
    if (IDspPatchManager* m = manager())
        m->OnMidi(&voiceState_, sampleClock, bytes, size, false);
}

// Answers false only when the manager itself says it does not read the message. Another pin, a
// message that is not a candidate, or a missing manager all give true, so doubtful cases are still
// delivered.
bool ug_patch_automator::takesMidi(int pinIndex, const void* data, int size) noexcept
{
    // The per-note packets of a burst would reach the manager of a container without voices
    // only to be dropped there.
    IDspPatchManager* m = pinIndex == 1 && kx::engine::mayBeUnreadMidi(data, size, false) ? manager() : nullptr;
    return m == nullptr || m->readsMidi(&voiceState_, static_cast<const uint8_t*>(data), size, false);
}

void ug_patch_automator::setMidiChannel(int channel) noexcept
{
    midiChannel = static_cast<int16_t>(std::clamp(channel, -1, 15));
}

void ug_patch_automator::SetHostControl(int32_t hostControl, int32_t value) noexcept
{
    IDspPatchManager* m = manager();
    dsp_patch_parameter_base* p = m ? m->GetHostControl(hostControl, -1) : nullptr;
    if (!p || p->typeIsVariableSize())
        return;
    // Four-byte parameters receive the integer's bytes unconverted; one-byte ones receive 0 or 1,
    // so 5 becomes 1. Any other size leaves changed false and nothing is notified.
    bool changed = false;
    if (p->typeSize() == 4) {
        changed = p->SetValueRaw2(&value, 4, 0, 0);
    } else if (p->typeSize() == 1) {
        const uint8_t b = value != 0 ? 1 : 0;
        changed = p->SetValueRaw2(&b, 1, 0, 0);
    }
    if (changed)
        p->OnValueChangedFromGUI(false, 0, false);
}

// ---------------------------------------------------------------------------------------
// Transport

void ug_patch_automator::sendFloat(int64_t time, int32_t automationId, float value) noexcept
{
    if (IDspPatchManager* m = manager())
        m->vst_Automation2(time, automationId, &value, sizeof value);
}

void ug_patch_automator::sendInt(int64_t time, int32_t automationId, int32_t value) noexcept
{
    if (IDspPatchManager* m = manager())
        m->vst_Automation2(time, automationId, &value, sizeof value);
}

void ug_patch_automator::UpdateTempo(const my_VstTimeInfo& info) noexcept
{
    // Nothing is recorded before a parameter asks for transport values, so the first report
    // afterwards is compared with the initial members and not with stale ones.
    if (!tempoTransmit_)
        return;
    Wake();
    const int64_t now = sampleClock;

    // Compared at float precision: the values travel as floats.
    const double tempo = info.tempo;
    if (tempo > 0.0 && std::isfinite(tempo) && static_cast<float>(lastTempo_) != static_cast<float>(tempo)) {
        // On the first valid tempo the stored state is set to the opposite of the host's, which
        // forces the comparison below to see a change and send the play state even if the
        // transport is stopped.
        if (lastTempo_ <= 0.0)
            transportState_ = (info.flags & my_VstTimeInfo::kTransportPlaying) ^ my_VstTimeInfo::kTransportPlaying;
        lastTempo_ = tempo;
        sendFloat(now, kBpmId, static_cast<float>(tempo));
        const double rate = audioMaster ? audioMaster->SampleRate() : 0.0;
        // At 120 BPM and 48000 Hz this is 120 / 2880000, or 1/24000 of a quarter note per sample.
        // Zero makes process_timing return at once.
        quarterNotesPerSample_ = rate > 0.0 ? tempo / (rate * 60.0) : 0.0;
    }
    if (info.timeSigNumerator != lastNumerator_) {
        lastNumerator_ = info.timeSigNumerator;
        sendInt(now, kNumeratorId, lastNumerator_);
    }
    if (info.timeSigDenominator != lastDenominator_) {
        lastDenominator_ = info.timeSigDenominator;
        sendInt(now, kDenominatorId, lastDenominator_);
    }
    if (std::isfinite(info.barStartPos) && info.barStartPos != lastBarStart_) {
        lastBarStart_ = info.barStartPos;
        sendFloat(now, kBarStartId, static_cast<float>(lastBarStart_));
    }

    // Without a finite host position the module's own running position stands in, so no relocation
    // is reported.
    const double hostPosition = std::isfinite(info.ppqPos) ? info.ppqPos : songPosition_;
    const int32_t playing = info.flags & my_VstTimeInfo::kTransportPlaying;
    if (playing != transportState_) {
        transportState_ = playing;
        if (IDspPatchManager* m = manager())
            m->vst_Automation(managerContainer(), now, kTransportPlayingId, playing ? 1.0f : 0.0f, true, true);
        if (playing) {
            SetSubProcess(&ug_patch_automator::process_timing);
        } else {
            // Storing the position before sending it keeps the relocation test at the end from
            // sending it a second time.
            songPosition_ = hostPosition;
            sendFloat(now, kSongPositionId, static_cast<float>(songPosition_));
            SetSubProcess(&ug_base::process_sleep);
        }
    }

    // A loop counts only with an end after its start; otherwise playback runs straight on.
    constexpr int32_t kLoopFlags = my_VstTimeInfo::kTransportCycleActive | my_VstTimeInfo::kCyclePosValid;
    if ((info.flags & kLoopFlags) == kLoopFlags && std::isfinite(info.cycleStartPos) &&
        std::isfinite(info.cycleEndPos) && info.cycleEndPos > info.cycleStartPos) {
        loopStart_ = info.cycleStartPos;
        loopEnd_ = info.cycleEndPos;
    } else {
        // With this value the loop test in process_timing cannot succeed, so the old loopStart_
        // may stay.
        loopEnd_ = kNoLoopEnd;
    }

    const double old = songPosition_;
    // While playing, the old value is where process_timing has got to, so ordinary playback stays
    // under the threshold and only a jump, such as 4 to 12, is sent.
    songPosition_ = hostPosition;
    if (std::fabs(old - songPosition_) > kRelocationThreshold)
        sendFloat(now, kSongPositionId, static_cast<float>(songPosition_));
}

// Works in quarter notes: s is the fractional sample offset of a boundary, k the first whole
// sample at or after it, and (k - s) * q how far past the boundary that sample lies.
void ug_patch_automator::process_timing(int /*bufferOffset*/, int sampleFrames) noexcept
{
    const double q = quarterNotesPerSample_;
    const double pos = songPosition_;
    if (!(q > 0.0) || sampleFrames <= 0)
        return;
    const int64_t clock = sampleClock;
    double end = pos + sampleFrames * q;
    if (end > loopEnd_ && pos <= loopEnd_) {
        // The span crosses the loop end: report the position at the first sample after the
        // wrap. A position already past the end (a host relocation) plays straight on.
        const double s = (loopEnd_ - pos) / q;
        // For a loop from 4 to 8 at 1/24000 per sample, position 7.9999 gives s = 2.4 and k = 3,
        // so about 4.000025 is sent three samples on.
        const double k = std::ceil(s);
        const double length = loopEnd_ - loopStart_;  // > 0: checked where the loop is taken
        sendFloat(clock + static_cast<int64_t>(k), kSongPositionId,
                  static_cast<float>((k - s) * q) + static_cast<float>(loopStart_));
        // The wrap has already reported the loop start, so its quarter note is marked as sent.
        lastWholeQuarterNote_ = std::floor(loopStart_);
        // A span longer than the loop wraps more than once.
        end = loopStart_ + std::fmod(end - loopEnd_, length);
    } else {
        const double w = std::floor(end);
        // A span ending exactly on a whole note reports it, and the next span starts on the same
        // note; the remembered value prevents a repeat. The second test rejects spans that begin
        // past the note. If a span crosses several notes, only the last is sent.
        if (w != lastWholeQuarterNote_ && pos <= w) {
            const double s = (w - pos) / q;
            const double k = std::ceil(s);
            // From 0.99899 at 1/24000 per sample, s = 24.24 and k = 25, so about 1.00003 is sent
            // 25 samples on.
            sendFloat(clock + static_cast<int64_t>(k), kSongPositionId,
                      static_cast<float>((k - s) * q) + static_cast<float>(w));
            lastWholeQuarterNote_ = w;
        }
    }
    songPosition_ = end;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// The initialiser exists for its side effect: registration happens during static initialisation,
// before any lookup made from main.
const bool registered = [] {
    CModuleFactory::Instance().RegisterModule(new Module_Info(L"KX Patch Automator", 415, 292, nullptr,
                                                              &ug_patch_automator::CreateObject,
                                                              moduleflag::kOnStructure | 0x40));
    return true;
}();

} // namespace

// A reference to this function is what draws the object file, and with it the initialiser above,
// out of a static library; the two calls do the same for the setter and the watcher.
void linkPatchAutomationModules()
{
    (void)registered;
    linkPatchParameterSetter();
    linkPatchParameterWatcher();
}

} // namespace kx::parameters
