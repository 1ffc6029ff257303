// The filters as the oversampler runs them: up, then down, in spans of any
// length and phase, on the audio thread.
#include "parameters/oversampling/CascadeFilter2.h"
#include "parameters/oversampling/SincFilter.h"
#include "parameters/oversampling/UpsamplingInterpolator3.h"

#include "common/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <type_traits>
#include <xmmintrin.h>

using namespace kx::parameters;

namespace {

using kx::parameters::OversamplingKernel;
// Used both as the chain's largest inner span and as the span limit given to init. The span test
// goes past it on purpose, with pieces of up to 192 samples.
constexpr int kSpan = 64;

// Up with the sinc interpolator, down with the filter the setting selects.
class UpDownChain {
public:
    // The factor used everywhere is design_.factor, which designDecimator may have clamped, not
    // the argument. The initialisers need design_, L_ and table_ declared in that order, because
    // members are initialised in declaration order and each reads the one before.
    UpDownChain(int setting, int factor, OversamplingKernel kind = OversamplingKernel::Sinc)
        : design_(kx::parameters::designDecimator(setting, factor)), L_(design_.factor), table_(L_ * kx::parameters::kUpsamplingTaps)
    {
        EXPECT_TRUE(kx::parameters::fillUpsamplingTable(kind, L_, table_));
        up_.init(table_, L_, kSpan);
        // One decimator is initialised, and process() branches on the same flag, so the other one
        // stays unused for the life of the chain.
        if (design_.isFir) {
            kernel_.resize(design_.fir.taps);
            EXPECT_TRUE(kx::parameters::fillDecimationKernel(kind, design_.fir, kernel_));
            EXPECT_TRUE(fir_.init(kernel_, design_.fir, L_, kSpan));
        } else {
            iir_.init(design_.iir, L_);
        }
        // Sized here once, so that process() has no buffer to grow on the audio thread.
        inner_.resize(kSpan);
    }

    // Audio thread. Runs `frames` outer samples in inner spans of at most kSpan, as the oversampler does.
    void process(const float* in, float* out, int frames) noexcept
    {
        // From here on the count is in inner samples: 250 frames at x4 make 1000, run as fifteen
        // spans of 64 and one of 40.
        int n = frames * L_;
        while (n > 0) {
            const int g = std::min(n, kSpan);
            in += up_.process(in, inner_.data(), g, phase_);
            // Both stages get the same phase_, so it may advance only after the decimator has run.
            // The interpolator returns the outer samples it read and the decimator those it wrote,
            // and the pointers move by these amounts because a span need not hold a whole number
            // of outer samples.
            out += design_.isFir ? fir_.process(inner_.data(), out, g, phase_) : iir_.process(inner_.data(), out, g, phase_);
            // At x3, spans of 64 start at phases 0, 1, 2 and then 0 again. A call covers whole
            // frames, so phase_ is back at 0 when it returns.
            phase_ = (phase_ + g) % L_;
            n -= g;
        }
    }

    // Filter history carries over between calls, so a fresh response needs a new chain. The output
    // is as long as the input because each L_ inner samples yield one outer sample.
    std::vector<float> run(const std::vector<float>& in)
    {
        std::vector<float> out(in.size());
        process(in.data(), out.data(), static_cast<int>(in.size()));
        return out;
    }

