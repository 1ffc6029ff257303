/*
 * Generates a gated sine or a constant level, routes or passes on MIDI, and reports MIDI and voice
 * state to the controller, as small engine modules for tests. The audio generators derive from
 * MpBase and describe their pins in XML; the others derive from ug_base, list their pins in code
 * and are built by static creator functions. Those start asleep and work when an event or pin
 * change reaches them; only the voice probe also scans samples, while an input streams. Reports go
 * out as tagged frames on the audio master's message queue. The registration function at the end
 * makes the modules known to the engine.
 */
#include "common/TestInstrumentModules.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/CModuleFactory.h"
#include "engine/IModuleHostServices.h"
#include "engine/KestrixEvent.h"
#include "engine/UPlug.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/KxEngineModules.h"
#include "parameters/VoiceControlState.h"
#include "sdk/MpPins.h"
#include "sdk/midi/MidiConverter1.h"
#include "sdk/mp_registration.h"

using namespace kx::foundation;
using namespace kx::parameters;
using namespace kx::engine;

namespace {

// A gated sine: phase in cycles, advanced by the pitch's frequency each sample. The pitch is
// read at block start (a note's pitch is set before its voice starts). While the gate is
// open the level is 1; when it closes the level falls linearly to 0 over 10 ms, then the
// output stops streaming, so that a released voice falls silent and can be suspended.
class TestSine : public MpBase {
public:
    TestSine()
    {
        // The indices must match the pin ids in kTestSineXml, since they are the link between the
        // XML and these members.
        initializePin(0, pitch_);
        initializePin(1, output_);
        initializePin(2, gate_);
    }
    int32_t open() override
    {
        // Without a host the 44100 default stays in place.
        if (kxmp::IMpHost* host = getHost())
            host->getSampleRate(sampleRate_);
        // Level lost per sample in the release: at 48000 Hz it is 100 / 48000 = 1/480, so a full
        // level takes 480 samples, which is 10 ms. With no usable rate the step is 1 and the level
        // drops to 0 in a single sample.
        releaseStep_ = sampleRate_ > 0.0f ? 100.0 / sampleRate_ : 1.0;
        setSubProcess(&TestSine::subProcessSilence);
        return MpBase::open();
    }
    // Silent until a gate opens: the base would start the output streaming.
    void onGraphStart() noexcept override
    {
        MpBase::onGraphStart();
        // Must follow the base call, whose own streaming state this replaces. A gate that is
        // already open keeps the output streaming.
        output_.setStreaming(open_);
    }
    void onSetPins() noexcept override
    {
        if (pitch_.isUpdated()) {
            // One unit of pitch doubles the frequency: 5 gives 440 Hz, 6 gives 880 Hz and 4 gives
            // 220 Hz. Dividing by the sample rate turns this into cycles per sample, about 0.00499
            // for 220 Hz at 44100.
            const double hz = 440.0 * std::pow(2.0, static_cast<double>(pitch_.getValue()) - 5.0);
            increment_ = sampleRate_ > 0.0f ? hz / sampleRate_ : 0.0;
        }
        if (gate_.isUpdated()) {
            // Closing the gate only clears this flag. subProcess stays in charge to play the
            // release and switches to silence itself; switching here would cut the note off.
            open_ = gate_.getValue() > 0.0f;
            if (open_) {
                setSubProcess(&TestSine::subProcess);
                output_.setStreaming(true);
            }
        }
    }
    void subProcess(int32_t bufferOffset, int32_t sampleFrames) noexcept
    {
        float* out = output_.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            // There is no attack: a gate that reopens during the release puts the level straight
            // back to 1, while the phase runs on from where it was.
            level_ = open_ ? 1.0 : std::max(level_ - releaseStep_, 0.0);
            if (level_ <= 0.0) {
                // The rest of the block is cleared because the buffer would otherwise keep old
                // samples after the release ends.
                std::fill(out + i, out + sampleFrames, 0.0f);
                // The position is relative to the buffer, not to this call: with bufferOffset 32
                // and silence reached at i = 10, streaming stops at sample 42.
                output_.setStreaming(false, bufferOffset + i);
                setSubProcess(&TestSine::subProcessSilence);
                return;
            }
            out[i] = static_cast<float>(level_ * 0.5 * std::sin(2.0 * 3.14159265358979323846 * phase_));
            phase_ += increment_;
            // Keeps the phase in [0, 1), so the sine's argument stays small and precise however
            // long the note lasts.
            phase_ -= std::floor(phase_);
        }
    }
    void subProcessSilence(int32_t bufferOffset, int32_t sampleFrames) noexcept
    {
        std::fill_n(output_.getBuffer() + bufferOffset, sampleFrames, 0.0f);
    }

private:
    FloatInPin pitch_;
    AudioOutPin output_;
    FloatInPin gate_;
    float sampleRate_ = 44100.0f;
    double increment_ = 0.0;
    double phase_ = 0.0;
    double level_ = 0.0;
    double releaseStep_ = 1.0;
    bool open_ = false;
};

