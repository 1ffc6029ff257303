// Through the real bundle, as a host plays it: more notes than the demo instrument has voices
// (16, and 2 in reserve), and what comes after them. Notes are looked for in the audio at
// their own time: a peak, and their pitch from zero crossings. A seeded random performance is
// checked against a small model of the stealing rule, from what each voice reports of itself
// inside the patch (its key, Voice/Active, its gate and its envelope).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/Measure.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "support/FixtureBundle.h"
#include "support/LinkTap.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using kx::host::Scheduled;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kPolyphony = 16;

int64_t frameAt(double seconds) { return std::llround(seconds * kRate); }

double hz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

Scheduled noteEvent(double seconds, bool on, int key, int channel)
{
    Scheduled s;
    s.frame = frameAt(seconds);
    s.event = on ? fixture::noteOn(0, key, 0.8f, channel) : fixture::noteOff(0, key, 0.0f, channel);
    return s;
}

struct Note {
    int key;
    double start;
    double length;
};

void play(std::vector<Scheduled>& schedule, const Note& n, int channel = 0)
{
    schedule.push_back(noteEvent(n.start, true, n.key, channel));
    schedule.push_back(noteEvent(n.start + n.length, false, n.key, channel));
}

Scheduled change(double seconds, ParamID id, double value)
{
    Scheduled s;
    s.frame = frameAt(seconds);
    s.isParameter = true;
    s.id = id;
    s.value = value;
    return s;
}

// The parameter a host automates a MIDI controller through.
ParamID controllerId(kx::host::PluginInstance& p, int channel, int controller)
{
    FUnknownPtr<IMidiMapping> mapping(p.controller());
    ParamID id = 0;
    if (!mapping || mapping->getMidiControllerAssignment(0, static_cast<int16>(channel), static_cast<CtrlNumber>(controller),
                                                         id) != kResultOk)
        ADD_FAILURE() << "no parameter for controller " << controller;
    return id;
}

// `count` single notes 0.2 s apart from `start`, each 60 ms: later notes that find the voices
// as the notes before left them; 18, as many as the demo has voices, reach every voice.
std::vector<Note> singles(double start, int count = 18)
{
    std::vector<Note> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back({55 + (5 * i) % 24, start + 0.2 * i, 0.06});
    return notes;
}

// Every note sounds over its first 15-60 ms, at its own pitch. The notes before it have
// faded or given way by then (release 4 V: about 0.11 s from the sustain level).
void expectEachSounds(const std::vector<float>& out, const std::vector<Note>& notes)
{
    for (const Note& n : notes) {
        const auto from = static_cast<size_t>(frameAt(n.start + 0.015));
        const auto to = static_cast<size_t>(frameAt(n.start + 0.06));
        ASSERT_LE(to, out.size());
        EXPECT_GT(kxtest::peak(out, from, to), 0.05f) << "key " << n.key << " at " << n.start << " s";
        EXPECT_LT(std::fabs(kxtest::cents(kxtest::zeroCrossingHz(out, from, to, kRate), hz(n.key))), 10.0)
            << "key " << n.key << " at " << n.start << " s";
    }
}

double endOf(const std::vector<Note>& notes) { return notes.back().start + notes.back().length; }

// Plays `schedule` and then the single notes `later` on `p`, and checks that each of those
// sounds; the audio, for more checks.
std::vector<float> playThenSingles(kx::host::PluginInstance& p, std::vector<Scheduled> schedule,
                                   const std::vector<Note>& later)
{
    for (const Note& n : later)
        play(schedule, n);
    std::vector<float> out = fixture::renderChannel(p, static_cast<int>(frameAt(endOf(later) + 0.1)), kBlock, schedule);
    expectEachSounds(out, later);
    return out;
}

// The demo's patch with its voice-allocation mode word replaced.
std::string demoPatchWithMode(int32_t word)
{
    std::string patch = fixture::demoResource("dsp.kx.xml");
    const size_t at = patch.find("HostControl=\"14\"");
    const size_t value = at == std::string::npos ? at : patch.find("<s>0</s>", at);
    if (value == std::string::npos) {
        ADD_FAILURE() << "no voice-allocation mode in the demo patch";
        return patch;
    }
    return patch.replace(value, 8, "<s>" + std::to_string(word) + "</s>");
}

