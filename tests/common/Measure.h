#pragma once
// Measurements on rendered audio, independent of the code that made it: frequency from
// zero crossings, a windowed power spectrum and what it says about aliasing.
#include <cstddef>
#include <vector>

namespace kxtest {

// Frequency of a tone from its rising zero crossings over [from, to), each placed between
// its two samples by linear interpolation; 0 when fewer than two crossings.
double zeroCrossingHz(const std::vector<float>& samples, size_t from, size_t to, double sampleRate);

// Power spectrum (|X|^2, bins 0 .. n/2) of n samples from `from` under a 4-term
// Blackman-Harris window; n must be a power of two.
std::vector<double> powerSpectrum(const std::vector<float>& samples, size_t from, size_t n);

// The strongest bin that lies more than `guardBins` bins away from every harmonic of f0,
// between `lowHz` and `highHz`, relative to the strongest bin near the fundamental, in dB.
double worstNonHarmonicDb(const std::vector<double>& power, double sampleRate, double f0, double lowHz, double highHz,
                          int guardBins);

// Aliasing of a periodic tone: the power of the bins between `lowHz` and `highHz` that lie
// more than `guardBins` bins away from every harmonic of f0, relative to the power of those
// within `guardBins` of one, in dB.
double aliasingDb(const std::vector<double>& power, double sampleRate, double f0, double lowHz, double highHz,
                  int guardBins);

// Largest absolute sample over [from, to).
float peak(const std::vector<float>& samples, size_t from, size_t to);

// Cents between two frequencies.
double cents(double hz, double referenceHz);

} // namespace kxtest
