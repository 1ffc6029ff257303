// Through the real bundle: the MIDI 2.0 packets the engine receives for the host's events
// and emulated controllers (recorded inside the patch by a tap module and reported over the
// link), and the host events made of the MIDI the patch sends back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/FixtureBundle.h"
#include "support/LinkTap.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::string hex(const unsigned char* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

struct Harness {
    std::unique_ptr<kx::host::PluginInstance> p;
    fixture::LinkTap tap;
    kx::host::EventList in, out;
    kx::host::ParameterChanges changes;
    size_t seen = 0;

    explicit Harness(const std::string& thru = "KX Test MIDI Thru")
    {
        p = fixture::running(fixture::bundle(fixture::factoryXml(), fixture::instrumentPatch(thru)), 48000.0, 512);
        if (p)
            p->tapToController([this](IMessage* m) { tap(m); });
    }
    ~Harness()
    {
        if (p)
            p->tapToController(nullptr);
    }
    // One block of 64 with these events and changes; the packets the tap saw, as hex.
    std::vector<std::string> block(std::vector<Event> events, std::vector<std::pair<ParamID, double>> params = {},
                                   size_t expected = 0)
    {
        in.clear();
        out.clear();
        changes.clear();
        for (Event& e : events)
            in.addEvent(e);
        for (auto [id, v] : params)
            changes.add(id, 0, v);
        EXPECT_EQ(p->process(64, &in, &changes, &out), kResultOk);
        std::vector<std::string> packets;
        const std::vector<fixture::Frame> frames = tap.waitFor("mtap", seen + expected);
        for (size_t i = seen; i < frames.size(); ++i)
            packets.push_back(hex(frames[i].payload.data() + 8, frames[i].payload.size() - 8));
        seen = frames.size();
        return packets;
    }
};

Event sysex(const std::vector<uint8_t>& bytes)
{
    static std::vector<std::vector<uint8_t>> keep;
    keep.push_back(bytes);
    Event e{};
    e.type = Event::kDataEvent;
    e.data = {static_cast<uint32>(keep.back().size()), DataEvent::kMidiSysEx, keep.back().data()};
    return e;
}

const char* kResets60 = "40 00 3C 07 00 00 00 00|40 00 3C 0A 00 00 00 00|40 00 3C 4A 00 00 00 00|40 60 3C 00 80 00 00 00";

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1)
        out.push_back(s.substr(start, bar - start));
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