// A copy of the demo instrument (the plug-in's library with the test modules) playing
// `patch`, with the demo's own identity and parameters.
std::unique_ptr<kx::host::PluginInstance> demoCopy(const std::string& patch)
{
    return fixture::running(fixture::bundle(fixture::demoResource("factory.kx.xml"), patch,
                                            fixture::demoResource("parameters.kx.xml")),
                            kRate, 512);
}

TEST(NotesPastTheVoices, NotesAfterABurstPastTheVoicesSound)
{
    // Bursts of notes 10 ms apart, each note shorter or longer than the burst, then single
    // notes: with 17 and more in a burst, voices are taken from notes still held.
    kx::host::PluginModule* demo = fixture::demo();
    ASSERT_TRUE(demo);
    for (int size : {15, 16, 17, 18, 19, 20, 24, 32, 40}) {
        for (bool longer : {false, true}) {
            const double burst = 0.01 * size;
            const double length = longer ? burst + 0.5 : 0.6 * burst;
            SCOPED_TRACE(std::to_string(size) + " notes of " + std::to_string(length) + " s");
            std::vector<Scheduled> schedule;
            for (int i = 0; i < size; ++i)
                play(schedule, {36 + (7 * i) % 60, 0.01 * i, length});
            auto p = fixture::running(*demo, kRate, 512);
            ASSERT_TRUE(p);
            playThenSingles(*p, schedule, singles(burst + length + 0.5));
        }
    }
}

TEST(NotesPastTheVoices, ADenseRunSoundsToItsEnd)
{
    // 550 notes 10 ms apart, 0.3 s each: some 30 held at any time, so voices are taken from
    // held notes all along. Every 10 ms of it sounds, and after its release there is silence.
    kx::host::PluginModule* demo = fixture::demo();
    ASSERT_TRUE(demo);
    std::vector<Scheduled> schedule;
    for (int i = 0; i < 550; ++i)
        play(schedule, {36 + (7 * i) % 60, 0.01 * i, 0.3});
    auto p = fixture::running(*demo, kRate, 512);
    ASSERT_TRUE(p);
    const std::vector<float> out = fixture::renderChannel(*p, static_cast<int>(frameAt(6.3)), kBlock, schedule);
    int silent = 0;
    for (int w = 0; w < 578; ++w) {
        const auto from = static_cast<size_t>(frameAt(0.01 * w));
        silent += kxtest::peak(out, from, from + 480) < 0.02f ? 1 : 0;
    }
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(kxtest::peak(out, static_cast<size_t>(frameAt(6.1)), out.size()), 0.0f);
}

TEST(NotesPastTheVoices, MonoAndLegatoAfterOverflow)
{
    // A burst past the voices in polyphonic play, held on while the MIDI mono message (which
    // sets the mono bits of the mode word, keeping its retrigger bit) releases every voice;
    // at once a run of overlapping keys (more than the voices and more than the keys mono
    // play remembers): the newest key sounds at its own time. Then single notes.
    struct Mode {
        const char* name;
        int32_t word;
    };
    for (const Mode mode : {Mode{"legato", 0}, Mode{"mono, retrigger", 0x2000}}) {
        SCOPED_TRACE(mode.name);
        auto p = demoCopy(demoPatchWithMode(mode.word));
        ASSERT_TRUE(p);
        std::vector<Scheduled> schedule;
        for (int i = 0; i < 24; ++i)
            play(schedule, {24 + (7 * i) % 24, 0.01 * i, 2.0});
        schedule.push_back(change(1.0, controllerId(*p, 0, 126), 1.0));
        std::vector<Note> run;
        for (int i = 0; i < 20; ++i)
            run.push_back({48 + (5 * i) % 24 + i / 5, 1.01 + 0.06 * i, 1.0});
        for (const Note& n : run)
            play(schedule, n);
        expectEachSounds(playThenSingles(*p, schedule, singles(endOf(run) + 0.5, 8)), run);
    }
}

