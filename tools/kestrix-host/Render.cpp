/*
 * Turns note lists, MIDI messages and a benchmark plan into entries on absolute sample frames,
 * then plays them through a plug-in. The schedule functions only append, without keeping frame
 * order; the render that takes a sink sorts the list once and walks it with one index, sending
 * each entry with the block its frame falls in. A block is processed, interleaved and handed to
 * the sink before the next one starts. The other render wraps this one with a sink that appends to
 * memory.
 */
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "pluginterfaces/vst/ivstmidicontrollers.h"

namespace kx::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

Scheduled noteEvent(int64_t frame, bool on, int channel, int key, float velocity)
{
    // The sample offset stays 0 here because it depends on the block; render fills it in. The note
    // id is -1, which in VST3 means none, so a note off finds its note by channel and key.
    Scheduled s;
    s.frame = frame;
    Event& e = s.event;
    e.busIndex = 0;
    if (on) {
        e.type = Event::kNoteOnEvent;
        e.noteOn = {static_cast<int16>(channel), static_cast<int16>(key), 0.0f, velocity, 0, -1};
    } else {
        e.type = Event::kNoteOffEvent;
        e.noteOff = {static_cast<int16>(channel), static_cast<int16>(key), velocity, -1, 0.0f};
    }
    return s;
}

// Rounds to the nearest frame and never goes below 0: 0.0105 s at 44100 is 463.05, so frame 463.
int64_t toFrame(double seconds, double rate) { return std::max<int64_t>(0, std::llround(seconds * rate)); }

} // namespace

// Appends to notes, so on false the items before the bad one are already in it. Empty items are
// skipped: "60:0:1,,62:1:1" gives two notes, and an empty text gives none and true.
bool parseNotes(const std::string& text, std::vector<NoteSpec>& notes, std::string& error)
{
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty())
            continue;
        std::vector<std::string> f;
        std::stringstream fields(item);
        std::string field;
        while (std::getline(fields, field, ':'))
            f.push_back(field);
        NoteSpec n;
        try {
            size_t used = 0;
            if (f.size() < 3 || f.size() > 5)
                throw std::invalid_argument("fields");
            n.key = std::stoi(f[0], &used);
            n.start = std::stod(f[1]);
            n.length = std::stod(f[2]);
            if (f.size() > 3)
                n.velocity = std::stof(f[3]);
            if (f.size() > 4)
                n.channel = std::stoi(f[4]);
        } catch (const std::exception&) {
            error = "a note is KEY:START:LENGTH[:VELOCITY[:CHANNEL]], not \"" + item + "\"";
            return false;
        }
        // The comparisons are negated so that NaN, which stod and stof accept, is refused too. The
        // limit of 1.0e6 seconds keeps the frame numbers far inside int64_t.
        if (n.key < 0 || n.key > 127 || n.channel < 0 || n.channel > 15 || !(n.start >= 0.0) || !(n.length >= 0.0) ||
            !(n.velocity >= 0.0f && n.velocity <= 1.0f) || n.start > 1.0e6 || n.length > 1.0e6) {
            error = "note out of range: \"" + item + "\"";
            return false;
        }
        notes.push_back(n);
    }
    return true;
}

void scheduleNotes(const std::vector<NoteSpec>& notes, double sampleRate, std::vector<Scheduled>& out)
{
    for (const NoteSpec& n : notes) {
        out.push_back(noteEvent(toFrame(n.start, sampleRate), true, n.channel, n.key, n.velocity));
        // The end frame comes from the summed time, so rounding the start does not shift it. With
        // length 0 both land on one frame, and the stable sort in render keeps the on before the
        // off.
        out.push_back(noteEvent(toFrame(n.start + n.length, sampleRate), false, n.channel, n.key, 0.0f));
    }
}

void scheduleMidi(const std::vector<TimedMidi>& midi, double sampleRate, IMidiMapping* mapping, std::vector<Scheduled>& out)
{
    for (const TimedMidi& m : midi) {
        if (m.bytes.empty())
            continue;
        const int64_t frame = toFrame(m.seconds, sampleRate);
        const uint8_t status = m.bytes[0];
        const int channel = status & 0x0F;
        // Missing data bytes count as 0, so a note on cut short is taken as a note off.
        const uint8_t d1 = m.bytes.size() > 1 ? m.bytes[1] : 0;
        const uint8_t d2 = m.bytes.size() > 2 ? m.bytes[2] : 0;
        auto parameter = [&](int16 controller, double value) {
            ParamID id = 0;
            if (mapping && mapping->getMidiControllerAssignment(0, static_cast<int16>(channel), controller, id) == kResultOk) {
                Scheduled s;
                s.frame = frame;
                s.isParameter = true;
                s.id = id;
                s.value = value;
                out.push_back(s);
            }
        };
        switch (status & 0xF0) {
        case 0x90:
            // A note on with velocity 0 is a note off in MIDI, so d2 decides the kind; 100 gives
            // 100 / 127, about 0.787.
            out.push_back(noteEvent(frame, d2 != 0, channel, d1, d2 / 127.0f));
            break;
        case 0x80:
            out.push_back(noteEvent(frame, false, channel, d1, d2 / 127.0f));
            break;
        case 0xA0: {
            Scheduled s;
            s.frame = frame;
            s.event.type = Event::kPolyPressureEvent;
            s.event.polyPressure = {static_cast<int16>(channel), static_cast<int16>(d1), d2 / 127.0f, -1};
            out.push_back(s);
            break;
        }
        case 0xB0:
            parameter(d1, d2 / 127.0);
            break;
        case 0xD0:
            parameter(kAfterTouch, d1 / 127.0);
            break;
        case 0xE0:
            // The second data byte holds the upper seven bits: 0 then 64 gives 8192 / 16383, just
            // above 0.5, and 127 twice gives exactly 1.
            parameter(kPitchBend, (d2 << 7 | d1) / 16383.0);
            break;
        case 0xF0:
            if (status == 0xF0) {
                Scheduled s;
                s.frame = frame;
                s.event.type = Event::kDataEvent;
                s.event.data.type = DataEvent::kMidiSysEx;
                s.event.data.size = static_cast<uint32>(m.bytes.size());
                s.event.data.bytes = m.bytes.data();  // lives in `midi`, which outlives the render
                out.push_back(s);
            }
            break;
        default:
            break;
        }
    }
}