TEST(MidiIn, HostEventsBecomeTheseMidi2Packets)
{
    Harness h;
    ASSERT_TRUE(h.p);
    struct Row {
        const char* name;
        std::vector<Event> events;
        std::vector<std::pair<ParamID, double>> params;
        std::string packets;  // '|' between packets
    };
    Event pressure{};
    pressure.type = Event::kPolyPressureEvent;
    pressure.polyPressure = {0, 60, 0.5f, -1};
    Event expression{};
    expression.type = Event::kNoteExpressionValueEvent;
    expression.noteExpressionValue = {kVolumeTypeID, 77, 1.0};
    const Row rows[] = {
        {"note on, velocity 1", {fixture::noteOn(0, 60, 1.0f)}, {}, std::string(kResets60) + "|40 90 3C 00 FF FF 00 00"},
        {"poly pressure finds the note", {pressure}, {}, "40 A0 3C 00 80 00 00 00"},
        {"note off", {fixture::noteOff(0, 60, 0.5f)}, {}, "40 80 3C 00 7F FF 00 00"},
        {"pressure after the note ended", {pressure}, {}, ""},
        {"tuning +50 cents sends the pitch once",
         {fixture::noteOn(0, 60, 1.0f, 0, -1, 50.0f)},
         {},
         "40 00 3C 03 3C 80 00 00|" + std::string(kResets60) + "|40 90 3C 00 FF FF 00 00"},
        {"velocity 0 is a note off", {fixture::noteOn(0, 60, 0.0f)}, {}, "40 80 3C 00 00 00 00 00"},
        {"same tuning again: no pitch", {fixture::noteOn(0, 60, 1.0f, 0, -1, 50.0f)}, {},
         std::string(kResets60) + "|40 90 3C 00 FF FF 00 00"},
        {"note off by pitch", {fixture::noteOff(0, 60)}, {}, "40 80 3C 00 00 00 00 00"},
        {"tuning past the top is clamped below 128",
         {fixture::noteOn(0, 127, 1.0f, 0, -1, 9000.0f)},
         {},
         "40 00 7F 03 7F FF FF 80|40 00 7F 07 00 00 00 00|40 00 7F 0A 00 00 00 00|40 00 7F 4A 00 00 00 00|"
         "40 60 7F 00 80 00 00 00|40 90 7F 00 FF FF 00 00"},
        {"velocity above 1 is clamped", {fixture::noteOff(0, 127, 7.0f)}, {}, "40 80 7F 00 FF FF 00 00"},
        {"SysEx of 20 data bytes: 1, 2, 2, 3",
         {sysex({0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0xF7})},
         {},
         "30 16 01 02 03 04 05 06|30 26 07 08 09 0A 0B 0C|30 26 0D 0E 0F 10 11 12|30 32 13 14 00 00 00 00"},
        {"SysEx of one byte", {sysex({0xF0, 0x7E, 0xF7})}, {}, "30 01 7E 00 00 00 00 00"},
        {"emulated CC 7 on channel 3 (10267) at 1.0", {}, {{10267, 1.0}}, "40 B2 07 00 FF FF FF FF"},
        {"CC at 0.5", {}, {{10007, 0.5}}, "40 B0 07 00 80 00 00 00"},
        {"pitch bend centre (10129)", {}, {{10129, 0.5}}, "40 E0 00 00 80 00 00 00"},
        {"channel pressure (10128), NaN skipped", {}, {{10128, 1.0}, {10001, std::nan("")}}, "40 D0 00 00 FF FF FF FF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> want = split(row.packets);
        EXPECT_EQ(h.block(row.events, row.params, want.size()), want);
    }
}

TEST(MidiIn, AParameterQueueOfSeveralPointsGivesItsLastAtItsOwnOffset)
{
    Harness h;
    ASSERT_TRUE(h.p);
    // The time of the packet of a block with one point at offset 0, then of a block whose CC 7
    // queue holds three points: 0.25 at 10, 0.5 at 20, 1.0 at 40.
    auto packetTimes = [&h](std::vector<std::pair<int32, double>> points, std::vector<std::string>& packets) {
        h.in.clear();
        h.changes.clear();
        for (auto [offset, value] : points)
            h.changes.add(10007, offset, value);
        EXPECT_EQ(h.p->process(64, &h.in, &h.changes), kResultOk);
        std::vector<int64_t> times;
        const std::vector<fixture::Frame> frames = h.tap.waitFor("mtap", h.seen + 1);
        for (size_t i = h.seen; i < frames.size(); ++i) {
            int64_t time = 0;
            std::memcpy(&time, frames[i].payload.data(), sizeof time);
            times.push_back(time);
            packets.push_back(hex(frames[i].payload.data() + 8, frames[i].payload.size() - 8));
        }
        h.seen = frames.size();
        return times;
    };
    std::vector<std::string> first, last;
    const std::vector<int64_t> before = packetTimes({{0, 0.5}}, first);
    const std::vector<int64_t> after = packetTimes({{10, 0.25}, {20, 0.5}, {40, 1.0}}, last);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(last, std::vector<std::string>{"40 B0 07 00 FF FF FF FF"});
    EXPECT_EQ(after[0] - before[0], 64 + 40);
}

TEST(MidiIn, NoteIdsAndExpressionFindTheirNote)
{
    Harness h;
    ASSERT_TRUE(h.p);
    // Id 5 sounds on key 40, ends, then sounds on key 70: its note-off ends key 70.
    h.block({fixture::noteOn(0, 40, 1.0f, 0, 5)}, {}, 5);
    h.block({fixture::noteOff(0, 40, 0.0f, 0, 5)}, {}, 1);
    h.block({fixture::noteOn(0, 70, 1.0f, 0, 5)}, {}, 5);
    EXPECT_EQ(h.block({fixture::noteOff(0, 40, 0.0f, 0, 5)}, {}, 1), std::vector<std::string>{"40 80 46 00 00 00 00 00"});

    // Key 60 held without an id (its id is its key) and id 60 given to key 10 and to key 90:
    // each note-off for id 60 ends the lowest key sounding under it.
    h.block({fixture::noteOn(0, 90, 1.0f, 1, 60), fixture::noteOn(0, 60, 1.0f, 1), fixture::noteOn(0, 10, 1.0f, 1, 60)}, {}, 15);
    for (const char* ended : {"40 81 0A 00 00 00 00 00", "40 81 3C 00 00 00 00 00", "40 81 5A 00 00 00 00 00"})
        EXPECT_EQ(h.block({fixture::noteOff(0, 60, 0.0f, 1)}, {}, 1), std::vector<std::string>{ended});

    // Expression reaches a note on channel 3 by its id.
    h.block({fixture::noteOn(0, 50, 1.0f, 3, 77)}, {}, 5);
    Event volume{};
    volume.type = Event::kNoteExpressionValueEvent;
    volume.noteExpressionValue = {kVolumeTypeID, 77, 0.5};
    Event tuning = volume;
    // Tuning 0.55 is +12 of the host's +-120 semitones: a quarter of the per-note bend's +-24
    // above the centre.
    tuning.noteExpressionValue = {kTuningTypeID, 77, 0.55};
    EXPECT_EQ(h.block({volume, tuning}, {}, 2),
              (std::vector<std::string>{"40 03 32 07 80 00 00 00", "40 63 32 00 C0 00 00 00"}));
}

struct OutEvent {
    int type, offset, channel, a, b;
    bool operator==(const OutEvent&) const = default;
};

std::vector<OutEvent> outEvents(kx::host::EventList& list)
{
    std::vector<OutEvent> out;
    for (const Event& e : list.events) {
        switch (e.type) {
        case Event::kNoteOnEvent:
            out.push_back({e.type, e.sampleOffset, e.noteOn.channel, e.noteOn.pitch, e.noteOn.noteId});
            break;
        case Event::kNoteOffEvent:
            out.push_back({e.type, e.sampleOffset, e.noteOff.channel, e.noteOff.pitch, e.noteOff.noteId});
            break;
        case Event::kPolyPressureEvent:
            out.push_back({e.type, e.sampleOffset, e.polyPressure.channel, e.polyPressure.pitch,
                           static_cast<int>(e.polyPressure.pressure * 1000.0f + 0.5f)});
            break;
        case Event::kLegacyMIDICCOutEvent:
            out.push_back({e.type, e.sampleOffset, e.midiCCOut.channel, e.midiCCOut.controlNumber,
                           e.midiCCOut.value | e.midiCCOut.value2 << 8});
            break;
        default:
            out.push_back({e.type, e.sampleOffset, -1, -1, -1});
        }
    }
    return out;
}

TEST(MidiOut, ThePatchMidiReachesTheHost)
{
    constexpr int kOn = Event::kNoteOnEvent, kOff = Event::kNoteOffEvent, kCc = Event::kLegacyMIDICCOutEvent,
                  kPoly = Event::kPolyPressureEvent;
    for (const char* thru : {"KX Test MIDI Thru", "KX Test MIDI 1 Out"}) {
        SCOPED_TRACE(thru);
        // Through MIDI 1.0 the retuned note becomes note 61 itself, and the pressure 7 bits.
        const bool midi2 = std::strcmp(thru, "KX Test MIDI Thru") == 0;
        Harness h(thru);
        ASSERT_TRUE(h.p);
        Event pressure{};
        pressure.type = Event::kPolyPressureEvent;
        pressure.sampleOffset = 9;
        pressure.polyPressure = {0, 60, 0.5f, -1};

        // A retuned note goes out under its sounding note number, and so does its note-off.
        h.block({fixture::noteOn(5, 60, 1.0f, 0, -1, 100.0f), pressure});
        const OutEvent poly = midi2 ? OutEvent{kPoly, 9, 0, 60, 500} : OutEvent{kPoly, 9, 0, 61, 504};
        EXPECT_EQ(outEvents(h.out), (std::vector<OutEvent>{{kOn, 5, 0, 61, 61}, poly}));
        h.block({fixture::noteOff(17, 60)});
        EXPECT_EQ(outEvents(h.out), (std::vector<OutEvent>{{kOff, 17, 0, 61, 61}}));

        // Controllers: a repeated value is sent once per channel.
        h.block({}, {{10007, 1.0}});
        EXPECT_EQ(outEvents(h.out), (std::vector<OutEvent>{{kCc, 0, 0, 7, 127}}));
        h.block({}, {{10007, 1.0}});
        EXPECT_TRUE(h.out.events.empty());
        h.block({}, {{10000 + 130 + 7, 1.0}});
        EXPECT_EQ(outEvents(h.out), (std::vector<OutEvent>{{kCc, 0, 1, 7, 127}}));
        // Bend as two 7-bit halves of the 14-bit value; channel pressure as controller 128.
        h.block({}, {{10129, 0.5}, {10128, 1.0}});
        EXPECT_EQ(outEvents(h.out), (std::vector<OutEvent>{{kCc, 0, 0, 129, 0 | 64 << 8}, {kCc, 0, 0, 128, 127}}));
    }
}

TEST(MidiOut, WithoutAnOutputListTheRingIsStillDrained)
{
    Harness h;
    ASSERT_TRUE(h.p);
    kx::host::EventList in;
    // More note pairs than the ring holds at once, over many blocks, with no output list.
    for (int i = 0; i < 400; ++i) {
        in.clear();
        Event on = fixture::noteOn(0, 60 + i % 8, 1.0f);
        Event off = fixture::noteOff(1, 60 + i % 8);
        in.addEvent(on);
        in.addEvent(off);
        ASSERT_EQ(h.p->process(64, &in, nullptr, nullptr), kResultOk);
    }
    // With a list again, the next block carries only its own events.
    h.block({fixture::noteOn(3, 64, 1.0f)});
    EXPECT_EQ(outEvents(h.out), (std::vector<OutEvent>{{Event::kNoteOnEvent, 3, 0, 64, 64}}));
}

} // namespace
