/*
 * Turns an impulse response into magnitudes in two ways: magnitudeDb runs an in-place FFT over a
 * zero-padded copy and reports evenly spaced bins in dB, while gainAt sums the transform directly
 * for one frequency, which need not fall on a bin, and returns a linear gain.
 */
#include "support/oversampling_spectrum.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace kxtest {

std::vector<double> magnitudeDb(std::span<const double> ir, int size)
{
    // A power of two has a single set bit, so size & (size - 1) is zero. The sign is tested first,
    // before the cast to size_t.
    if (size <= 0 || (size & (size - 1)) != 0 || ir.size() > static_cast<size_t>(size))
        throw std::invalid_argument("magnitudeDb: size must be a power of two covering the response");
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < ir.size(); ++i) a[i] = ir[i];
    // Iterative radix-2 FFT.
    for (int i = 1, j = 0; i < size; ++i) {
        // Adds one to j with its bits reversed, carrying downwards from the top bit. For size 8, j
        // runs 4, 2, 6, 1, 5, 3, 7.
        int bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; a second swap would undo it.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= size; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / len;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (int start = 0; start < size; start += len) {
            std::complex<double> w(1.0);
            for (int k = 0; k < len / 2; ++k) {
                const auto u = a[start + k];
                const auto v = a[start + k + len / 2] * w;
                a[start + k] = u + v;
                a[start + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    std::vector<double> db(size / 2 + 1);
    // The tiny offset keeps log10 away from zero, so an empty bin reads -6000 dB instead of minus
    // infinity.
    for (int k = 0; k <= size / 2; ++k) db[k] = 20.0 * std::log10(std::abs(a[k]) + 1e-300);
    return db;
}

double gainAt(std::span<const double> ir, double cyclesPerSample)
{
    std::complex<double> sum(0.0);
    for (size_t n = 0; n < ir.size(); ++n)
        sum += ir[n] * std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n));
    return std::abs(sum);
}

} // namespace kxtest
