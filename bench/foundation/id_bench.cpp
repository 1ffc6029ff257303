/*
 * Times id_to_long on four short string literals, cycling through them by masking a running
 * counter.
 */
#include "foundation/IdToLong.h"

#include <benchmark/benchmark.h>

using namespace kx::foundation;

static void BM_IdToLong(benchmark::State& state)
{
    const char* ids[] = {"ppc", "ltnc", "sdk", "mbox"};
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(id_to_long(ids[i++ & 3]));
}
BENCHMARK(BM_IdToLong);