void scheduleVoiceBenchmark(int voices, int64_t totalFrames, int key, std::vector<Scheduled>& out)
{
    for (int i = 0; i < voices; ++i) {
        const int k = key > 0 ? key : 36 + (61 * i) / voices;
        const int channel = i % 16;
        // 64 * 1500 is 96000, so the first gates of all voices spread over one period. With 16
        // voices and no fixed key, voice 1 starts at 64 * 93 = 5952 on key 36 + 3 = 39.
        for (int64_t on = 64 * ((1500 * static_cast<int64_t>(i)) / voices); on < totalFrames; on += 96000) {
            out.push_back(noteEvent(on, true, channel, k, 1.0f));
            // A gate that would close at or past the end gets no note off and is still held in the
            // last frame.
            if (on + 81600 < totalFrames)
                out.push_back(noteEvent(on + 81600, false, channel, k, 0.0f));
        }
    }
}

namespace {

// The block's channels into its frames; a channel the plug-in does not give stays 0.
void interleave(PluginInstance& instance, int channels, int32 n, float* frames)
{
    for (int c = 0; c < channels; ++c)
        if (const float* channel = instance.output(c))
            for (int32 i = 0; i < n; ++i)
                frames[static_cast<size_t>(i * channels + c)] = channel[i];
}

} // namespace

bool render(PluginInstance& instance, std::vector<Scheduled> schedule, const RenderSettings& settings, WavData& out,
            const std::function<void(double)>& progress, std::string& error)
{
    out.channels = settings.channels;
    out.sampleRate = static_cast<int>(settings.sampleRate);
    out.samples.clear();
    out.samples.reserve(static_cast<size_t>(std::max<int64_t>(settings.frames, 0)) * static_cast<size_t>(settings.channels));
    const FrameSink append = [&](const float* frames, int32_t count) {
        out.samples.insert(out.samples.end(), frames, frames + static_cast<size_t>(count) * static_cast<size_t>(settings.channels));
        return true;
    };
    return render(instance, std::move(schedule), settings, append, progress, error);
}

bool render(PluginInstance& instance, std::vector<Scheduled> schedule, const RenderSettings& settings, const FrameSink& sink,
            const std::function<void(double)>& progress, std::string& error)
{
    // Stable, so entries on one frame keep the order they were scheduled in. The block loop needs
    // the sorting because next never goes back.
    std::stable_sort(schedule.begin(), schedule.end(), [](const Scheduled& a, const Scheduled& b) { return a.frame < b.frame; });
    EventList events;
    ParameterChanges changes;
    events.events.reserve(1024);
    // One block's frames: a render holds no more than this.
    std::vector<float> block(static_cast<size_t>(std::max<int32>(settings.block, 1)) * static_cast<size_t>(settings.channels));
    size_t next = 0;
    for (int64_t start = 0; start < settings.frames; start += settings.block) {
        const int32 n = static_cast<int32>(std::min<int64_t>(settings.block, settings.frames - start));
        events.clear();
        changes.clear();
        // An entry on frame start + n belongs to the next block, and entries past the last frame
        // are not sent. With blocks of 512, frame 1000 goes into the block starting at 512 with
        // offset 488.
        for (; next < schedule.size() && schedule[next].frame < start + n; ++next) {
            Scheduled& s = schedule[next];
            const int32 offset = static_cast<int32>(std::max<int64_t>(s.frame - start, 0));
            if (s.isParameter) {
                changes.add(s.id, offset, s.value);
            } else {
                s.event.sampleOffset = offset;
                events.addEvent(s.event);
            }
        }
        if (instance.process(n, &events, &changes) != kResultOk) {
            error = "the plug-in refused a block at frame " + std::to_string(start);
            return false;
        }
        float* frames = block.data();
        const float* left = instance.output(0);
        const float* right = instance.output(1);
        if (settings.channels == 2 && left && right) {
            for (int32 i = 0; i < n; ++i) {
                frames[2 * i] = left[i];
                frames[2 * i + 1] = right[i];
            }
        } else {
            // interleave passes over a missing channel, so without this the previous block's
            // samples would be heard there.
            std::fill(frames, frames + static_cast<size_t>(n) * static_cast<size_t>(settings.channels), 0.0f);
            interleave(instance, settings.channels, n, frames);
        }
        if (!sink(frames, n)) {
            error = "the rendered frames could not be kept (frame " + std::to_string(start) + ")";
            return false;
        }
        if (progress)
            progress(static_cast<double>(start + n) / static_cast<double>(settings.frames));
    }
    return true;
}

} // namespace kx::host
