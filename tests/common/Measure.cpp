/*
 * Measures sample buffers in two ways: directly on the samples, and through a Fourier transform.
 * powerSpectrum makes the bins that worstNonHarmonicDb and aliasingDb read; both recover the
 * transform length from the vector's size, so they need its whole result. The functions share no
 * state.
 */
#include "common/Measure.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kxtest {

double zeroCrossingHz(const std::vector<float>& samples, size_t from, size_t to, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    // Starts at 1 or later because each step reads the sample before i.
    for (size_t i = std::max<size_t>(from, 1); i < to && i < samples.size(); ++i) {
        const double a = samples[i - 1];
        const double b = samples[i];
        if (a < 0.0 && b >= 0.0) {
            // With a = -0.25 and b = 0.75 the crossing lies 0.25 of a sample after i - 1. The test
            // above keeps a - b below zero.
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (crossings == 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // Crossings bound one period fewer than their number: 11 crossings spanning 1000 samples at
    // 48000 Hz give 10 * 48000 / 1000 = 480 Hz.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

std::vector<double> powerSpectrum(const std::vector<float>& samples, size_t from, size_t n)
{
    constexpr double kPi = 3.141592653589793;
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) - 0.01168 * std::cos(3 * phase);
        x[i] = w * (from + i < samples.size() ? samples[from + i] : 0.0f);
    }
    // Iterative radix-2 transform.
    for (size_t i = 1, j = 0; i < n; ++i) {
        // Steps j in bit-reversed order by carrying from the top bit down: for n = 8 it runs 4, 2,
        // 6, 1, 5, 3, 7. Swapping only when i < j exchanges each pair once; a second swap would
        // undo it.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                // Both inputs are read before either is overwritten, as the transform works in
                // place.
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    std::vector<double> power(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        power[k] = std::norm(x[k]);
    return power;
}

double worstNonHarmonicDb(const std::vector<double>& power, double sampleRate, double f0, double lowHz, double highHz,
                          int guardBins)
{
    // A size of 513 bins means a length of 1024, so at 48000 Hz a bin is 46.875 Hz wide.
    const double binHz = sampleRate / (2.0 * static_cast<double>(power.size() - 1));
    const double f0Bins = f0 / binHz;
    double fundamental = 0.0;
    for (int k = static_cast<int>(f0Bins) - guardBins; k <= static_cast<int>(f0Bins) + guardBins + 1; ++k)
        if (k >= 0 && static_cast<size_t>(k) < power.size())
            fundamental = std::max(fundamental, power[static_cast<size_t>(k)]);
    double worst = 0.0;
    for (size_t k = 0; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * binHz;
        if (hz < lowHz || hz > highHz)
            continue;
        // Nearest harmonic, never below the first, so bins near DC are not excused as harmonic 0.
        // With f0Bins = 20, bin 47 is compared with 40 and bin 3 with 20.
        const double harmonic = std::max(1.0, std::round(static_cast<double>(k) / f0Bins));
        if (std::fabs(static_cast<double>(k) - harmonic * f0Bins) <= guardBins)
            continue;
        worst = std::max(worst, power[k]);
    }
    return 10.0 * std::log10(std::max(worst, 1e-300) / fundamental);
}

double aliasingDb(const std::vector<double>& power, double sampleRate, double f0, double lowHz, double highHz,
                  int guardBins)
{
    const double binHz = sampleRate / (2.0 * static_cast<double>(power.size() - 1));
    const double f0Bins = f0 / binHz;
    // Sums of power, not peaks: near = 1000 and away = 1 give -30 dB.
    double near = 0.0, away = 0.0;
    for (size_t k = 0; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * binHz;
        if (hz < lowHz || hz > highHz)
            continue;
        const double harmonic = std::max(1.0, std::round(static_cast<double>(k) / f0Bins));
        (std::fabs(static_cast<double>(k) - harmonic * f0Bins) <= guardBins ? near : away) += power[k];
    }
    // The floors keep the logarithm finite; when both sums are zero they cancel to 0 dB.
    return 10.0 * std::log10(std::max(away, 1e-300) / std::max(near, 1e-300));
}

float peak(const std::vector<float>& samples, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        m = std::max(m, std::fabs(samples[i]));
    return m;
}

double cents(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

} // namespace kxtest
