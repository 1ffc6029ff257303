#pragma once
// Coefficient tables of the oversampler's IIR decimation filters: elliptic
// low-passes of order 3, 5, 7 and 9 with 1 dB passband ripple and the passband
// edge at 0.92 of the outer Nyquist frequency, designed for the factors 2, 4, 8,
// 16 and 32 (bands 0 to 4). Stopband attenuation: 11.0, 29.6, 48.6 and 67.5 dB.
//
// A band's row holds (order + 1) / 2 sections: the first carries the gain
// (numerator b0, b1, b0), the middle ones have their zeros on the unit circle
// (1, b1, 1), the last is first order {1, a1, 0, 1, 1, 0}. Order 7 is the shipped
// default; tools/oversampling/design_elliptic_tables.py designs the others.
#include <span>

namespace kx::parameters {

struct EllipticSection {
    double a0, a1, a2, b0, b1, b2; // a0 is 1 and not used
};

constexpr int kEllipticBands = 5;

// Sections per band of an order's table; 0 for an order without a table.
int ellipticSectionsPerBand(int order) noexcept;
// The whole table, bands 0 to 4 in order; empty for an order without a table.
std::span<const EllipticSection> ellipticTable(int order) noexcept;

} // namespace kx::parameters