constexpr const char* kTestSineXml = R"(<PluginList>
<Plugin id="KX Test Sine" name="Test Sine" category="Debug">
  <Audio>
    <Pin id="0" name="Pitch" direction="in" datatype="float" hostConnect="Voice/Pitch" isPolyphonic="true"/>
    <Pin id="1" name="Output" direction="out" datatype="float" rate="audio"/>
    <Pin id="2" name="Gate" direction="in" datatype="float" hostConnect="Voice/Gate" isPolyphonic="true"/>
  </Audio>
</Plugin>
</PluginList>)";

// Hands every MIDI message on its input to the patch manager that serves it, for the voices
// of the container that holds it: what a MIDI-to-CV module's redirect does, so that host
// notes allocate voices without that module. Like that module it is the container's cloned
// note source, which makes the container clone its voices and fade them with voice mutes.
class TestNoteRouter : public ug_base {
public:
    TestNoteRouter()
    {
        // These must be set in the constructor's flags because the container treats the module as
        // a note source on account of them, not of its type.
        flags |= ugflag::kPolyphonicSource | ugflag::kCloned;
        SetSubProcess(&ug_base::process_sleep);
    }
    static ug_base* CreateObject() { return new TestNoteRouter; }
    ug_base* Create() override { return new TestNoteRouter; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    }
    int Open() override
    {
        // Ties the voice state to the enclosing container and its patch manager before any MIDI is
        // handled. The cast gives null when the parent is not a ug_container.
        state_.setContainer(dynamic_cast<ug_container*>(ParentContainer()), get_patch_manager());
        return ug_base::Open();
    }
    void HandleEvent(KestrixEvent* event) noexcept override
    {
        if (event->type() != EV_MIDI) {
            ug_base::HandleEvent(event);
            return;
        }
        IDspPatchManager* manager = get_patch_manager();
        const auto* data = static_cast<const uint8_t*>(event->data());
        // Messages without a manager or without data are dropped.
        if (manager && data)
            manager->OnMidi(&state_, event->timeStamp, data, event->size(), true);
    }
    bool takesMidi(int /*pinIndex*/, const void* data, int size) noexcept override
    {
        // Answers false only when mayBeUnreadMidi lets the question be asked, a manager exists and
        // that manager says it does not read the message. In every other case the message is
        // accepted, so doubt never loses MIDI.
        IDspPatchManager* manager = mayBeUnreadMidi(data, size, true) ? get_patch_manager() : nullptr;
        return !manager || manager->readsMidi(&state_, static_cast<const uint8_t*>(data), size, true);
    }

private:
    // Passed to both OnMidi and readsMidi, so the question of whether a message is read is put for
    // the same voices that would receive it.
    VoiceControlState state_;
};

// Outputs its level parameter as a constant, changing at the sample the value arrives.
class TestLevel : public MpBase {
public:
    TestLevel()
    {
        initializePin(0, level_);
        initializePin(1, output_);
    }
    int32_t open() override
    {
        setSubProcess(&TestLevel::subProcess);
        return MpBase::open();
    }
    void onSetPins() noexcept override { output_.setStreaming(true); }
    void subProcess(int32_t bufferOffset, int32_t sampleFrames) noexcept
    {
        // One value fills the whole call, so a change lands inside a buffer only where one call
        // ends and the next begins.
        std::fill_n(output_.getBuffer() + bufferOffset, sampleFrames, level_.getValue());
    }

private:
    FloatInPin level_;
    AudioOutPin output_;
};

// Parameter 0 drives pin 0 through parameterId, and the pin ids must match the initializePin calls
// in TestLevel.
constexpr const char* kTestLevelXml = R"(<PluginList>
<Plugin id="KX Test Level" name="Test Level" category="Debug">
  <Parameters>
    <Parameter id="0" name="Level" datatype="float"/>
  </Parameters>
  <Audio>
    <Pin id="0" name="Level" direction="in" datatype="float" parameterId="0"/>
    <Pin id="1" name="Output" direction="out" datatype="float" rate="audio"/>
  </Audio>
</Plugin>
</PluginList>)";

