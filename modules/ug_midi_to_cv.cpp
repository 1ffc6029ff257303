/*
 * Turns voice controls that arrive as pin changes into gate, pitch, velocity and aftertouch
 * signals. onSetPin updates targets, rates and delayed gate calls; sub_process then renders the
 * pitch as the sum of a glide position and a bend position, and lets three smart_output members
 * write the rest. sub_process puts the module to sleep once nothing moves, so code that starts a
 * change calls selectSubProcess. The flags firstNote_, noteHeld_ and pedalHold_ carry the state of
 * the note from one pin event to the next.
 */
#include "modules/ug_midi_to_cv.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/Voice.h"
#include "engine/ug_midi_device.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// Indexes follow the ListPin order in ListInterface2, after the two pins the base class lists
// first. The gaps, such as 11 and 16, are pins that are read through their variables and not
// addressed by index here.
enum Pin {
    kMidiIn = 0,
    kChannel = 1,
    kBendRange = 2,
    kGate = 3,
    kPitch = 4,
    kVelocity = 5,
    kAftertouch = 6,
    kMonoMode = 7,
    kRetrigger = 8,
    kPortamentoTime = 9,
    kNotePriority = 10,
    kPolyphonyMode = 13,
    kVoiceActive = 14,
    kPortamentoRate = 15,
    kVoiceGate = 18,
    kVoiceTrigger = 19,
    kVoicePitch = 21,
    kVoiceAftertouch = 22,
    kBender = 24,
    kHoldPedal = 26,
};

// The gate opens, and closes, this many samples after the note's event.
constexpr int kGateDelay = 3;

// Samples left in a motion that covers `distance` at `rate` per sample.
int stepsLeft(float distance, float rate) noexcept
{
    // Rounded to the nearest step: 0.1 at 0.000125 per sample gives 800. A rate that points away
    // from the target gives a negative quotient and so 0, which makes sub_process end the motion
    // at once.
    const double steps = std::trunc(static_cast<double>(distance) / rate + 0.5);
    if (!(steps > 0.0))  // NaN as well
        return 0;
    // Converting a double beyond the int range is undefined, so a very slow motion is capped;
    // sub_process counts again on its next pass.
    return steps >= INT_MAX ? INT_MAX : static_cast<int>(steps);
}

} // namespace

ug_midi_to_cv::ug_midi_to_cv()
{
    setFlags(ugflag::kClonedMidi | ugflag::kCloned | ugflag::kLegacyNoteSource | ugflag::kPolyphonicSource |
             ugflag::kPolyphonic);
}