    // Latency in outer samples as the two stages report it.
    int reportedLatency() const { return (kx::parameters::kUpsamplingDelayOuter * L_ + design_.latencySamples) / L_; }

private:
    kx::parameters::DecimatorDesign design_;
    int L_;
    std::vector<float> table_, kernel_, inner_;
    kx::parameters::UpsamplingInterpolator3<16> up_;
    kx::parameters::SincFilter fir_;
    kx::parameters::CascadeFilter2 iir_;
    // Inner position within the current outer sample, from 0 to L_ - 1.
    int phase_ = 0;
};

// Sends a single impulse through both stages and looks for its peak, which must land exactly the
// reported latency later.
TEST(OversamplingChain, FirPassThroughDelaysByTheReportedLatency)
{
    // Latencies are in outer samples and include the interpolator's 13. Setting 11 at x4 has a
    // decimator latency of 36 inner samples, which is 9 outer ones, so 13 + 9 = 22.
    const struct {
        int setting, factor, latencyOuter;
    } cases[] = {{11, 2, 22}, {11, 4, 22}, {16, 2, 270}, {20, 3, 17}, {21, 4, 19}, {14, 3, 78}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "s " << c.setting << " x" << c.factor);
        UpDownChain chain(c.setting, c.factor);
        EXPECT_EQ(chain.reportedLatency(), c.latencyOuter);
        // Leaves room for a full latency on both sides of the peak. With latency 22 the length is
        // 124, the peak sits at 62, and the symmetry check reads from 40 to 84.
        const int at = 40, length = at + 2 * c.latencyOuter + 40;
        std::vector<float> in(length, 0.0f);
        in[at] = 1.0f;
        const auto out = chain.run(in);
        const int peak = static_cast<int>(std::max_element(out.begin(), out.end()) - out.begin());
        // Fatal, because the loop below indexes around peak and could leave the buffer if the peak
        // were elsewhere.
        ASSERT_EQ(peak, at + c.latencyOuter);
        // Linear phase: the response is symmetric about the peak, so the delay is exactly whole.
        for (int d = 1; d <= c.latencyOuter; ++d) EXPECT_NEAR(out[peak + d], out[peak - d], 1e-6) << d;
        // The low-pass filters remove the top of the impulse's spectrum, so the peak falls
        // somewhat short of 1.
        EXPECT_GT(out[peak], 0.8f);
        EXPECT_LE(out[peak], 1.0f);
    }
}

// Delay of a low sine through the chain, in outer samples, from its fitted phase.
double measuredSineDelay(UpDownChain& chain, double cyclesPerSample)
{
    // The first 1000 samples are left out of the fit so that the start-up transient does not bias
    // it. At 0.01 cycles per sample the remaining 3000 hold 30 whole periods.
    const int length = 4000, settle = 1000;
    std::vector<float> in(length);
    const double w = 2.0 * std::numbers::pi * cyclesPerSample;
    for (int k = 0; k < length; ++k) in[k] = static_cast<float>(std::sin(w * k));
    const auto out = chain.run(in);
    // Sums for a least-squares fit of the output to a sin + b cos. Keeping the cross term sc makes
    // the fit right even when the window is not a whole number of periods.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int k = settle; k < length; ++k) {
        const double s = std::sin(w * k), c = std::cos(w * k);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += out[k] * s;
        yc += out[k] * c;
    }
    const double det = ss * cc - sc * sc;
    // Cramer's rule on the two normal equations. A pure delay D gives a = cos(w D) and b = -sin(w
    // D), hence the minus sign in the result. The arctangent spans one turn, so delays must stay
    // under half a period, 50 samples at 0.01 cycles per sample.
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    EXPECT_NEAR(std::hypot(a, b), 1.0, 0.012); // within 0.1 dB
    // out = sin(w (k - delay)) = a sin(w k) + b cos(w k)
    return -std::atan2(b, a) / w;
}

TEST(OversamplingChain, IirPassThroughDelayIsTheReportedLatencyPlusTheFiltersGroupDelay)
{
    // The IIR reports L inner samples; its group delay near DC is 1.2 to 1.5 outer samples.
    for (int L : {2, 4, 8}) {
        SCOPED_TRACE(::testing::Message() << "x" << L);
        UpDownChain chain(kx::parameters::kDefaultOversamplingFilter, L);
        // L inner samples are one outer sample whatever L is, which added to the interpolator's 13
        // gives 14 for all three factors.
        EXPECT_EQ(chain.reportedLatency(), 14);
        const double delay = measuredSineDelay(chain, 0.01);
        // With 13 from the interpolator and 1.2 to 1.5 from the filter, the measured delay should
        // fall near 14.2 to 14.5, so the report is low by less than one outer sample.
        EXPECT_GE(delay, 14.0);
        EXPECT_LT(delay, 15.0);
    }
    // The FIR's measured delay is its reported latency exactly.
    UpDownChain fir(11, 4);
    EXPECT_NEAR(measuredSineDelay(fir, 0.01), fir.reportedLatency(), 1e-3);
}

