// The host's side of a block, as a host hands it to the plug-in's processor: event lists
// (notes with any channel, pitch, note id and offset; SysEx data; poly pressure; note
// expression; unknown types), parameter changes (patch parameters by index, the emulated MIDI
// controllers, unknown ids; any value, NaN and infinities included; points at any offset),
// blocks of any length within the host's promise and transport of any values. The instrument
// (polyphonic sine, levels, a MIDI tap and a MIDI thru back to the host) keeps running across
// inputs; its outputs stay numbers and its events to the host stay inside the block.
//
// Input: blocks, each a length byte (0-255 samples), a count byte for events and parameter
// changes, then per item a kind byte and its fields (words of the input).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostObjects.h"
#include "plugin/KxLinkProtocol.h"
#include "support/e2e_engine.h"
#include "support/fuzz_input.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using kx::host::EventList;
using kx::host::ParameterChanges;

namespace {

constexpr int kMaxBlock = 256;

e2e::Processor& instrument()
{
    static e2e::Processor* p = [] {
        std::string patch = e2e::readFile(std::string(KX_FUZZ_CORPUS_DIR) + "/../../../plugin/data/instrument.kx.xml");
        const std::string mark = "THRU_MODULE";
        for (size_t at = patch.find(mark); at != std::string::npos; at = patch.find(mark))
            patch.replace(at, mark.size(), "KX Test MIDI Thru");
        auto* made = new e2e::Processor(patch);
        made->initialize(44100, kMaxBlock);
        return made;
    }();
    return *p;
}

double anyValue(kxfuzz::FuzzInput& in)
{
    switch (in.byte() % 8) {
    case 0: return std::nan("");
    case 1: return INFINITY;
    case 2: return -1.0;
    case 3: return 2.0;
    default: return in.u16() / 65535.0;
    }
}

ParamID anyParameter(kxfuzz::FuzzInput& in)
{
    const uint8_t kind = in.byte();
    switch (kind % 4) {
    case 0: return kind / 4 % 4; // patch parameters by index (0 and 1 exist)
    case 1: return kx::plugin::link::kMidiControllerBase + in.u16() % (16 * kx::plugin::link::kControllersPerChannel + 8);
    case 2: return in.u32();
    default: return kx::plugin::link::kMidiControllerBase - 1;
    }
}

void addEvent(kxfuzz::FuzzInput& in, EventList& events, std::vector<std::string>& sysex)
{
    Event e{};
    const uint8_t kind = in.byte();
    e.busIndex = kind & 0x80 ? 1 : 0;
    e.sampleOffset = static_cast<int8_t>(in.byte()) * 3;
    e.flags = in.byte() & 1 ? Event::kIsLive : 0;
    const int16 channel = static_cast<int16>(static_cast<int8_t>(in.byte()) % 20);
    const int16 pitch = static_cast<int16>(static_cast<int8_t>(in.byte()) + 64);
    const int32 noteId = static_cast<int8_t>(in.byte()) % 5;
    switch (kind % 7) {
    case 0:
        e.type = Event::kNoteOnEvent;
        e.noteOn = {channel, pitch, static_cast<float>(anyValue(in)), static_cast<float>(anyValue(in)), 0, noteId};
        break;
    case 1:
        e.type = Event::kNoteOffEvent;
        e.noteOff = {channel, pitch, static_cast<float>(anyValue(in)), noteId, static_cast<float>(anyValue(in))};
        break;
    case 2: {
        e.type = Event::kDataEvent;
        sysex.emplace_back(in.bytes(in.byte() % 40));
        e.data = {static_cast<uint32>(sysex.back().size()), in.byte() % 3 == 0 ? 1u : 0u,
                  reinterpret_cast<const uint8*>(sysex.back().data())};
        if (in.byte() % 8 == 0)
            e.data.bytes = nullptr;
        break;
    }
    case 3:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure = {channel, pitch, static_cast<float>(anyValue(in)), noteId};
        break;
    case 4:
        e.type = Event::kNoteExpressionValueEvent;
        e.noteExpressionValue = {static_cast<NoteExpressionTypeID>(in.byte() % 10), noteId, anyValue(in)};
        break;
    case 5:
        e.type = Event::kNoteExpressionTextEvent;
        e.noteExpressionText = {0, noteId, 0, nullptr};
        break;
    default:
        e.type = static_cast<uint16>(in.u16());
        break;
    }
    events.addEvent(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    e2e::Processor& p = instrument();
    kxfuzz::FuzzInput in(data, size);
    float left[kMaxBlock], right[kMaxBlock], third[kMaxBlock];
    float* outs[] = {left, right, third};
    int blocks = 0;
    while (!in.empty() && blocks++ < 8) {
        const int frames = in.byte() % (kMaxBlock + 1);
        const int items = in.byte() % 24;
        EventList events, fromPlugin;
        ParameterChanges changes;
        std::vector<std::string> sysex;
        sysex.reserve(items); // the events point into these
        for (int i = 0; i < items && !in.empty(); ++i) {
            if (in.byte() & 1)
                addEvent(in, events, sysex);
            else
                changes.add(anyParameter(in), static_cast<int8_t>(in.byte()) * 3, anyValue(in));
        }
        AudioBusBuffers out{};
        out.numChannels = 3;
        out.channelBuffers32 = outs;
        ProcessData block;
        block.numSamples = frames;
        block.numOutputs = 1;
        block.outputs = &out;
        block.inputEvents = &events;
        block.outputEvents = &fromPlugin;
        block.inputParameterChanges = &changes;
        if (p.processor->process(block) != kResultOk)
            std::abort();
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]) || !std::isfinite(third[i]))
                std::abort();
        for (const Event& e : fromPlugin.events)
            if (e.sampleOffset < 0 || (frames > 0 && e.sampleOffset >= frames))
                std::abort();
    }
    // Notes left sounding would carry into the next input: every channel's all notes off.
    EventList events;
    ParameterChanges changes;
    for (int channel = 0; channel < 16; ++channel)
        changes.add(kx::plugin::link::midiControllerId(channel, 123), 0, 0.0);
    float* silent[] = {outs[0], outs[1], outs[2]};
    AudioBusBuffers out{};
    out.numChannels = 3;
    out.channelBuffers32 = silent;
    ProcessData block;
    block.numSamples = 16;
    block.numOutputs = 1;
    block.outputs = &out;
    block.inputEvents = &events;
    block.inputParameterChanges = &changes;
    p.processor->process(block);
    return 0;
}