// Reports each MIDI message to the controller (frame "mtap": int64 time, bytes).
class TestMidiTap : public ug_base {
public:
    TestMidiTap() { SetSubProcess(&ug_base::process_sleep); }
    static ug_base* CreateObject() { return new TestMidiTap; }
    ug_base* Create() override { return new TestMidiTap; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    }
    void HandleEvent(KestrixEvent* event) noexcept override
    {
        if (event->type() != EV_MIDI) {
            ug_base::HandleEvent(event);
            return;
        }
        auto* services = dynamic_cast<IModuleHostServices*>(AudioMaster2());
        IWriteableQue* queue = services ? services->MessageQueToGui() : nullptr;
        const auto* data = static_cast<const unsigned char*>(event->data());
        if (!queue || !data || event->size() <= 0)
            return;
        const int64_t time = event->timeStamp;
        // The size is declared before anything is written and must equal the bytes that follow: an
        // 8-byte message makes a payload of 8 + 8 = 16 bytes.
        KxFrameWriter frame(*queue, Handle(), id_to_long("mtap"), static_cast<int32_t>(sizeof time) + event->size());
        frame.Write(&time, sizeof time);
        frame.Write(data, static_cast<unsigned>(event->size()));
        frame.finish();
        // SysEx 7D n k (one packet): a burst of n frames "brst" of k KiB each.
        if (event->size() == 8 && data[0] == 0x30 && data[1] == 0x03 && data[2] == 0x7D)
            burst(*queue, data[3], data[4] * 1024);
    }

private:
    // Frame payload: int32 sequence number, then bytes (sequence + j) & 0xFF.
    void burst(IWriteableQue& queue, int frames, int bytes) noexcept
    {
        unsigned char chunk[256];
        // The sequence number advances only after a frame is finished. When a frame finds no room
        // the burst ends early, and the next burst starts with the number that was not sent.
        for (int f = 0; f < frames; ++f, ++sequence_) {
            // The 4 is the sequence number. For k = 2 the payload is 4 + 2048 = 2052 bytes,
            // written in eight chunks of 256; for k = 0 it is the number alone.
            KxFrameWriter frame(queue, Handle(), id_to_long("brst"), 4 + bytes);
            if (!frame.isOpen())
                return;
            frame.Write(&sequence_, sizeof sequence_);
            for (int j = 0; j < bytes; j += static_cast<int>(sizeof chunk)) {
                const int n = std::min<int>(sizeof chunk, bytes - j);
                for (int i = 0; i < n; ++i)
                    chunk[i] = static_cast<unsigned char>(sequence_ + j + i);
                frame.Write(chunk, static_cast<unsigned>(n));
            }
            frame.finish();
        }
    }
    // Runs on across bursts and is not reset between them.
    int32_t sequence_ = 0;
};

// What one voice is doing, reported at each change (see the header for the frame).
class TestVoiceProbe : public ug_base {
public:
    TestVoiceProbe() { SetSubProcess(&ug_base::process_sleep); }
    static ug_base* CreateObject() { return new TestVoiceProbe; }
    ug_base* Create() override { return new TestVoiceProbe; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        // The listing order fixes the pin indices: onSetPin reads the gate as plugs[0] and the
        // envelope as plugs[1].
        ListPin(list, nullptr, L"Gate", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"", &gate_);
        ListPin(list, nullptr, L"Envelope", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"", &envelope_);
        ListPin(list, &active_, L"Voice/Active", DR_IN, DT_FLOAT, L"", L"", 0x600100, L"", nullptr);
        ListPin(list, &key_, L"Voice/VirtualVoiceId", DR_IN, DT_INT, L"", L"", 0x600100, L"", nullptr);
    }
    void onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept override
    {
        // Sample-by-sample scanning is needed only while an input streams. Otherwise both inputs
        // are constant between pin changes, and the report below covers each change.
        const bool streams = plugs[0]->state == STATE_STREAMING || plugs[1]->state == STATE_STREAMING;
        if (streams)
            SetSubProcess(&TestVoiceProbe::scan);
        else
            SetSubProcess(&ug_base::process_sleep);
        // Also covers changes of key_ and active_, which report() reads from the members.
        report(time, plugs[0]->getValue() > 0.0f, plugs[1]->getValue() > 0.0f);
    }
    void scan(int start, int count) noexcept
    {
        // sampleClock is the time of the call's first sample, while start is its place in the
        // buffers, so the time uses i alone and the buffers use start + i.
        for (int i = 0; i < count; ++i)
            report(sampleClock + i, gate_[start + i] > 0.0f, envelope_[start + i] > 0.0f);
    }

private:
    void report(int64_t time, bool gate, bool envelope) noexcept
    {
        const int32_t bits = (gate ? 1 : 0) | (envelope ? 2 : 0);
        // Compares with the last state that was sent, not the last one seen. reported_ lets the
        // first report through even if it equals the initial values.
        if (reported_ && key_ == lastKey_ && active_ == lastActive_ && bits == lastBits_)
            return;
        const int32_t sent = bits | (lost_ ? 4 : 0);
        auto* services = dynamic_cast<IModuleHostServices*>(AudioMaster2());
        IWriteableQue* queue = services ? services->MessageQueToGui() : nullptr;
        if (!queue)
            return;
        // The object's address tells the clones apart, since each live clone has its own.
        const int64_t id = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
        // 28 is the sum of the fields written below: 8 + 8 + 4 + 4 + 4.
        KxFrameWriter frame(*queue, Handle(), id_to_long("vprb"), 28);
        if (!frame.isOpen()) {
            // The last-sent state is left as it was, so a state that still differs is tried again
            // on the next call: the next sample while scanning, else the next pin change. If gate
            // and envelope are both up by then, the bits sent are 3 | 4 = 7.
            lost_ = true;
            return;
        }
        frame.Write(&time, sizeof time);
        frame.Write(&id, sizeof id);
        frame.Write(&key_, sizeof key_);
        frame.Write(&active_, sizeof active_);
        frame.Write(&sent, sizeof sent);
        frame.finish();
        lost_ = false;
        reported_ = true;
        lastKey_ = key_;
        lastActive_ = active_;
        // Stores the bits without the lost flag; with it, the next unchanged state would look like
        // a change and be sent again.
        lastBits_ = bits;
    }

