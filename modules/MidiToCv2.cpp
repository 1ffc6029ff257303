// "KX MIDI to CV 2": the note-to-voltage module of a polyphonic voice. One clone runs per
// voice. The notes reach it as the voice host controls that the container's patch manager
// sets (through the MIDI-CV redirect the engine puts in front of it), and it turns them into
// a 0.5 ms trigger pulse, the gate, the pitch (with glide and pitch bend), the velocity and
// the aftertouch. Glide time, bend range and the voice-allocation mode are host controls too.
//
// Pitch is in signal units (1.0 = 10 V, 1 V per octave, 5 V = A 440 Hz); the host controls
// arrive in volts and are scaled by 0.1. The bend speed adapts: a stream of bender values
// arriving while the bend moves slows it (towards 50 ms), isolated ones speed it up
// (towards 1 ms), so a wheel sweep stays smooth and a single jump stays quick.
#include <algorithm>
#include <cmath>

#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"
#include "sdk/MpPins.h"
#include "sdk/MpPluginBase.h"
#include "sdk/RampGenerator.h"
#include "sdk/SmartAudioPin.h"
#include "sdk/mp_registration.h"

namespace kx::modules {

namespace {

constexpr int32_t kConstantTimeGlide = 0x40000;  // voice-allocation mode bit

class MidiToCv2 final : public MpBase2 {
public:
    MidiToCv2()
    {
        initializePin(midiIn_);
        initializePin(channel_);
        initializePin(trigger_);
        initializePin(gate_);
        initializePin(pitch_);
        initializePin(velocity_);
        initializePin(aftertouch_);
        initializePin(voiceActive_);
        initializePin(voiceGate_);
        initializePin(voiceTrigger_);
        initializePin(velocityKeyOn_);
        initializePin(voicePitch_);
        initializePin(virtualVoiceId_);
        initializePin(bender_);
        initializePin(holdPedal_);
        initializePin(glideStartPitch_);
        initializePin(voiceAllocationMode_);
        initializePin(portamento_);
        initializePin(benderRange_);
        initializePin(voiceAftertouch_);
        initializePin(channelPressure_);
        initializePin(voiceBender_);
    }

    int32_t open() override
    {
        const int32_t result = MpBase2::open();
        if (kxmp::IMpHost* host = getHost())
            host->getSampleRate(sampleRate_);
        velocity_.setCurveType(1);
        setSubProcess(&MidiToCv2::subProcess);
        trigger_.setTransitionTime(0.0005f * sampleRate_);
        fastestBend_ = 1.0 / (0.001 * sampleRate_);
        slowestBend_ = 1.0 / (0.05 * sampleRate_);
        bendSpeed_ = 1.0 / (0.015 * sampleRate_);
        aftertouch_.setCurveType(2);
        return result;
    }

    // The outputs start streaming at the graph's start; the gate is a constant until a note.
    void onGraphStart() noexcept override
    {
        MpBase2::onGraphStart();
        gate_.setStreaming(false);
    }
    void onSetPins() noexcept override;
    void subProcess(int32_t sampleFrames) noexcept;
    // The outputs while the glide or the bend moves: one step of each per sample.
    void renderMoving(float* gate, float* pitch, int32_t sampleFrames) noexcept;

private:
    // Glide time in samples for a glide control value (volts).
    float glideSamples(float portamento) const noexcept
    {
        return static_cast<float>(std::pow(10.0, portamento * 0.4 - 3.0) * sampleRate_);
    }
    // The aftertouch value in use: channel pressure until a poly aftertouch above 0 arrives.
    float aftertouchSource() const noexcept
    {
        return channelPressureSeen_ && !polyAftertouchSeen_ ? channelPressure_.getValue() : voiceAftertouch_.getValue() * 0.1f;
    }
    void CleanVelocityAndAftertouch() noexcept
    {
        velocity_.setValueInstant(velocityKeyOn_.getValue() * 0.1f);
        aftertouch_.setValueInstant(aftertouchSource());
    }
    void closeGate() noexcept
    {
        gateValue_ = 0.0f;
        gate_.setStreaming(false);
    }

    MidiInPin midiIn_;
    IntInPin channel_;
    SmartAudioPin trigger_;
    SmartAudioPin gate_;
    AudioOutPin pitch_;
    SmartAudioPin velocity_;
    SmartAudioPin aftertouch_;
    FloatInPin voiceActive_;
    FloatInPin voiceGate_;
    FloatInPin voiceTrigger_;
    FloatInPin velocityKeyOn_;
    FloatInPin voicePitch_;
    IntInPin virtualVoiceId_;
    FloatInPin bender_;
    FloatInPin holdPedal_;
    FloatInPin glideStartPitch_;
    IntInPin voiceAllocationMode_;
    FloatInPin portamento_;
    FloatInPin benderRange_;
    FloatInPin voiceAftertouch_;
    FloatInPin channelPressure_;
    FloatInPin voiceBender_;

