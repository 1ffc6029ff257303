// kx-reference-voice: the voice benchmark's work written as plain scalar C++, to time
// Kestrix's voice against in the same run (bench/voice-benchmark.sh).
//
//   kx-reference-voice --voices N --seconds S --out FILE.wav [--note K] [--block B]
//
// The same schedule as `kestrix-host render`: voice i of N plays key 36 + floor(61 i / N)
// (K when given), first gate-on at frame 64 floor(1500 i / N), then every 96,000 frames,
// each gate held 81,600 frames; 48 kHz, host blocks of B (default 64), summed to mono and
// written to both channels of a 32-bit float WAVE file. One voice per note, one at a time:
// no fusing of voices, no SIMD written by hand (the compiler may vectorise what it can).
//
// The voice: sawtooth with a polynomial band-limited step (2-point, per sample), a 2-pole
// state-variable low pass (trapezoidal integration) at 2000 Hz with Q 2, and a VCA on an
// ADSR: linear attack of 10 ms, exponential decay towards 0.5 and release towards 0 with
// time constants of 200/5 and 300/5 ms (within 1% at the stated times), level 0.1 at the
// peak. A voice whose envelope has ended is skipped until its next gate-on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int64_t kFirstSpacing = 1500;
constexpr int64_t kNotePeriod = 96000;
constexpr int64_t kGateLength = 81600;

struct Envelope {
    enum Stage { kIdle, kAttack, kDecay, kRelease };
    Stage stage = kIdle;
    float level = 0.0f;
    float attackStep = 0.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustain = 0.5f;

    void setUp(double rate)
    {
        attackStep = static_cast<float>(1.0 / (0.010 * rate));
        decayCoef = static_cast<float>(std::exp(-5.0 / (0.200 * rate)));
        releaseCoef = static_cast<float>(std::exp(-5.0 / (0.300 * rate)));
    }
    float next()
    {
        switch (stage) {
        case kAttack:
            level += attackStep;
            if (level >= 1.0f) {
                level = 1.0f;
                stage = kDecay;
            }
            break;
        case kDecay:
            level = sustain + (level - sustain) * decayCoef;
            break;
        case kRelease:
            level *= releaseCoef;
            if (level < 1.0e-5f) {
                level = 0.0f;
                stage = kIdle;
            }
            break;
        case kIdle:
            break;
        }
        return level;
    }
};

struct Voice {
    int key = 60;
    int64_t firstOn = 0;
    float phase = 0.0f;
    float increment = 0.0f;
    float ic1 = 0.0f;  // filter integrator states
    float ic2 = 0.0f;
    Envelope envelope;
    bool played = false;

    static float blep(float t, float dt)
    {
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1.0f;
        }
        if (t > 1.0f - dt) {
            t = (t - 1.0f) / dt;
            return t * t + t + t + 1.0f;
        }
        return 0.0f;
    }

    // Adds `frames` samples of the voice to `out`.
    void render(float* out, int frames, float g, float k)
    {
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1;
        const float a3 = g * a2;
        for (int i = 0; i < frames; ++i) {
            float saw = 2.0f * phase - 1.0f - blep(phase, increment);
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
            const float v3 = saw - ic2;
            const float v1 = a1 * ic1 + a2 * v3;
            const float v2 = ic2 + a2 * ic1 + a3 * v3;
            ic1 = 2.0f * v1 - ic1;
            ic2 = 2.0f * v2 - ic2;
            out[i] += v2 * envelope.next() * 0.1f;
        }
    }
};

