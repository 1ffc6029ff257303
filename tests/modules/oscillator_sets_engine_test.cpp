// The oscillator in the real engine makes the band-limited wave sets it plays and no others
// when its waveform and smoothing are fixed in the patch (values the default setter gives it
// at the start, after it has opened), and plays the waveform the patch names.
#include <gtest/gtest.h>

#include <string>

#include "engine/SharedLookupTables.h"
#include "support/EnginePatches.h"
#include "support/e2e_engine.h"

using namespace kx::engine;

namespace {

// The oscillator (module 53) on the host's output, its waveform (pin 2) and smoothing (pin 8)
// as patch defaults; its pitch at its own default, 5 V (440 Hz).
std::string oscillatorPatch(int waveform, bool smooth)
{
    return kxtest::ioPatch("",
                           R"(<Module Type="Oscillator" Id="53"><Plugs><Plug Idx="2" Default=")" + std::to_string(waveform) +
                               R"("/><Plug Idx="8" Default=")" + (smooth ? "1" : "0") + R"("/></Plugs></Module>)",
                           R"(<Line From="53" FromPin="3" To="10" ToPin="1"/>)");
}

// Whether the set of that kind and smoothing exists at the rate (without keeping it).
bool setExists(int kind, bool smooth, int rate)
{
    int probe = 0;
    SharedLookupTables& tables = SharedLookupTables::instance();
    const std::wstring name = L"KxOsc2WaveSet" + std::to_wstring(kind) + L"G" + (smooth ? L"1" : L"0");
    const bool found = tables.request(name, rate, 1, true, false, nullptr, &probe) != nullptr;
    tables.release(&probe);
    return found;
}

} // namespace

TEST(OscillatorSetsEngine, OnlyTheSetOfTheWaveformThePatchFixesIsMade)
{
    enum { kSine, kSaw, kRamp, kTriangle, kPulse, kWhite };
    constexpr int kSawKind = 2, kTriangleKind = 5;
    struct Case {
        int waveform;
        bool smooth;
        bool sawSmooth, sawPlain, triangle;
    };
    // Rates no other test uses: the sets of a rate live as long as an engine at that rate.
    int rate = 40009;
    for (const Case& c : {Case{kTriangle, true, false, false, true}, Case{kSaw, false, false, true, false},
                          Case{kRamp, true, true, false, false}, Case{kPulse, false, false, true, false},
                          Case{kSine, false, false, false, false}, Case{kWhite, true, false, false, false}}) {
        SCOPED_TRACE("waveform " + std::to_string(c.waveform) + (c.smooth ? ", smooth" : ""));
        rate += 2;
        e2e::Processor p(oscillatorPatch(c.waveform, c.smooth));
        p.initialize(rate, 64);
        const std::vector<float> out = p.render(4096, 64);
        EXPECT_EQ(setExists(kSawKind, true, rate), c.sawSmooth);
        EXPECT_EQ(setExists(kSawKind, false, rate), c.sawPlain);
        EXPECT_EQ(setExists(kTriangleKind, false, rate), c.triangle);
        // A set it lacked would leave it silent.
        EXPECT_GT(e2e::peak(out, 1024, out.size()), 0.2f);
    }
}
