#!/usr/bin/python3
"""Designs the elliptic decimation tables of parameters/oversampling/EllipticTables.cpp.

Development tool only (needs python3-scipy); the build never runs it.

Every table is an odd-order elliptic low-pass with 1 dB passband ripple and its
passband edge at 0.92 of the outer Nyquist frequency, for the factors 2, 4, 8, 16
and 32 (bands 0 to 4). One stopband edge, 0.97557811 of the outer Nyquist
frequency at factor 2, fixes each order's attenuation (10.985, 29.571, 48.555 and
67.545 dB for orders 3, 5, 7 and 9); the higher bands keep that attenuation.
This reproduces the shipped order-7 table to six digits (one value differs
in its last digit).

Section layout: complex pole pairs from the one nearest the unit circle inwards,
each paired with the remaining zero pair farthest from the passband; the first
section carries the gain that makes the DC gain 1; the real pole comes last as
the first-order section {1, a1, 0, 1, 1, 0}.

Usage: design_elliptic_tables.py [--edges]
"""
import sys

import numpy as np
from scipy import signal, special

PASS_EDGE = 0.46            # of the inner Nyquist frequency at factor 2
STOP_EDGE = 0.4877890566    # likewise
RIPPLE_DB = 1.0
FACTORS = [2, 4, 8, 16, 32]


def attenuation_db(order):
    """Stopband attenuation of the band-0 design, from the elliptic degree equation."""
    k = np.tan(np.pi * PASS_EDGE / 2) / np.tan(np.pi * STOP_EDGE / 2)
    q = np.exp(-np.pi * special.ellipk(1 - k * k) / special.ellipk(k * k))
    q1 = q ** order
    prod = 1.0
    for m in range(1, 30):
        prod *= ((1 + q1 ** (2 * m)) / (1 + q1 ** (2 * m - 1))) ** 4
    k1 = 4 * np.sqrt(q1) * prod
    eps2 = 10 ** (RIPPLE_DB / 10) - 1
    return 10 * np.log10(eps2 / k1 ** 2 + 1)


def sections(order, factor):
    z, p, _ = signal.ellip(order, RIPPLE_DB, attenuation_db(order), 0.92 / factor, output='zpk')
    poles = sorted([x for x in p if x.imag > 0], key=lambda x: -abs(x))
    zeros = sorted([x for x in z if x.imag > 0], key=lambda x: -np.angle(x))
    rows = [[1.0, -2 * pp.real, abs(pp) ** 2, 1.0, -2 * zz.real, 1.0] for pp, zz in zip(poles, zeros)]
    real_pole = p[np.abs(p.imag) == 0].real[0]
    rows.append([1.0, -real_pole, 0.0, 1.0, 1.0, 0.0])
    dc = 1.0
    for r in rows:
        dc *= (r[3] + r[4] + r[5]) / (r[0] + r[1] + r[2])
    for i in (3, 4, 5):
        rows[0][i] /= dc
    return rows


def stop_edges():
    """Per band, where the stopband starts, as a fraction of the outer Nyquist frequency."""
    k = np.tan(np.pi * PASS_EDGE / 2) / np.tan(np.pi * STOP_EDGE / 2)
    return [2 / np.pi * np.arctan(np.tan(np.pi * 0.46 / f) / k) * f for f in FACTORS]


def main():
    if '--edges' in sys.argv:
        for order in (3, 5, 7, 9):
            print('order %d: %.4f dB' % (order, attenuation_db(order)))
        print('stopband edges:', ', '.join('%.5f' % e for e in stop_edges()))
        return
    for order in (3, 5, 9):
        print('// order %d, %.3f dB' % (order, attenuation_db(order)))
        for band, factor in enumerate(FACTORS):
            for r in sections(order, factor):
                print('    {' + ', '.join(('%.9g' % v) if v not in (0.0, 1.0) else ('%.1f' % v) for v in r) + '},')
        print()


if __name__ == '__main__':
    main()
