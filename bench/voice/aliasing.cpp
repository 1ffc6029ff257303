// kx-aliasing: the voice benchmark's aliasing figure of a rendered WAVE file.
//
//   kx-aliasing FILE.wav [--note K] [--from SECONDS] [--samples N]
//
// Takes N samples (default 32,768, a power of two) of channel 0 from SECONDS (default 0.6)
// under a 4-term Blackman-Harris window and prints the power more than 6 bins away from
// every harmonic of key K's frequency (default 96; 440 Hz at key 69), relative to the power
// within 6 bins of them, 20 Hz to 20 kHz, in dB.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "WavFile.h"
#include "common/Measure.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: kx-aliasing FILE.wav [--note K] [--from SECONDS] [--samples N]\n", stderr);
        return 2;
    }
    int key = 96;
    double from = 0.6;
    size_t samples = 32768;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--note")
            key = std::atoi(argv[i + 1]);
        else if (k == "--from")
            from = std::atof(argv[i + 1]);
        else if (k == "--samples")
            samples = static_cast<size_t>(std::atol(argv[i + 1]));
        else {
            std::fprintf(stderr, "kx-aliasing: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (samples < 2 || (samples & (samples - 1)) != 0) {
        std::fputs("kx-aliasing: --samples must be a power of two\n", stderr);
        return 2;
    }
    kx::host::WavData wav;
    std::string error;
    if (!kx::host::readWav(argv[1], wav, error)) {
        std::fprintf(stderr, "kx-aliasing: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto start = static_cast<size_t>(std::lround(from * wav.sampleRate));
    if (wav.channels < 1 || start + samples > wav.frames()) {
        std::fprintf(stderr, "kx-aliasing: %s holds fewer than %.2f s + %zu samples\n", argv[1], from, samples);
        return 1;
    }
    std::vector<float> left(samples);
    for (size_t i = 0; i < samples; ++i)
        left[i] = wav.samples[(start + i) * static_cast<size_t>(wav.channels)];
    const double f0 = 440.0 * std::exp2((key - 69) / 12.0);
    const std::vector<double> power = kxtest::powerSpectrum(left, 0, samples);
    std::printf("aliasing: %.1f dB (key %d, %.2f Hz, %zu samples from %.2f s at %d Hz)\n",
                kxtest::aliasingDb(power, wav.sampleRate, f0, 20.0, 20000.0, 6), key, f0, samples, from, wav.sampleRate);
    return 0;
}