void ug_midi_to_cv::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ug_notesource::ListInterface2(list);
    ListPin(list, &bendRange_, L"Bend Range", DR_IN, DT_ENUM, L"2", L"range 0,12", 0,
            L"Maximum MIDI bender range in semitones", nullptr);
    ListPin(list, nullptr, L"Gate", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Use this to control an envelope (ADSR)", nullptr);
    ListPin(list, nullptr, L"Pitch", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Use this to control an Oscillator or Filter Pitch",
            &pitchOut_);
    ListPin(list, nullptr, L"Velocity", DR_OUT, DT_FSAMPLE, L"0", L"", 0,
            L"Provides MIDI velocity level (How fast you hit the key)", nullptr);
    ListPin(list, nullptr, L"Aftertouch", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Provides MIDI Aftertouch level", nullptr);
    ListPin(list, &monoMode_, L"Mono Mode", DR_IN, DT_ENUM, L"0", L"On=1,Off=0", 2,
            L"Limit sound to one voice. Enables the Retrigger option", nullptr);
    ListPin(list, &retrigger_, L"Retrigger", DR_IN, DT_ENUM, L"1", L"On=1,Off=0", 2,
            L"Retrigger Envelopes when playing legato (you hit a note before releasing previous). Used with Mono Mode.",
            nullptr);
    ListPin(list, nullptr, L"Portamento Time", DR_IN, DT_FSAMPLE, L"0", L"", 0x202,
            L"Time for pitch to slide to a new note (When you play legato)", &portamentoTime_);
    ListPin(list, &notePriority_, L"Mono Note Priority", DR_IN, DT_ENUM, L"3", L"Off,Low,High,Last", 2, L"", nullptr);
    ListPin(list, &polyphony_, L"Polyphony", DR_IN, DT_INT, L"6", L"", 0x2100, L"", nullptr);
    ListPin(list, &polyphonyReserve_, L"Polyphony Reserve", DR_IN, DT_INT, L"3", L"", 0x2100, L"", nullptr);
    ListPin(list, &polyphonyMode_, L"Polyphony Mode", DR_IN, DT_ENUM, L"-1",
            L"Overriden =-1,Soft Steal, Hard Steal, Overlap", 0x2000, L"", nullptr);
    ListPin(list, &voiceActive_, L"Voice/Active", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &portamentoRate_, L"Portamento Rate", DR_IN, DT_ENUM, L"0", L"Constant Time,Constant Rate", 0, L"",
            nullptr);
    ListPin(list, &autoGlide_, L"Auto Glide", DR_IN, DT_ENUM, L"0", L"Off,On", 0, L"", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"0", L"", 0x100, L"", nullptr);
    ListPin(list, &voiceGate_, L"Voice/Gate", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &voiceTrigger_, L"Voice/Trigger", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &voiceVelocity_, L"Voice/VelocityKeyOn", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &voicePitch_, L"Voice/Pitch", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &voiceAftertouch_, L"Voice/Aftertouch", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &voiceVirtualId_, L"Voice/VirtualVoiceId", DR_IN, DT_INT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &bender_, L"Bender", DR_IN, DT_FLOAT, L"", L"", 0x200100, L"", nullptr);
    ListPin(list, &portamentoEnable_, L"Voice/PortamentoEnable", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
    ListPin(list, &holdPedal_, L"HoldPedal", DR_IN, DT_FLOAT, L"", L"", 0x200100, L"", nullptr);
}

void ug_midi_to_cv::BuildHelperModule() { CreateMidiRedirector(this); }

int ug_midi_to_cv::Open()
{
    ug_base::Open();
    // Only the master copy's MIDI input feeds the redirect.
    if (CloneOf() != this)
        plugAt(kMidiIn)->DeleteConnectors();
    plugAt(kPitch)->TransmitState(sampleClock, STATE_ONE_CHANGE);
    gate_.Attach(plugAt(kGate));
    velocity_.Attach(plugAt(kVelocity));
    aftertouch_.Attach(plugAt(kAftertouch));
    // The outputs are attached to their pins first, then start from a known 0.
    for (smart_output* out : {&gate_, &velocity_, &aftertouch_})
        out->Jump(0.0f);
    return 0;
}

void ug_midi_to_cv::Resume() noexcept
{
    ug_base::Resume();
    for (smart_output* out : {&gate_, &velocity_, &aftertouch_})
        out->Resume();
    // The next note starts afresh: no glide from the pitch before the pause, and a retriggered
    // gate.
    firstNote_ = true;
}

double ug_midi_to_cv::GlideSeconds(float portamentoTime) noexcept
{
    // Each extra volt doubles the time: 0.5 (5 V) gives about 0.079 s and 1.0 (10 V) about 2.5 s.
    const double volts = static_cast<double>(portamentoTime) * 10.0;
    return std::exp2(((volts - 2.0) * 12000.0 / 10.0 - 8000.0) / 1200.0);
}

void ug_midi_to_cv::onSetPin(int64_t /*time*/, UPlug* plug, state_type /*state*/) noexcept
{
    const int64_t now = sampleClock;
    // Voice allocation and channel settings are acted on by the master copy alone; the clones only
    // shape their own voice.
    const bool isMaster = CloneOf() == this;
    switch (plug->pinIndex) {
    case kVoiceActive:
    case kHoldPedal: {
        if (plug->pinIndex == kVoiceActive)
            firstNote_ = true;
        const bool wasHeld = pedalHold_;
        // The pedal counts only while the voice is active, so deactivating a voice also ends its
        // hold.
        pedalHold_ = holdPedal_ >= 5.0f && voiceActive_ == 1.0f;
        // Releasing the pedal closes the gate only if the key is already up. With the key still
        // down, the later fall of Voice/Gate does it.
        if (wasHeld && !pedalHold_ && !(voiceGate_ > 0.0f) && gate_.Value() != 0.0f) {
            scheduleGateOff(now + kGateDelay);
            noteHeld_ = false;
        }
        break;
    }
    case kBendRange:
        // Rescales the bend already in force: with the bender at 1, going from 2 to 12 semitones
        // moves the target from 0.0167 to 0.1, one octave.
        setBendTarget(bender_to_voltage(lastBender_));
        break;
    case kVoiceTrigger:
        // The trigger's own value is not looked at; the gate decides. Gate, velocity and pitch are
        // read here, so they must already hold the new note's values.
        if (voiceGate_ > 0.0f) {
            NoteOn2(0, voiceVelocity_ * 0.1f, voicePitch_ * 0.1f);
            triggered_ = true;
        }
        break;
    case kVoicePitch:
        // The pitch that comes with a triggered note is that note's, not a retune.
        if (!triggered_)
            Retune(voicePitch_ * 0.1f);
        triggered_ = false;
        break;
    case kVoiceGate:
        // While the pedal holds, the gate stays open and the pedal case above closes it later.
        if (!(voiceGate_ > 0.0f) && !pedalHold_)
            NoteOff(0, 0.0f);
        break;
    case kVoiceAftertouch:
        Aftertouch(voiceAftertouch_ * 0.1f);
        break;
    case kBender:
        PitchBend(bender_);
        break;
    case kPolyphonyMode:
    case kMonoMode:
    case kNotePriority:
        // These choose bits of the mode word: a value outside the lists must not set others.
        polyphonyMode_ = static_cast<int16_t>(std::clamp<int>(polyphonyMode_, -1, 2));
        notePriority_ = static_cast<int16_t>(std::clamp<int>(notePriority_, 0, 3));
        if (isMaster)
            updateVoiceAllocationMode();
        break;
    case kChannel:
        // Comparing with the last channel keeps a repeated event for the same channel from
        // counting as a change.
        if (isMaster && channel_ != lastChannel_) {
            onChannelChanged();
            lastChannel_ = channel_;
        }
        break;
    default:
        break;
    }
}

void ug_midi_to_cv::setBendTarget(float target) noexcept
{
    const float previousRate = bendRate_;
    bendTarget_ = target;
    // At 48000 Hz this spreads the move over 800 samples. It starts from the position reached so
    // far, so a new target in mid-slew bends the line without a jump and takes a full 1/60 s
    // again.
    bendRate_ = (bendTarget_ - bendPosition_) / (getSampleRate() / 60.0f);
    // Streaming is announced only when the bend starts from rest; during a slew it already has
    // been.
    if (previousRate == 0.0f && bendRate_ != 0.0f) {
        selectSubProcess();
        ResetStaticOutput();
        plugAt(kPitch)->TransmitState(sampleClock, STATE_STREAMING);
    } else if (previousRate != 0.0f && bendRate_ == 0.0f && glideRate_ == 0.0f) {
        // Back on the spot the bend had reached: the motion ends here.
        plugAt(kPitch)->TransmitState(sampleClock, STATE_ONE_CHANGE);
    }
}

void ug_midi_to_cv::PitchBend(float value) noexcept
{
    lastBender_ = value;
    setBendTarget(bender_to_voltage(value));
}

void ug_midi_to_cv::Aftertouch(float value) noexcept
{
    selectSubProcess();
    aftertouch_.Set(sampleClock, value);
}

void ug_midi_to_cv::computeGlideRate() noexcept
{
    // Callers set glideRate_ to 0 first. Each early return leaves it there, which they take as a
    // jump to the target; a NaN time ends up there too.
    const float t = plugAt(kPortamentoTime)->getValue();
    if (!(t > 0.0f))
        return;
    const double seconds = GlideSeconds(t);
    if (!(seconds > 1e-5))
        return;
    // At constant rate, 0.1 is one octave and only the direction matters. With a time of 1 s, a
    // move from 0.5 to 0.7 takes 1 s at constant time and 2 s at constant rate. Equal pitches give
    // -0.1, but stepsLeft then returns 0 and the glide ends before it writes a sample.
    const float distance = portamentoRate_ == 1 ? (glideTarget_ > glidePosition_ ? 0.1f : -0.1f)
                                                : glideTarget_ - glidePosition_;
    glideRate_ = static_cast<float>(distance / (seconds * getSampleRate()));
}

void ug_midi_to_cv::announcePitch() noexcept
{
    // Both rates must be final before this call, since they decide which state is sent.
    const bool moving = glideRate_ != 0.0f || bendRate_ != 0.0f;
    plugAt(kPitch)->TransmitState(sampleClock, moving ? STATE_STREAMING : STATE_ONE_CHANGE);
    // sub_process writes the pitch only while staticOutputCountdown is above 0, so even a plain
    // jump needs a new count.
    ResetStaticOutput();
}

void ug_midi_to_cv::NoteOn2(int /*note*/, float velocity, float pitch) noexcept
{
    const int64_t now = sampleClock;
    selectSubProcess();
    // A new note begins with the bend fully in place; a slew left over from the previous note is
    // dropped.
    bendPosition_ = bendTarget_ = bender_to_voltage(lastBender_);
    bendRate_ = 0.0f;

    // With Auto Glide on, a glide also needs a gate that is still open, that is, legato playing.
    const int32_t mode = getVoiceAllocationMode();
    // The first note of a voice never glides and always retriggers.
    const bool glide = modeGlides(mode) && !firstNote_ && (autoGlide_ == 0 || gate_.Value() > 0.0f);
    const bool retrigger = modeRetriggers(mode) || firstNote_;
    if (retrigger) {
        // Closing now and reopening three samples later gives a connected envelope a fresh rising
        // edge even when the previous note is still sounding.
        gate_.Set(now, 0.0f, 0);
        velocity_.Set(now, velocity, 0);
    } else {
        // Legato: the gate stays open and the velocity glides, over 60 samples plus 60 per
        // unit of velocity it moves.
        const int samples = static_cast<int>(std::trunc(std::fabs(velocity - velocity_.Value()) * 60.0f + 60.0f));
        // From 0.25 to 0.75 that is 0.5 * 60 + 60 = 90 samples.
        velocity_.Set(now, velocity, samples);
    }
    // Cleared only here, after both the glide and the retrigger decisions have read it.
    firstNote_ = false;
    noteHeld_ = true;
    // Scheduled for legato notes as well, where it sets an open gate to 1 again.
    RunDelayed<ug_midi_to_cv, &ug_midi_to_cv::delay_gate_on>(now + kGateDelay);

    glideTarget_ = pitch;
    glideRate_ = 0.0f;
    if (glide)
        computeGlideRate();
    // No glide was wanted or its time was too short, so the pitch jumps.
    if (glideRate_ == 0.0f)
        glidePosition_ = glideTarget_;
    announcePitch();
}

// Changes the pitch of a voice without starting a note: velocity and bend stay as they are.
void ug_midi_to_cv::Retune(float pitch) noexcept
{
    const int64_t now = sampleClock;
    glideTarget_ = pitch;
    glideRate_ = 0.0f;
    // Portamento Enable at 0.5 or more allows a glide even when no note has come before; otherwise
    // firstNote_ makes the pitch jump.
    if (portamentoEnable_ >= 0.5f || !firstNote_) {
        computeGlideRate();
        // Above 7 the change also retriggers the gate, but only while the key is down, so a
        // released voice is not opened again.
        if (portamentoEnable_ > 7.0f && noteHeld_) {
            gate_.Set(now, 0.0f, 0);
            RunDelayed<ug_midi_to_cv, &ug_midi_to_cv::delay_gate_on>(now + kGateDelay);
        }
        firstNote_ = false;
    }
    if (glideRate_ == 0.0f)
        glidePosition_ = glideTarget_;
    announcePitch();
    selectSubProcess();
}

void ug_midi_to_cv::NoteOff(int /*note*/, float /*velocity*/) noexcept
{
    // The same delay as at the start keeps the gate as long as the key press: a note from sample
    // 100 to 200 gives a gate from 103 to 203.
    scheduleGateOff(sampleClock + kGateDelay);
    noteHeld_ = false;
}

void ug_midi_to_cv::scheduleGateOff(int64_t time) noexcept
{
    RunDelayed<ug_midi_to_cv, &ug_midi_to_cv::delay_gate_off>(time);
}

void ug_midi_to_cv::delay_gate_on(KestrixEvent* /*event*/) noexcept
{
    selectSubProcess();
    gate_.Set(sampleClock, 1.0f, 0);
    // Remembered so that delay_gate_off can tell a close that falls on the same sample.
    gateOnTime_ = sampleClock;
}

void ug_midi_to_cv::delay_gate_off(KestrixEvent* /*event*/) noexcept
{
    // A gate opened and closed on one sample stays open for that sample.
    if (sampleClock == gateOnTime_) {
        // With both calls at sample 103, the gate closes at 104, when the clock no longer equals
        // gateOnTime_.
        scheduleGateOff(sampleClock + 1);
        return;
    }
    selectSubProcess();
    gate_.Set(sampleClock, 0.0f, 0);
}

void ug_midi_to_cv::sub_process(int start, int count) noexcept
{
    bool motionRan = false;
    if (staticOutputCountdown > 0) {
        float* out = pitchOut_ + start;
        int i = 0;
        while (i < count) {
            // Both motions at rest: the remainder is constant. Only these samples use up the
            // countdown, so after a motion the final value is still written for the full count.
            if (glideRate_ == 0.0f && bendRate_ == 0.0f) {
                std::fill(out + i, out + count, glidePosition_ + bendPosition_);
                staticOutputCountdown -= count - i;
                break;
            }
            motionRan = true;
            const int glideLeft = glideRate_ != 0.0f ? stepsLeft(glideTarget_ - glidePosition_, glideRate_) : INT_MAX;
            const int bendLeft = bendRate_ != 0.0f ? stepsLeft(bendTarget_ - bendPosition_, bendRate_) : INT_MAX;
            // The longest run in which neither motion ends, so the inner loop needs no test. With
            // 64 samples, 10 glide steps and 40 bend steps, the pieces are 10 and 30, and the last
            // 24 are filled. A piece of 0 means a motion has no steps left; the code below then
            // stops it, so the loop still moves on.
            const int piece = std::min({count - i, glideLeft, bendLeft});
            for (int k = 0; k < piece; ++k) {
                bendPosition_ += bendRate_;
                glidePosition_ += glideRate_;
                out[i + k] = glidePosition_ + bendPosition_;
            }
            i += piece;
            bool ended = false;
            if (glideRate_ != 0.0f && piece == glideLeft) {
                // Landing on the target itself removes the rounding error summed over many small
                // steps.
                glidePosition_ = glideTarget_;
                glideRate_ = 0.0f;
                ended = true;
            }
            if (bendRate_ != 0.0f && piece == bendLeft) {
                bendPosition_ = bendTarget_;
                bendRate_ = 0.0f;
                ended = true;
            }
            // Sent once, when the last motion ends, and timed at the first sample that holds the
            // resting pitch. A glide that ends during a bend sends nothing.
            if (ended && glideRate_ == 0.0f && bendRate_ == 0.0f)
                plugAt(kPitch)->TransmitState(sampleClock + i, STATE_ONE_CHANGE);
        }
    }

    bool canSleep = true;
    gate_.Process(start, count, canSleep);
    velocity_.Process(start, count, canSleep);
    aftertouch_.Process(start, count, canSleep);
    // Sleep waits until the resting pitch has been written for the whole countdown and the three
    // outputs agree through canSleep. A span in which the pitch moved is never the last one.
    if (!motionRan && staticOutputCountdown <= 0 && canSleep)
        SetSubProcess(&ug_base::process_sleep);
}

namespace {
const bool registered = registerNumbered(L"Midi to CV", 409, 144, &ug_midi_to_cv::CreateObject, 0x160);
}

KX_MODULE_LINK_KEEPER(ug_midi_to_cv)

} // namespace kx::modules