// Runs `frames` through process() in random spans at the running phase; returns everything written.
template <class Filter>
std::vector<float> runInRandomSpans(Filter& f, const std::vector<float>& in, int factor, int outPerIn, unsigned seed)
{
    std::mt19937 rng(seed);
    // Up to 192 samples, three times the limit the pieces were initialised with, so process() must
    // also cope with overlong spans.
    std::uniform_int_distribution<int> spanLength(1, 3 * kSpan);
    // Large enough for either direction. A decimator fills only a part of it, and the resize at
    // the end cuts it to what was written.
    std::vector<float> out(in.size() * outPerIn + kSpan);
    size_t inPos = 0, outPos = 0;
    int phase = 0;
    int remaining = static_cast<int>(in.size()) * outPerIn; // inner samples for the interpolator, else input
    while (remaining > 0) {
        const int n = std::min(spanLength(rng), remaining);
        // The span length n counts inner samples in both branches, which are output for the
        // interpolator and input for a decimator. The return value counts the outer side, so the
        // two positions swap roles.
        if constexpr (std::is_same_v<Filter, kx::parameters::UpsamplingInterpolator3<16>>) {
            inPos += f.process(in.data() + inPos, out.data() + outPos, n, phase);
            outPos += n;
        } else {
            outPos += f.process(in.data() + inPos, out.data() + outPos, n, phase);
            inPos += n;
        }
        // Must follow the call, which needs the phase of the span's first sample. At x4, a span of
        // 7 from phase 2 leaves phase 1.
        phase = (phase + n) % factor;
        remaining -= n;
    }
    out.resize(outPos);
    return out;
}

// Compares one call over the whole signal with the same signal in random pieces. Equality is
// exact, so each output must come from the same arithmetic in the same order wherever a span
// begins.
TEST(OversamplingChain, SpanBoundariesDoNotChangeTheOutput)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // 3000 divides by both 3 and 4, so the decimators end on a whole output: 1000 and 750 samples.
    std::vector<float> signal(3000);
    for (float& v : signal) v = noise(rng);
    for (int L : {3, 4}) {
        SCOPED_TRACE(::testing::Message() << "x" << L);
        const int whole = static_cast<int>(signal.size());
        {
            std::vector<float> table(L * kx::parameters::kUpsamplingTaps);
            kx::parameters::fillUpsamplingTable(OversamplingKernel::Sinc, L, table);
            kx::parameters::UpsamplingInterpolator3<16> once, pieces;
            // The reference is initialised for the full length, so its single call stays within
            // its span limit while the pieces go beyond theirs.
            once.init(table, L, whole * L);
            pieces.init(table, L, kSpan);
            std::vector<float> reference(signal.size() * L);
            once.process(signal.data(), reference.data(), whole * L, 0);
            EXPECT_EQ(runInRandomSpans(pieces, signal, L, L, 7), reference) << "interpolator";
        }
        {
            const auto d = kx::parameters::designDecimator(13, L);
            std::vector<float> kernel(d.fir.taps);
            kx::parameters::fillDecimationKernel(OversamplingKernel::Sinc, d.fir, kernel);
            kx::parameters::SincFilter once, pieces;
            once.init(kernel, d.fir, L, whole);
            pieces.init(kernel, d.fir, L, kSpan);
            std::vector<float> reference(whole / L);
            // The count is checked as well, since callers advance their output pointer by it.
            EXPECT_EQ(once.process(signal.data(), reference.data(), whole, 0), whole / L);
            EXPECT_EQ(runInRandomSpans(pieces, signal, L, 1, 8), reference) << "fir";
        }
        {
            const auto d = kx::parameters::designDecimator(9, L);
            kx::parameters::CascadeFilter2 once, pieces;
            // Unlike the other two, the IIR takes no span limit; its state passes from one call to
            // the next.
            once.init(d.iir, L);
            pieces.init(d.iir, L);
            std::vector<float> reference(whole / L);
            EXPECT_EQ(once.process(signal.data(), reference.data(), whole, 0), whole / L);
            EXPECT_EQ(runInRandomSpans(pieces, signal, L, 1, 9), reference) << "iir";
        }
    }
}

