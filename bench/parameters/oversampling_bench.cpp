// Cost of the oversampling filters per outer block of 64 samples at x4, one plug.
#include "parameters/oversampling/CascadeFilter2.h"
#include "parameters/oversampling/SincFilter.h"
#include "parameters/oversampling/UpsamplingInterpolator3.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

using namespace kx::parameters;

namespace {

constexpr int kBlock = 64;
constexpr int kFactor = 4;

std::vector<float> testSignal(int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = std::sin(0.05f * i);
    return v;
}

void BM_Upsample(benchmark::State& state)
{
    // One set of kUpsamplingTaps coefficients for each of the four output phases.
    std::vector<float> table(kFactor * kx::parameters::kUpsamplingTaps);
    kx::parameters::fillUpsamplingTable(kx::parameters::OversamplingKernel::Sinc, kFactor, table);
    kx::parameters::UpsamplingInterpolator3<16> up;
    up.init(table, kFactor, kBlock);
    const auto in = testSignal(kBlock);
    std::vector<float> out(kBlock * kFactor);
    for (auto _ : state) {
        // The 256 output samples are made in four spans of 64, each advancing the input by 64 / 4
        // = 16 samples: span 2 reads from sample 32 and writes from 128.
        for (int span = 0; span < kFactor; ++span)
            up.process(in.data() + span * kBlock / kFactor, out.data() + span * kBlock, kBlock, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Upsample);

void BM_DecimateIir(benchmark::State& state)
{
    // The design is made once, outside the timed loop; this benchmark uses its iir part, the FIR
    // one below its fir part.
    const auto d = kx::parameters::designDecimator(static_cast<int>(state.range(0)), kFactor);
    kx::parameters::CascadeFilter2 f;
    f.init(d.iir, kFactor);
    const auto in = testSignal(kBlock * kFactor);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        // Takes all 256 inner samples in one call and leaves 64 outer ones.
        f.process(in.data(), out.data(), kBlock * kFactor, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DecimateIir)->Arg(3)->Arg(7)->Arg(9);

void BM_DecimateFir(benchmark::State& state)
{
    const auto d = kx::parameters::designDecimator(static_cast<int>(state.range(0)), kFactor);
    // The tap count comes from the design, so the design has to exist before the kernel can be
    // sized and filled.
    std::vector<float> kernel(d.fir.taps);
    kx::parameters::fillDecimationKernel(kx::parameters::OversamplingKernel::Sinc, d.fir, kernel);
    kx::parameters::SincFilter f;
    f.init(kernel, d.fir, kFactor, kBlock);
    const auto in = testSignal(kBlock * kFactor);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        // The reverse of the upsampling spans: each reads 64 inner samples and yields 16 outer
        // ones, so span 3 reads from 192 and writes from 48.
        for (int span = 0; span < kFactor; ++span) f.process(in.data() + span * kBlock, out.data() + span * kBlock / kFactor, kBlock, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DecimateFir)->Arg(11)->Arg(14)->Arg(40);

} // namespace