TEST(NotesPastTheVoices, SustainPedalOverAnOverflow)
{
    // Pedal down, 24 short notes (all sustained, more than the voices), pedal up: the
    // sustained notes ring on while the pedal is down and fade after it; then single notes.
    kx::host::PluginModule* demo = fixture::demo();
    ASSERT_TRUE(demo);
    auto p = fixture::running(*demo, kRate, 512);
    ASSERT_TRUE(p);
    const ParamID pedal = controllerId(*p, 0, 64);
    std::vector<Scheduled> schedule{change(0.05, pedal, 1.0)};
    for (int i = 0; i < 24; ++i)
        play(schedule, {36 + (7 * i) % 60, 0.1 + 0.01 * i, 0.05});
    schedule.push_back(change(1.0, pedal, 0.0));
    const std::vector<float> out = playThenSingles(*p, schedule, singles(1.6));
    EXPECT_GT(kxtest::peak(out, static_cast<size_t>(frameAt(0.9)), static_cast<size_t>(frameAt(1.0))), 0.05f);
    EXPECT_EQ(kxtest::peak(out, static_cast<size_t>(frameAt(1.4)), static_cast<size_t>(frameAt(1.6))), 0.0f);
}

TEST(NotesPastTheVoices, VoicesTakenInTheirReleaseOrAttackPlayAgain)
{
    // Release: with a 10 s release, 16 notes and, in their release, 17 more: the voices taken
    // are in their release. Attack: with a 10 s attack, 24 notes held: the voices taken are
    // still rising. Then, with the demo's times again, single notes.
    kx::host::PluginModule* demo = fixture::demo();
    ASSERT_TRUE(demo);
    constexpr ParamID kAttack = 2;  // host parameters 2 and 5, 0-1 for 0-10 V
    constexpr ParamID kRelease = 5;
    for (bool inAttack : {false, true}) {
        SCOPED_TRACE(inAttack ? "attack" : "release");
        std::vector<Scheduled> schedule;
        if (inAttack) {
            schedule.push_back(change(0.0, kAttack, 1.0));
            for (int i = 0; i < 24; ++i)
                play(schedule, {36 + (7 * i) % 60, 0.05 + 0.01 * i, 1.0});
            schedule.push_back(change(1.5, kAttack, 0.0));
        } else {
            schedule.push_back(change(0.0, kRelease, 1.0));
            for (int i = 0; i < 33; ++i)
                play(schedule, {36 + (7 * i) % 60, (i < 16 ? 0.0 : 0.34) + 0.01 * i, 0.3});
            schedule.push_back(change(0.7, kRelease, 0.4));
        }
        auto p = fixture::running(*demo, kRate, 512);
        ASSERT_TRUE(p);
        playThenSingles(*p, schedule, singles(2.0));
    }
}

// ---------------------------------------------------------------------------------------
// A random performance against a model

// What a voice probe last said.
struct VoiceReport {
    int64_t time = 0;
    int64_t probe = 0;
    int32_t key = -1;
    float active = 0.0f;
    int32_t bits = 0;
    bool sounding() const { return active == 1.0f && (bits & 3) == 3; }
};

std::vector<VoiceReport> voiceReports(const std::vector<fixture::Frame>& frames)
{
    std::vector<VoiceReport> out;
    for (const fixture::Frame& f : frames) {
        if (f.payload.size() != 28)
            continue;
        VoiceReport r;
        std::memcpy(&r.time, f.payload.data(), 8);
        std::memcpy(&r.probe, f.payload.data() + 8, 8);
        std::memcpy(&r.key, f.payload.data() + 16, 4);
        std::memcpy(&r.active, f.payload.data() + 20, 4);
        std::memcpy(&r.bits, f.payload.data() + 24, 4);
        out.push_back(r);
    }
    std::stable_sort(out.begin(), out.end(), [](const VoiceReport& a, const VoiceReport& b) { return a.time < b.time; });
    return out;
}

// A host event of the performance, as the model sees it.
struct Step {
    enum Kind { On, Off, PedalDown, PedalUp } kind;
    int64_t frame;
    int key;
    int channel;
};

