// "dsp.kx.xml" through the real runtime, as a bundle's patch reaches the plug-in: the
// processor builds its engine from the text (every registered module, the test instrument's
// modules included), renders blocks with host notes, rebuilds as a host restart or a
// changed host control asks (carrying the preset state across), and renders again. A patch
// that cannot be built leaves a processor that outputs silence. Outputs are not checked for
// being numbers: patch text may hold "inf" and "nan" (and numbers beyond a float, read as
// infinity), which parameters keep and simple modules pass on.
// One processor serves every input (making one costs far more than a build): each input is
// built on activation, so the state carried in is the previous patch's, which a rebuild
// must cope with as it copes with any state.
//
// Input: the patch text, optionally followed by a zero byte, a byte whose bit 0 picks the
// rebuild (the host's restart or one asked from inside), and note bytes: each pair is a key
// (bit 7: note-off) and an offset into the block (the channel above it), one note a pair.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/e2e_engine.h"
#include "support/fuzz_input.h"

namespace {

constexpr int kBlock = 64;

void render(e2e::Processor& p, kxfuzz::FuzzInput& notes, int blocks)
{
    float left[kBlock], right[kBlock];
    float* outs[] = {left, right};
    for (int b = 0; b < blocks; ++b) {
        std::vector<e2e::Processor::MidiEvent> midi;
        for (int n = 0; n < 4 && !notes.empty(); ++n) {
            const uint8_t key = notes.byte();
            const uint8_t at = notes.byte();
            const int offset = at % kBlock;
            const int channel = at / kBlock; // channels 0-3: MPE member channels too
            midi.push_back(key & 0x80 ? e2e::noteOff(offset, key & 0x7F, channel) : e2e::noteOn(offset, key, 100, channel));
        }
        std::sort(midi.begin(), midi.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        p.process(kBlock, nullptr, outs, 0, 2, midi);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
    std::string patch(reinterpret_cast<const char*>(data), textSize);
    kxfuzz::FuzzInput notes(zero ? zero + 1 : data, zero ? size - textSize - 1 : 0);

    static e2e::Processor& p = *new e2e::Processor("");
    p.patch = std::move(patch);
    p.initialize(44100, kBlock);
    const bool hostRestart = notes.byte() & 1;
    render(p, notes, 3);
    if (hostRestart) {
        // The host's own restart: deactivated, set up with another rate and block size, activated.
        p.initialize(48000, kBlock / 2);
    } else {
        // A restart asked from inside (a host control that shapes the engine changed).
        p.runtime.DoAsyncRestart();
    }
    render(p, notes, 3);
    return 0;
}
