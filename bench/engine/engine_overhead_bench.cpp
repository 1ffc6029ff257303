// Engine overhead per host block: the block-grid loop over N modules of which all but a few
// are suspended (asleep), for host block sizes from 32 to 4096, odd ones included.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/KxAudioMaster.h"
#include "engine/ug_base.h"

using namespace kx::engine;

namespace {

class IdleModule : public ug_base {
public:
    IdleModule() { SetSubProcess(&IdleModule::run); }
    ug_base* Create() override { return new IdleModule; }
    void run(int, int frames) noexcept { benchmark::DoNotOptimize(frames); }
};

void BM_EngineOverhead(benchmark::State& state)
{
    const int hostBlock = static_cast<int>(state.range(0));
    const int modules = static_cast<int>(state.range(1));
    KxAudioMaster master(48000.0f, nullptr, 0);
    master.setBlockSize(KxAudioMaster::CalcBlockSize(hostBlock));
    master.Open();
    std::vector<std::unique_ptr<IdleModule>> owned;
    for (int i = 0; i < modules; ++i) {
        owned.push_back(std::make_unique<IdleModule>());
        owned.back()->audioMaster = &master;
        master.InsertBlockDev(owned.back().get());
        if (i % 16 != 0)  // mostly sleeping
            master.SuspendModule(owned.back().get());
    }
    for (auto _ : state)
        master.DoProcessVST(hostBlock);
    state.SetItemsProcessed(state.iterations() * hostBlock);
}

BENCHMARK(BM_EngineOverhead)->ArgsProduct({{32, 64, 100, 127, 441, 512, 997, 1024, 2048, 4096}, {16, 256}});

} // namespace