TEST(OversamplingChain, OverlongSettingsRunTheWholeTableAndNoFurther)
{
    // Settings 8 and 10 ask for more sections than the order-5 rows hold; at x32 the last row ends the table.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in(4096);
    for (float& v : in) v = noise(rng);
    for (int L : {2, 32}) {
        kx::parameters::CascadeFilter2 full;
        // Setting 5 uses exactly the three sections of an order-5 row, so it serves as the
        // reference for the clamped settings.
        full.init(kx::parameters::designDecimator(5, L).iir, L);
        std::vector<float> reference(in.size() / L);
        full.process(in.data(), reference.data(), static_cast<int>(in.size()), 0);
        for (int setting : {8, 10}) {
            SCOPED_TRACE(::testing::Message() << "s " << setting << " x" << L);
            kx::parameters::CascadeFilter2 f;
            f.init(kx::parameters::designDecimator(setting, L).iir, L);
            EXPECT_EQ(f.sections(), 3);
            std::vector<float> out(in.size() / L);
            f.process(in.data(), out.data(), static_cast<int>(in.size()), 0);
            EXPECT_EQ(out, reference);
        }
    }
}

// Setting 0 asks for no sections, and the two hand-written designs must end up with none as well.
// The filter then only decimates.
TEST(OversamplingChain, NoSectionOrAForgedDesignKeepsEveryLthSample)
{
    std::vector<float> in(64);
    // A ramp makes each output name the input it came from: at x4 and phase 0, out[1] must be 4
    // and out[15] must be 60.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
    for (const kx::parameters::IirDecimatorDesign& d : {kx::parameters::designDecimator(0, 4).iir, kx::parameters::IirDecimatorDesign{9, 7, 9}, kx::parameters::IirDecimatorDesign{4, 0, 2}}) {
        kx::parameters::CascadeFilter2 f;
        f.init(d, 4);
        EXPECT_EQ(f.sections(), 0);
        std::vector<float> out(16);
        ASSERT_EQ(f.process(in.data(), out.data(), 64, 0), 16);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], in[k * 4]);
    }
}

TEST(OversamplingChain, UnusableSetUpGivesSilenceNotACrash)
{
    // Input, kernel and table are all non-zero, so zeros at the output can only come from the
    // refused set-up.
    const std::vector<float> in(32, 1.0f);
    const auto good = kx::parameters::designDecimator(11, 2);
    std::vector<float> kernel(good.fir.taps, 0.1f), table(2 * kx::parameters::kUpsamplingTaps, 0.1f);
    kx::parameters::FirDecimatorDesign oddTaps = good.fir, longLead = good.fir;
    oddTaps.taps = 30;
    // With 32 taps at x2 the limit is 34, and this lead of 35 is the first value past it.
    longLead.historyLead = good.fir.taps + 3;
    const struct {
        const char* name;
        std::span<const float> kernel;
        kx::parameters::FirDecimatorDesign design;
    } firs[] = {
        {"taps not a multiple of 4", kernel, oddTaps},
        {"kernel shorter than its taps", std::span<const float>(kernel).first(good.fir.taps - 1), good.fir},
        {"lead beyond N + L", kernel, longLead},
        {"empty design", kernel, kx::parameters::FirDecimatorDesign{}},
    };
    for (const auto& c : firs) {
        SCOPED_TRACE(c.name);
        kx::parameters::SincFilter fir;
        EXPECT_FALSE(fir.init(c.kernel, c.design, 2, kSpan));
        // Filled with -1 so that a zero proves process() wrote it.
        std::vector<float> out(32, -1.0f);
        // A refused init still decimates by 2 and returns 16, which keeps the caller's read and
        // write positions in step.
        EXPECT_EQ(fir.process(in.data(), out.data(), 32, 1), 16);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], 0.0f);
    }
    const struct {
        const char* name;
        std::span<const float> table;
        bool initialise;
        // Outer samples consumed for 32 inner ones. Without init the factor is 1 and all 32 are
        // read; a refused init at factor 2 still reads 16.
        int outerRead;
    } ups[] = {
        {"never set up: factor 1", table, false, 32},
        {"table shorter than factor rows", std::span<const float>(table).first(2 * kx::parameters::kUpsamplingTaps - 1), true, 16},
    };
    for (const auto& c : ups) {
        SCOPED_TRACE(c.name);
        kx::parameters::UpsamplingInterpolator3<16> up;
        if (c.initialise) {
            EXPECT_FALSE(up.init(c.table, 2, kSpan));
        }
        std::vector<float> out(32, -1.0f);
        EXPECT_EQ(up.process(in.data(), out.data(), 32, 0), c.outerRead);
        for (float v : out) EXPECT_EQ(v, 0.0f);
    }
}