    float sampleRate_ = 44100.0f;
    RampGenerator glide_;
    // The bend renders as 0 until a bend value has arrived.
    bool bendSet_ = false;
    double bendRate_ = 0.0;
    double bendPosition_ = 0.0;
    double bendTarget_ = 0.0;
    double bendSpeed_ = 0.0;
    double fastestBend_ = 0.0;
    double slowestBend_ = 0.0;
    float gateValue_ = 0.0f;
    float lastVoiceGate_ = 0.0f;
    bool channelPressureSeen_ = false;
    bool polyAftertouchSeen_ = false;
    bool firstCall_ = true;
};

void MidiToCv2::onSetPins() noexcept
{
    const float active = voiceActive_.getValue();
    const bool constantTime = (voiceAllocationMode_.getValue() & kConstantTimeGlide) != 0;

    // 1. Trigger pulse.
    if (voiceTrigger_.isUpdated() && active == 1.0f)
        trigger_.pulse(1.0f);

    // 2. Voice start, or a voice stolen or released fast.
    bool voiceStart = false;
    if (voiceActive_.isUpdated() && active > 0.0f) {
        if (active < 1.0f) {
            if (gateValue_ != 0.0f)
                closeGate();
        } else {
            CleanVelocityAndAftertouch();
            lastVoiceGate_ = 0.0f;
            voiceStart = true;
        }
    }

    // 3. Hold pedal released (or the voice going) with the key already up.
    if (holdPedal_.isUpdated() && gateValue_ != 0.0f && voiceGate_.getValue() == 0.0f &&
        (holdPedal_.getValue() < 5.0f || active < 1.0f))
        closeGate();

    // 4. Bend.
    bool bendChanged = false;
    if (voiceBender_.isUpdated() || bender_.isUpdated() || benderRange_.isUpdated()) {
        bendChanged = true;
        // A bend that is not a number keeps the last one.
        const double target = finiteOr(
            bender_.getValue() * benderRange_.getValue() * 0.008333334 + voiceBender_.getValue() * 0.05, bendTarget_);
        if (!bendSet_) {
            bendSet_ = true;
            bendPosition_ = bendTarget_ = target;
            bendRate_ = 0.0;
        } else {
            if (bendPosition_ != bendTarget_) {
                if (bendSpeed_ > slowestBend_)
                    bendSpeed_ *= 0.9;
            } else if (bendSpeed_ < fastestBend_) {
                bendSpeed_ *= 1.05;
            }
            bendTarget_ = target;
            bendRate_ = (bendTarget_ - bendPosition_) * bendSpeed_;
        }
    }

    // 5. Constant-time glide.
    if ((portamento_.isUpdated() || voiceAllocationMode_.isUpdated()) && constantTime)
        glide_.setTransitionTime(glideSamples(portamento_.getValue()));

    // 6. Pitch.
    bool pitchChanged = bendChanged || firstCall_;
    if (voiceStart) {
        glide_.setValueInstant(glideStartPitch_.getValue() * 0.1f);
        bendPosition_ = bendTarget_;
        bendRate_ = 0.0;
    }
    if (voiceStart || voicePitch_.isUpdated()) {
        if (!constantTime) {
            // A constant rate: one octave per 10^(0.4 Portamento - 3) seconds.
            glide_.setTransitionTime(glideSamples(portamento_.getValue()) *
                                     std::fabs(glideStartPitch_.getValue() - voicePitch_.getValue()));
        }
        glide_.setTarget(voicePitch_.getValue() * 0.1f);
        if (firstCall_)
            glide_.jumpToTarget();
        pitchChanged = true;
    } else if (firstCall_) {
        glide_.jumpToTarget();
    }

    // 7. Pitch streams while it glides or bends.
    if (pitchChanged)
        pitch_.setStreaming(glide_.getIncrement() != 0.0 || bendRate_ != 0.0);

    // 8. Gate.
    bool gateRise = false;
    if (voiceGate_.isUpdated()) {
        const float voiceGate = voiceGate_.getValue();
        gateRise = lastVoiceGate_ == 0.0f && voiceGate != 0.0f;
        lastVoiceGate_ = voiceGate;
        if (voiceGate != 0.0f)
            gateValue_ = 1.0f;
        else if (holdPedal_.getValue() < 5.0f || active < 1.0f)
            gateValue_ = 0.0f;
        gate_.setStreaming(false);
    }

    // 9. Velocity of a note on a voice already playing.
    if (velocityKeyOn_.isUpdated() && !(voiceActive_.isUpdated() && active > 0.0f)) {
        velocity_.setTransitionTime((gateRise ? 0.0015f : 0.008f) * sampleRate_);
        velocity_.setValue(velocityKeyOn_.getValue() * 0.1f);
    }

    // 10. Aftertouch.
    if (voiceAftertouch_.isUpdated()) {
        polyAftertouchSeen_ = polyAftertouchSeen_ || voiceAftertouch_.getValue() > 0.0f;
        if (!(channelPressureSeen_ && !polyAftertouchSeen_))
            aftertouch_.setValue(voiceAftertouch_.getValue() * 0.1f);
    }
    if (channelPressure_.isUpdated()) {
        channelPressureSeen_ = channelPressureSeen_ || channelPressure_.getValue() > 0.0f;
        if (!polyAftertouchSeen_ && channelPressureSeen_)
            aftertouch_.setValue(channelPressure_.getValue());
    }

    firstCall_ = false;
}

void MidiToCv2::subProcess(int32_t sampleFrames) noexcept
{
    const int32_t position = getBlockPosition();
    if (pitch_.isStreaming() && glide_.getIncrement() == 0.0 && bendRate_ == 0.0)
        pitch_.setStreaming(false, position);

    float* gate = gate_.getBuffer() + position;
    float* pitch = pitch_.getBuffer() + position;
    if (glide_.getIncrement() == 0.0 && bendRate_ == 0.0 && sampleFrames > 0) {
        // No glide and no bend under way: after its first step the glide stays where it is,
        // so both outputs hold one value for the whole span.
        const float value = glide_.getNext() + (bendSet_ ? static_cast<float>(bendPosition_) : 0.0f);
        std::fill(gate, gate + sampleFrames, gateValue_);
        std::fill(pitch, pitch + sampleFrames, value);
    } else {
        renderMoving(gate, pitch, sampleFrames);
    }
    velocity_.subProcess(position, sampleFrames);
    trigger_.subProcess(position, sampleFrames);
    aftertouch_.subProcess(position, sampleFrames);
}

void MidiToCv2::renderMoving(float* gate, float* pitch, int32_t sampleFrames) noexcept
{
    const float gateValue = gateValue_;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        gate[i] = gateValue;
        const float glide = glide_.getNext();
        if (bendRate_ != 0.0) {
            bendPosition_ += bendRate_;
            if (bendRate_ > 0.0 ? bendPosition_ >= bendTarget_ : bendPosition_ <= bendTarget_) {
                bendPosition_ = bendTarget_;
                bendRate_ = 0.0;
            }
        }
        pitch[i] = glide + (bendSet_ ? static_cast<float>(bendPosition_) : 0.0f);
    }
}

constexpr const char* kMidiToCv2Xml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX MIDI to CV 2" name="MIDI-CV 2" category="MIDI" polyphonicSource="true" cloned="true">
    <Audio>
      <Pin name="MIDI In" datatype="midi"/>
      <Pin name="Channel" datatype="enum" default="-1" ignorePatchChange="true" metadata="All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"/>
      <Pin name="Trigger" datatype="float" rate="audio" direction="out"/>
      <Pin name="Gate" datatype="float" rate="audio" direction="out"/>
      <Pin name="Pitch" datatype="float" rate="audio" direction="out"/>
      <Pin name="Velocity" datatype="float" rate="audio" direction="out"/>
      <Pin name="Aftertouch" datatype="float" rate="audio" direction="out"/>
      <Pin name="Voice/Active" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Active"/>
      <Pin name="Voice/Gate" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Gate"/>
      <Pin name="Voice/Trigger" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Trigger"/>
      <Pin name="Voice/VelocityKeyOn" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/VelocityKeyOn"/>
      <Pin name="Voice/Pitch" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Pitch"/>
      <Pin name="Voice/VirtualVoiceId" datatype="int" private="true" isPolyphonic="true" hostConnect="Voice/VirtualVoiceId"/>
      <Pin name="Bender" datatype="float" private="true" hostConnect="Bender"/>
      <Pin name="HoldPedal" datatype="float" private="true" hostConnect="HoldPedal"/>
      <Pin name="GlideStartPitch" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/GlideStartPitch"/>
      <Pin name="VoiceAllocationMode" datatype="int" private="true" hostConnect="VoiceAllocationMode"/>
      <Pin name="Portamento" datatype="float" private="true" hostConnect="Portamento"/>
      <Pin name="BenderRange" datatype="float" private="true" hostConnect="BenderRange"/>
      <Pin name="Voice/Aftertouch" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Aftertouch"/>
      <Pin name="ChannelPressure" datatype="float" private="true" isPolyphonic="true" hostConnect="Channel Pressure"/>
      <Pin name="Voice/Bender" datatype="float" private="true" isPolyphonic="true" hostConnect="Voice/Bender"/>
    </Audio>
  </Plugin>
</PluginList>)";

const bool registered = kxmp::Register<MidiToCv2>::withXml(kMidiToCv2Xml);

} // namespace

KX_MODULE_LINK_KEEPER(MidiToCv2)

} // namespace kx::modules