void putU32(std::FILE* f, uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void putU16(std::FILE* f, uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

void writeHeader(std::FILE* f, uint32_t frames)
{
    const uint32_t dataBytes = frames * 2u * 4u;
    std::fwrite("RIFF", 1, 4, f);
    putU32(f, 36u + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putU32(f, 16);
    putU16(f, 3);  // IEEE float
    putU16(f, 2);
    putU32(f, static_cast<uint32_t>(kRate));
    putU32(f, static_cast<uint32_t>(kRate) * 8u);
    putU16(f, 8);
    putU16(f, 32);
    std::fwrite("data", 1, 4, f);
    putU32(f, dataBytes);
}

int usage()
{
    std::fputs("usage: kx-reference-voice --voices N --seconds S --out FILE.wav [--note K] [--block B]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int voices = -1;
    double seconds = 60.0;
    int note = 0;
    int block = 64;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--voices")
            voices = std::atoi(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--note")
            note = std::atoi(argv[i + 1]);
        else if (k == "--block")
            block = std::atoi(argv[i + 1]);
        else if (k == "--out")
            out = argv[i + 1];
        else
            return usage();
    }
    if (voices < 0 || voices > 1024 || out.empty() || block < 1 || block > 8192 || !(seconds > 0.0 && seconds <= 3600.0) ||
        note < 0 || note > 127)
        return usage();

    std::vector<Voice> pool(static_cast<size_t>(voices));
    for (int i = 0; i < voices; ++i) {
        Voice& v = pool[static_cast<size_t>(i)];
        v.key = note > 0 ? note : 36 + 61 * i / voices;
        v.firstOn = 64 * (kFirstSpacing * i / voices);
        v.increment = static_cast<float>(440.0 * std::pow(2.0, (v.key - 69) / 12.0) / kRate);
        v.envelope.setUp(kRate);
    }
    const double pi = 3.14159265358979323846;
    const float g = static_cast<float>(std::tan(pi * 2000.0 / kRate));
    const float k = 1.0f / 2.0f;

    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "kx-reference-voice: cannot write %s\n", out.c_str());
        return 1;
    }
    const auto frames = static_cast<int64_t>(seconds * kRate);
    writeHeader(f, static_cast<uint32_t>(frames));
    std::vector<float> mono(static_cast<size_t>(block));
    std::vector<float> stereo(static_cast<size_t>(block) * 2);
    for (int64_t start = 0; start < frames; start += block) {
        const int n = static_cast<int>(std::min<int64_t>(block, frames - start));
        std::memset(mono.data(), 0, sizeof(float) * static_cast<size_t>(n));
        for (Voice& v : pool) {
            // Gates change on 64-frame boundaries, so at a block start for blocks of 64 or
            // less; a larger block splits at them.
            int done = 0;
            while (done < n) {
                const int64_t now = start + done;
                int span = n - done;
                if (now >= v.firstOn) {
                    const int64_t inNote = (now - v.firstOn) % kNotePeriod;
                    if (inNote == 0) {
                        v.envelope.stage = Envelope::kAttack;
                        v.played = true;
                    } else if (inNote == kGateLength && v.envelope.stage != Envelope::kIdle) {
                        v.envelope.stage = Envelope::kRelease;
                    }
                    const int64_t nextChange = inNote < kGateLength ? kGateLength - inNote : kNotePeriod - inNote;
                    span = static_cast<int>(std::min<int64_t>(span, nextChange));
                } else {
                    span = static_cast<int>(std::min<int64_t>(span, v.firstOn - now));
                }
                if (v.envelope.stage != Envelope::kIdle)
                    v.render(mono.data() + done, span, g, k);
                done += span;
            }
        }
        for (int i = 0; i < n; ++i)
            stereo[static_cast<size_t>(2 * i)] = stereo[static_cast<size_t>(2 * i + 1)] = mono[static_cast<size_t>(i)];
        std::fwrite(stereo.data(), sizeof(float), static_cast<size_t>(2 * n), f);
    }
    const bool ok = std::fclose(f) == 0;
    int played = 0;
    for (const Voice& v : pool)
        played += v.played ? 1 : 0;
    std::printf("voices played: %d of %d\n", played, voices);
    return ok ? 0 : 1;
}
