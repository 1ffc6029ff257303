#pragma once
// Precomputed tables shared by every instance of a module, through the engine's shared
// lookups: built once per process (and per sample rate where they depend on it) by the
// first module that asks, read by all.
//
// Build thread or the audio thread during a rebuild (Open); a caller that finds a table
// being filled elsewhere waits until it is published.
#include <string>

#include "engine/SharedLookupTables.h"
#include "engine/ug_base.h"

namespace kx::modules {

// The float table (name, sampleRate) of `size` entries, process-wide, filled by `fill(ULookup&)`
// exactly once; its entries, or null when it cannot be had. Use -1 as the rate of tables
// that do not depend on it.
template <class Fill>
const float* sharedFloatTable(engine::ug_base& module, const std::wstring& name, int sampleRate, int size, Fill&& fill)
{
    engine::ULookup* table = nullptr;
    module.CreateSharedLookup2(name, table, sampleRate, static_cast<size_t>(size), true, engine::SLS_PROCESS_WIDE);
    if (!table || table->GetSize() < size)
        return nullptr;
    table->fillOnce([&](engine::LookupTable& t) { fill(static_cast<engine::ULookup&>(t)); });
    return table->GetData();
}

template <class Fill>
const int32_t* sharedIntTable(engine::ug_base& module, const std::wstring& name, int sampleRate, int size, Fill&& fill)
{
    engine::ULookup_Integer* table = nullptr;
    module.CreateSharedLookup2(name, table, sampleRate, static_cast<size_t>(size), true, engine::SLS_PROCESS_WIDE);
    if (!table || table->GetSize() < size)
        return nullptr;
    table->fillOnce([&](engine::LookupTable& t) { fill(static_cast<engine::ULookup_Integer&>(t)); });
    return table->GetData();
}

// Linear interpolation in a table at x (in entries); x must lie in [0, last index).
inline float interpolate(const float* table, float x) noexcept
{
    const int n = static_cast<int>(x);
    return table[n] + (table[n + 1] - table[n]) * (x - static_cast<float>(n));
}

} // namespace kx::modules