// Clears flush-to-zero and denormals-are-zero for its lifetime, restoring them after.
class DenormalsOn {
public:
    // The control register belongs to the calling thread, so the filter must run on the same
    // thread while this object lives. 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero.
    DenormalsOn() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~(0x8000u | 0x0040u)); }
    ~DenormalsOn() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

TEST(OversamplingChain, IirDecaysToZeroWithoutSubnormals)
{
    // If the processor flushed subnormals itself, the test would pass whether or not the filter
    // deals with them.
    DenormalsOn denormals;
    // Fast poles (order 3 at x2) and slow ones (order 9 at x32).
    for (auto [setting, L] : {std::pair{3, 2}, std::pair{9, 32}, std::pair{7, 4}}) {
        SCOPED_TRACE(::testing::Message() << "s " << setting << " x" << L);
        kx::parameters::CascadeFilter2 f;
        f.init(kx::parameters::designDecimator(setting, L).iir, L);
        // Long enough for the slow poles to die out: at x32 it still yields 12500 outputs.
        std::vector<float> in(400000, 0.0f), out(in.size() / L);
        in[0] = 1.0f;
        const int count = f.process(in.data(), out.data(), static_cast<int>(in.size()), 0);
        int subnormals = 0;
        for (int k = 0; k < count; ++k) subnormals += std::fpclassify(out[k]) == FP_SUBNORMAL;
        EXPECT_EQ(subnormals, 0);
        // A tail that stalled at a tiny normal value would pass the subnormal count but fail here.
        EXPECT_EQ(out[count - 1], 0.0f);
    }
}

// A recursive filter feeds its output back, so one bad value left in its state would spoil all
// later output.
TEST(OversamplingChain, IirRecoversFromANaNOrAnInfinity)
{
    // A NaN is dropped within the span that brings it; an infinity at the end of it (the
    // engine runs spans of a block).
    const struct {
        float bad;
        // The NaN row runs all 4000 samples in one call, so recovery has to happen inside it. The
        // infinity rows use 128, leaving later calls to show the recovery.
        int span;
    } rows[] = {
        {std::numeric_limits<float>::quiet_NaN(), 4000},
        {std::numeric_limits<float>::infinity(), 128},
        {-std::numeric_limits<float>::infinity(), 128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bad);
        kx::parameters::CascadeFilter2 f;
        f.init(kx::parameters::designDecimator(7, 2).iir, 2);
        std::vector<float> in(4000, 0.5f), out(2000);
        in[10] = row.bad;
        // Passing phase 0 each time is valid because the spans are even and the factor is 2. The
        // last span of 128 is cut to 32.
        for (int at = 0, written = 0; at < 4000; at += row.span)
            written += f.process(in.data() + at, out.data() + written, std::min(row.span, 4000 - at), 0);
        // The first half is left for settling. After that a constant 0.5 must come through at unit
        // gain.
        for (int k = 1000; k < 2000; ++k) ASSERT_NEAR(out[k], 0.5f, 1e-3f) << k;
    }
}

TEST(OversamplingChain, ProcessingDoesNotAllocate)
{
    std::vector<float> in(1000), out(1000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.1f * i);
    {
        // The counter works.
        const auto before = alloc_counter::count();
        // Shows that an allocation inside the scope raises the count. Otherwise a dead counter
        // would let the checks below pass.
        alloc_counter::AudioThreadScope audio;
        alloc_counter::allocateOnce();
        ASSERT_GT(alloc_counter::count(), before);
    }
    // One IIR setting and two FIR settings, whose tap counts follow different rules. The kernel
    // kind matters for the IIR too, since it also shapes the interpolator's table.
    for (int setting : {7, 11, 20}) {
        for (auto kind : {OversamplingKernel::Sinc, OversamplingKernel::Gaussian}) {
            // Built before the count is read, because the constructor allocates its tables and
            // buffers.
            UpDownChain chain(setting, 4, kind);
            const auto before = alloc_counter::count();
            {
                alloc_counter::AudioThreadScope audio;
                chain.process(in.data(), out.data(), 250);
            }
            EXPECT_EQ(alloc_counter::count(), before) << "setting " << setting;
        }
    }
}

} // namespace
