#pragma once
// Measuring the oversampling filters from their output: impulse responses rebuilt
// from decimated runs, and their magnitude response.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace kxtest {

// Magnitude response in dB of the impulse response `ir`, at bins k / size cycles
// per sample for k = 0 .. size / 2. `size` is a power of two, at least ir.size().
std::vector<double> magnitudeDb(std::span<const double> ir, int size);

// Magnitude (linear) at `cyclesPerSample`, summed directly.
double gainAt(std::span<const double> ir, double cyclesPerSample);

inline double toDb(double gain) { return 20.0 * std::log10(gain); }

// Impulse response at the inner rate of a filter that keeps one sample in
// `factor`: run r puts the impulse at inner sample r and yields the response at
// the inner samples k factor - r. `make()` returns a fresh filter with
// process(in, out, frames, phase).
template <class Make>
std::vector<double> decimatorImpulseResponse(int factor, int length, Make make)
{
    std::vector<double> ir(length, 0.0);
    std::vector<float> in(length), out(length / factor + 1);
    for (int r = 0; r < factor; ++r) {
        auto filter = make();
        std::fill(in.begin(), in.end(), 0.0f);
        in[r] = 1.0f;
        const int count = filter.process(in.data(), out.data(), length, 0);
        for (int k = 0; k < count; ++k) {
            const int n = k * factor - r;
            if (n >= 0 && n < length) ir[n] = out[k];
        }
    }
    return ir;
}

} // namespace kxtest
