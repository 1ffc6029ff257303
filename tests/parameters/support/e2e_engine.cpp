/*
 * Drives the real plug-in processor as a host would and turns its audio, notes and link messages
 * into plain vectors and a queue that tests can read. Processor::initialize must come before
 * process or render; it may be called again for another sample rate or block size. Each process
 * call translates raw MIDI bytes into VST note events and passes the caller's buffers straight
 * through, while render slices a longer run into such calls. Messages towards the controller
 * arrive separately through Peer, so drainLink is needed before reading toController.
 */
#include "support/e2e_engine.h"

#include "common/TestInstrumentModules.h"

#include <algorithm>
#include <array>
#include <thread>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/CModuleFactory.h"
#include "engine/KestrixEvent.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "parameters/KxEngineModules.h"
#include "plugin/KxLinkProtocol.h"
#include "parameters/VoiceControlState.h"
#include "sdk/MpPins.h"
#include "sdk/mp_registration.h"

using namespace kx::foundation;
using namespace kx::parameters;
using namespace kx::engine;

namespace e2e {

void registerTestModules() { registerTestInstrumentModules(); }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string readData(const char* name) { return readFile(std::string(KX_TEST_DATA_DIR) + "/" + name); }

Processor::MidiEvent noteOn(int at, int key, int velocity, int channel)
{
    // The masks keep channel and data bytes within MIDI's 4 and 7 bits: key 69 at velocity 100 on
    // channel 0 becomes 0x90, 0x45, 0x64, and key 128 would wrap to 0.
    return {at, {static_cast<unsigned char>(0x90 | (channel & 15)), static_cast<unsigned char>(key & 127),
                 static_cast<unsigned char>(velocity & 127)}};
}

Processor::MidiEvent noteOff(int at, int key, int channel)
{
    return {at, {static_cast<unsigned char>(0x80 | (channel & 15)), static_cast<unsigned char>(key & 127), 0}};
}

ug_container* polyphonicContainer(KxAudioMaster& master)
{
    // The first match in the master's module order is returned, even if the patch has several
    // polyphonic containers.
    for (ug_base* m : master.allModules())
        if (auto* c = dynamic_cast<ug_container*>(m); c && c->isPolyphonic())
            return c;
    return nullptr;
}

int awakeVoices(ug_container& container)
{
    int n = 0;
    // Counting starts at 1, so voice 0 never adds to the result.
    for (int v = 1; v < container.voiceCount(); ++v)
        if (container.voice(v)->state != Voice::kSuspended)
            ++n;
    return n;
}

// Collects the bytes of the processor's link messages into the rig's queue.
class Processor::Peer final : public Steinberg::Vst::IConnectionPoint {
public:
    explicit Peer(interThreadQue& into) : into_(into) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The count is constant because the Processor owns its Peer through a unique_ptr; release
    // never deletes it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override
    {
        const void* data = nullptr;
        Steinberg::uint32 size = 0;
        // Messages without a binary payload are refused and leave the queue untouched.
        if (!kx::plugin::link::binaryPayload(message, data, size))
            return Steinberg::kResultFalse;
        // The push result becomes the return value, so the sender learns when the queue did not
        // take the frame.
        const bool taken = into_.pushString(static_cast<int32_t>(size), static_cast<const unsigned char*>(data));
        into_.Send();
        return taken ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

private:
    interThreadQue& into_;
};

// Members are built in declaration order, which this list relies on: runtime and fromController
// refer into processor, and Peer keeps a reference to toController. The resource callback captures
// this and reads patch whenever it is asked, so the object must stay at one address; copying is
// deleted in the class. Any resource name other than "dsp.kx.xml" yields an empty string.
Processor::Processor(std::string patchText, int32_t latencyConstraint)
    : patch(std::move(patchText)),
      processor(Steinberg::owned(new kx::plugin::KxProcessor(
          [this](const char* name) { return std::string(name) == "dsp.kx.xml" ? patch : std::string(); }, L"/res",
          latencyConstraint))),
      runtime(processor->runtime()),
      fromController(*processor->ControllerToProcessorQue()),
      host_(std::make_unique<Steinberg::Vst::HostApplication>()),
      peer_(std::make_unique<Peer>(toController))
{
    registerTestModules();
}

Processor::~Processor()
{
    if (!initialised_)
        return;
    // Undoes initialize in reverse. The disconnect has to happen here because peer_ is destroyed
    // before processor, which would otherwise still hold a pointer to it.
    processor->setProcessing(false);
    processor->setActive(false);
    processor->disconnect(peer_.get());
    processor->terminate();
}

void Processor::initialize(int sampleRate, int maxBlock)
{
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxBlock,
                                       static_cast<double>(sampleRate)};
    // VST 3 allows a new processing set-up only while the component is inactive, so a repeated
    // call stops it first.
    if (initialised_) {
        processor->setProcessing(false);
        processor->setActive(false);
    }
    processor->setupProcessing(setup);
    // The host object and the peer are attached once only; later calls just change the set-up and
    // reactivate.
    if (!initialised_) {
        processor->initialize(host_.get());
        processor->connect(peer_.get());
        initialised_ = true;
    }
    processor->setActive(true);
    processor->setProcessing(true);
}

void Processor::drainLink()
{
    // Spins until the backlog is gone, giving up the time slice so the communication thread can
    // run.
    while (processor->hasUnsentFrames())
        std::this_thread::yield();
}

namespace {

// A host's event list over a fixed array.
class Events : public Steinberg::Vst::IEventList {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getEventCount() override { return count; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        if (index < 0 || index >= count)
            return Steinberg::kInvalidArgument;
        e = events[static_cast<size_t>(index)];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }

    // Left unset: only the first `count` are read, and clearing all 512 each block would
    // weigh on the benchmarks that drive the engine through here.
    std::array<Steinberg::Vst::Event, 512> events;
    int count = 0;
};

} // namespace

void Processor::process(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                        const std::vector<MidiEvent>& midi)
{
    Events events;
    for (const MidiEvent& m : midi) {
        // Events with fewer than three bytes are skipped, as are those beyond the 512 the list can
        // hold.
        if (m.bytes.size() < 3 || events.count >= static_cast<int>(events.events.size()))
            continue;
        Steinberg::Vst::Event& e = events.events[static_cast<size_t>(events.count++)];
        const auto channel = static_cast<Steinberg::int16>(m.bytes[0] & 0x0F);
        const auto key = static_cast<Steinberg::int16>(m.bytes[1] & 0x7F);
        const float velocity = static_cast<float>(m.bytes[2] & 0x7F) / 127.0f;
        e.sampleOffset = m.offset;
        // By MIDI convention a note-on with velocity 0 is a note-off, so 0x90 0x45 0x00 takes the
        // other branch. That branch also takes every other status byte, so callers should pass
        // notes only.
        if ((m.bytes[0] & 0xF0) == 0x90 && velocity > 0.0f) {
            e.type = Steinberg::Vst::Event::kNoteOnEvent;
            // A note id of -1 means the host assigns none, leaving channel and key to pair this
            // with its note-off.
            e.noteOn = {channel, key, 0.0f, velocity, 0, -1};
        } else {
            e.type = Steinberg::Vst::Event::kNoteOffEvent;
            e.noteOff = {channel, key, velocity, -1, 0.0f};
        }
    }
    Steinberg::Vst::AudioBusBuffers in{}, out{};
    in.numChannels = inputCount;
    in.channelBuffers32 = const_cast<float**>(inputs);
    out.numChannels = outputCount;
    out.channelBuffers32 = const_cast<float**>(outputs);
    Steinberg::Vst::ProcessData data;
    data.numSamples = frames;
    // A null pointer or a zero channel count is presented as no bus at all; render relies on this
    // for its missing inputs.
    data.numInputs = inputs && inputCount > 0 ? 1 : 0;
    data.inputs = data.numInputs ? &in : nullptr;
    data.numOutputs = outputs && outputCount > 0 ? 1 : 0;
    data.outputs = data.numOutputs ? &out : nullptr;
    data.inputEvents = &events;
    processor->process(data);
}

std::vector<float> Processor::render(int frames, int block, const std::vector<MidiEvent>& midi)
{
    std::vector<float> out(static_cast<size_t>(frames)), left(static_cast<size_t>(block)), right(left.size());
    float* outs[] = {left.data(), right.data()};
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        std::vector<MidiEvent> now;
        // Events are picked by absolute frame and rebased to the block: with blocks of 256, an
        // event at 300 goes to the second block at offset 44. Events at or after `frames` are
        // never sent.
        for (const MidiEvent& e : midi)
            if (e.offset >= done && e.offset < done + n)
                now.push_back({e.offset - done, e.bytes});
        process(n, nullptr, outs, 0, 2, now);
        // Only the left channel is kept; the right buffer exists because the processor is given a
        // stereo output.
        std::copy_n(left.begin(), n, out.begin() + done);
    }
    return out;
}

} // namespace e2e