// Seeded: sparse playing, fast runs and large chords, notes on every channel, and the hold
// pedal (controller 64 of channel 1, as hosts map it) going down and up on the way;
// everything released two seconds before the end. Notes fall on even frames and pedal
// moves on odd ones, so none share a time.
std::vector<Step> randomPerformance(unsigned seed, double seconds)
{
    std::mt19937 rng(seed);
    std::mt19937 pedalRng(seed ^ 0x5EEDu);  // a stream of its own: a shorter run is a prefix of a longer one
    auto uniform = [&rng](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    auto even = [](double s) { return frameAt(s) & ~int64_t{1}; };
    const double end = seconds - 2.0;
    std::vector<Step> steps;
    auto note = [&](double start, double length) {
        const int key = pick(30, 100);
        const int channel = pick(0, 15);
        const double stop = std::min(start + length, end);
        steps.push_back({Step::On, even(start), key, channel});
        steps.push_back({Step::Off, std::max(even(stop), even(start) + 2), key, channel});
    };
    for (double t = 0.1; t < end;) {
        const double phaseEnd = std::min(end, t + uniform(2.0, 6.0));
        switch (pick(0, 2)) {
        case 0:  // sparse
            for (; t < phaseEnd; t += std::exponential_distribution<double>(1.0 / 0.12)(rng))
                note(t, uniform(0.03, 0.8));
            break;
        case 1:  // runs
            for (; t < phaseEnd; t += std::exponential_distribution<double>(1.0 / 0.012)(rng))
                note(t, uniform(0.03, 1.0));
            break;
        default:  // chords
            for (; t < phaseEnd; t += uniform(0.6, 1.5)) {
                const int size = pick(8, 30);
                const double length = uniform(0.2, 2.0);
                for (int i = 0; i < size; ++i)
                    note(t + uniform(0.0, 0.02), length);
            }
            break;
        }
    }
    bool down = false;
    auto pedalGap = [&pedalRng](double a, double b) { return std::uniform_real_distribution<double>(a, b)(pedalRng); };
    for (double t = pedalGap(0.2, 1.0); t < end; t += pedalGap(0.3, 2.5)) {
        steps.push_back({down ? Step::PedalUp : Step::PedalDown, even(t) + 1, 64, 0});
        down = !down;
    }
    if (down)
        steps.push_back({Step::PedalUp, even(end) + 1, 64, 0});
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
    return steps;
}

// The keyboard as the voice allocator must honour it, with what the stealing rule lets it
// take away. Counting keys for voices is exact here: a key's own voice plays it again.
//  - A note whose key is down is taken only by a note-on that finds more than the
//    polyphony of keys down (below that, a released voice is there to be taken first):
//    any note down then, the new one too, as a note that has to wait takes its voice a
//    little later.
//  - A note held by the pedal is taken only by a note-on that finds more than the
//    polyphony of voices still playing: keys down, keys held by the pedal, and released
//    ones within their release (at most `kTail`; with the pedal down a released voice
//    is kept until the pedal comes up); or, for a note released soon after such a
//    note-on (within `kWait`), by a note that waited and takes its voice then.
// A key released within 10 ms of the pedal going down may or may not be held by it: the
// model does not rely on either until the pedal comes up or the key is pressed again.
class KeyboardModel {
public:
    static constexpr int64_t kTail = 19200;       // 0.4 s: the release and a little more
    static constexpr int64_t kNever = INT64_MAX / 2;
    static constexpr int64_t kNear = 480;         // 10 ms
    static constexpr int64_t kWait = 4800;        // 0.1 s: longer than a note waits for a voice

    void apply(const Step& s)
    {
        const int64_t t = s.frame;
        if (s.kind == Step::PedalDown || s.kind == Step::PedalUp) {
            pedal_ = s.kind == Step::PedalDown;
            if (pedal_)
                lastPedalDown_ = t;
            for (Key& k : keys_) {
                if (k.down)
                    continue;
                if (pedal_) {
                    if (k.tailUntil > t)
                        k.tailUntil = kNever;
                    k.uncertain = k.uncertain || t - k.lastEvent < kNear;
                } else {
                    if (k.tailUntil == kNever) {
                        k.tailUntil = t + kTail;
                        k.lastRelease = t;
                    }
                    k.sustained = false;
                    k.uncertain = false;
                }
            }
            return;
        }
        Key& k = keys_[static_cast<size_t>(s.key)];
        if (s.kind == Step::On) {
            if (k.down)
                return;  // the same key from another channel: the key is down already
            int down = 1;
            int playing = 1;
            for (const Key& other : keys_) {
                if (&other != &k) {
                    down += other.down ? 1 : 0;
                    playing += other.playing(t) ? 1 : 0;
                }
            }
            for (Key& other : keys_) {
                if (&other != &k && (other.down ? down > kPolyphony : playing > kPolyphony && other.playing(t)))
                    other.safe = false;
            }
            overflows += down > kPolyphony || playing > kPolyphony ? 1 : 0;
            if (playing > kPolyphony)
                stealsUntil_ = t + kWait;
            k.down = true;
            k.sustained = false;
            k.safe = down <= kPolyphony;
            k.uncertain = false;
            k.onset = t;
            k.tailUntil = kNever;
        } else {
            if (!k.down)
                return;
            k.down = false;
            k.sustained = pedal_;
            k.safe = k.safe && t >= stealsUntil_;
            k.tailUntil = pedal_ ? kNever : t + kTail;
            k.lastRelease = t;
            k.uncertain = t - lastPedalDown_ < kNear;
        }
        k.lastEvent = t;
    }

    // The keys that must be heard at `t`: sounding, never exposed to a steal since their
    // note-on, started 60 ms ago or more.
    template <class F>
    void forEachMustSound(int64_t t, F f) const
    {
        for (int key = 0; key < 128; ++key) {
            const Key& k = keys_[static_cast<size_t>(key)];
            if ((k.down || k.sustained) && k.safe && !k.uncertain && t - k.onset >= 2880)
                f(key);
        }
    }

    // A voice may be gated for `key` at `t`: its key is down or held by the pedal, or was so
    // within 40 ms.
    bool mayBeGated(int key, int64_t t) const
    {
        if (key < 0 || key >= 128)
            return false;
        const Key& k = keys_[static_cast<size_t>(key)];
        return k.down || k.sustained || k.uncertain || t - k.lastRelease < 1920;
    }

    int overflows = 0;

private:
    struct Key {
        bool down = false;
        bool sustained = false;
        bool safe = false;
        bool uncertain = false;
        int64_t onset = 0;
        int64_t lastEvent = -kNever;
        int64_t lastRelease = -kNever;
        int64_t tailUntil = -kNever;
        bool playing(int64_t t) const { return down || sustained || uncertain || tailUntil > t; }
    };
    std::array<Key, 128> keys_{};
    bool pedal_ = false;
    int64_t lastPedalDown_ = -kNever;
    int64_t stealsUntil_ = -kNever;
};

// The demo's patch with a voice probe on each voice's gate and envelope.
std::string probedDemoPatch()
{
    std::string patch = fixture::demoResource("dsp.kx.xml");
    const std::string module = "<Module Type=\"Slider\" Id=\"66\"/>";
    const std::string line = "<Line From=\"66\" FromPin=\"6\" To=\"55\" ToPin=\"5\"/>";
    const size_t m = patch.find(module);
    const size_t l = patch.find(line);
    if (m == std::string::npos || l == std::string::npos) {
        ADD_FAILURE() << "the demo patch has changed: no place for the probe";
        return patch;
    }
    patch.insert(l + line.size(), "<Line From=\"52\" FromPin=\"3\" To=\"70\" ToPin=\"0\"/>"
                                  "<Line From=\"55\" FromPin=\"6\" To=\"70\" ToPin=\"1\"/>");
    patch.insert(m + module.size(), "<Module Type=\"KX Test Voice Probe\" Id=\"70\"/>");
    return patch;
}

TEST(NotesPastTheVoices, RandomPerformanceKeepsEveryNoteTheRuleKeeps)
{
    // 60 s of audio; KX_VOICE_SOAK_SECONDS plays longer (and KX_VOICE_SOAK_SEED another one).
    const char* secondsText = std::getenv("KX_VOICE_SOAK_SECONDS");
    const char* seedText = std::getenv("KX_VOICE_SOAK_SEED");
    const double seconds = secondsText ? std::max(10.0, std::atof(secondsText)) : 60.0;
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 31u;
    const std::vector<Step> steps = randomPerformance(seed, seconds);

    auto p = demoCopy(probedDemoPatch());
    ASSERT_TRUE(p);
    fixture::LinkTap tap;
    p->tapToController([&tap](IMessage* m) { tap(m); });
    const ParamID pedal = controllerId(*p, 0, 64);
    std::vector<Scheduled> schedule;
    for (const Step& s : steps) {
        Scheduled e;
        e.frame = s.frame;
        if (s.kind == Step::On || s.kind == Step::Off) {
            e.event = s.kind == Step::On ? fixture::noteOn(0, s.key, 0.8f, s.channel)
                                         : fixture::noteOff(0, s.key, 0.0f, s.channel);
        } else {
            e.isParameter = true;
            e.id = pedal;
            e.value = s.kind == Step::PedalDown ? 1.0 : 0.0;
        }
        schedule.push_back(e);
    }
    // Key 127 marks the end: its probe's report comes after every other.
    play(schedule, {127, seconds + 0.05, 0.1});

    // Played in pieces of 10 s, keeping only the last second before the marker.
    const int64_t total = frameAt(seconds + 0.3);
    const int64_t piece = frameAt(10.0);
    std::vector<float> quiet;
    size_t next = 0;
    for (int64_t start = 0; start < total; start += piece) {
        const int64_t frames = std::min(piece, total - start);
        std::vector<Scheduled> part;
        for (; next < schedule.size() && schedule[next].frame < start + frames; ++next) {
            part.push_back(schedule[next]);
            part.back().frame -= start;
        }
        const std::vector<float> out = fixture::renderChannel(*p, static_cast<int>(frames), kBlock, part);
        const int64_t from = frameAt(seconds - 1.0) - start;
        for (int64_t i = std::max<int64_t>(from, 0); i < frames && start + i < frameAt(seconds); ++i)
            quiet.push_back(out[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(kxtest::peak(quiet, 0, quiet.size()), 0.0f) << "sound after every note and the pedal ended";
    const std::vector<VoiceReport> reports = voiceReports(tap.waitForFrame(
        "vprb", [](const fixture::Frame& f) { return f.payload.size() == 28 && f.payload[16] == 127; }, 60));
    p->tapToController(nullptr);
    EXPECT_EQ(tap.brokenMessages, 0);
    ASSERT_TRUE(std::any_of(reports.begin(), reports.end(), [](const VoiceReport& r) { return r.key == 127; }))
        << "the reports did not all arrive";

    // Every 10 ms: the model's state and each voice's last report.
    KeyboardModel model;
    std::map<int64_t, VoiceReport> voices;
    size_t nextStep = 0;
    size_t nextReport = 0;
    int checked = 0;
    int checkedAfterOverflow = 0;
    std::vector<std::string> faults;
    for (int64_t t = 0; t < frameAt(seconds); t += 480) {
        for (; nextStep < steps.size() && steps[nextStep].frame <= t; ++nextStep)
            model.apply(steps[nextStep]);
        for (; nextReport < reports.size() && reports[nextReport].time <= t; ++nextReport) {
            const VoiceReport& r = reports[nextReport];
            if (r.bits & 4)
                faults.push_back("a voice report was lost before " + std::to_string(r.time));
            voices[r.probe] = r;
        }
        model.forEachMustSound(t, [&](int key) {
            ++checked;
            checkedAfterOverflow += model.overflows > 0 ? 1 : 0;
            const bool heard = std::any_of(voices.begin(), voices.end(),
                                           [key](const auto& v) { return v.second.key == key && v.second.sounding(); });
            if (!heard)
                faults.push_back("key " + std::to_string(key) + " not heard at " + std::to_string(t / kRate) + " s");
        });
        for (const auto& [probe, v] : voices)
            if (v.active == 1.0f && (v.bits & 1) && !model.mayBeGated(v.key, t))
                faults.push_back("a voice gated for key " + std::to_string(v.key) + " at " + std::to_string(t / kRate) +
                                 " s, with no note");
    }
    std::printf("[ random performance ] %.0f s (seed %u): %d overflowing note-ons, %d checks of a sounding key (%d after "
                "an overflow), %zu voice reports\n",
                seconds, seed, model.overflows, checked, checkedAfterOverflow, reports.size());
    EXPECT_GT(model.overflows, 20);
    EXPECT_GT(checkedAfterOverflow, 1000);
    for (size_t i = 0; i < std::min<size_t>(faults.size(), 20); ++i)
        ADD_FAILURE() << faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults";
}

} // namespace