    float* gate_ = nullptr;
    float* envelope_ = nullptr;
    float active_ = 0.0f;
    int32_t key_ = -1;
    bool reported_ = false;
    int32_t lastKey_ = -1;
    float lastActive_ = 0.0f;
    int32_t lastBits_ = 0;
    bool lost_ = false;
};

// MIDI in, MIDI out: unchanged, or MIDI 2.0 converted to MIDI 1.0 messages (what a patch
// module that speaks MIDI 1.0 sends).
class TestMidi1Out : public ug_base {
public:
    // The converter's callback holds this object's address, so the object must stay where it was
    // built.
    explicit TestMidi1Out(bool toMidi1)
        : toMidi1_(toMidi1),
          converter_([this](kxmp::midi::message_view message, int32_t) { send(message.data(), static_cast<int>(message.size())); })
    {
        SetSubProcess(&ug_base::process_sleep);
    }
    static ug_base* CreateMidi1() { return new TestMidi1Out(true); }
    static ug_base* CreateThru() { return new TestMidi1Out(false); }
    // A clone keeps the mode of its original, which one class serving two module ids depends on.
    ug_base* Create() override { return new TestMidi1Out(toMidi1_); }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
    }
    void HandleEvent(KestrixEvent* event) noexcept override
    {
        if (event->type() != EV_MIDI) {
            ug_base::HandleEvent(event);
            return;
        }
        // Must be set before converting: the callback carries no time that send() uses, so every
        // message made from this one goes out at this time.
        now_ = event->timeStamp;
        if (toMidi1_)
            converter_.processMidi(static_cast<const uint8_t*>(event->data()), event->size(), 0);
        else if (event->data() && event->size() > 0)
            send(static_cast<const unsigned char*>(event->data()), event->size());
    }
    // To every input on "MIDI Out", at the time of the message being handled.
    void send(const unsigned char* bytes, int size) noexcept
    {
        // Pin 1 is "MIDI Out" by its place in ListInterface2. With nothing connected the message
        // goes nowhere.
        if (UPlug* out = plugAt(1))
            for (UPlug* to : out->connections)
                to->owner->SetPinValue(now_, to->pinIndex, DT_MIDI2, bytes, size);
    }

private:
    bool toMidi1_;
    kxmp::midi_2_0::MidiConverter1 converter_;
    int64_t now_ = 0;
};

} // namespace

void registerTestInstrumentModules()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so the modules are registered
    // whenever this function returns.
    std::call_once(once, [] {
        initialiseEngineModules();
        kxmp::Register<TestSine>::withXml(kTestSineXml);
        kxmp::Register<TestLevel>::withXml(kTestLevelXml);
        CModuleFactory& registry = CModuleFactory::Instance();
        registry.RegisterModule(new Module_Info(L"KX Test Note Router", L"KX Test Note Router", L"Test", nullptr,
                                                &TestNoteRouter::CreateObject, 0));
        registry.RegisterModule(
            new Module_Info(L"KX Test MIDI Tap", L"KX Test MIDI Tap", L"Test", nullptr, &TestMidiTap::CreateObject, 0));
        // This id and the next share a class; the creator function alone selects conversion or
        // plain pass-through.
        registry.RegisterModule(new Module_Info(L"KX Test MIDI 1 Out", L"KX Test MIDI 1 Out", L"Test", nullptr,
                                                &TestMidi1Out::CreateMidi1, 0));
        registry.RegisterModule(new Module_Info(L"KX Test MIDI Thru", L"KX Test MIDI Thru", L"Test", nullptr,
                                                &TestMidi1Out::CreateThru, 0));
        registry.RegisterModule(new Module_Info(L"KX Test Voice Probe", L"KX Test Voice Probe", L"Test", nullptr,
                                                &TestVoiceProbe::CreateObject, 0));
    });
}
