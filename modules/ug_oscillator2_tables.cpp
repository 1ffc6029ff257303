// The oscillator's shared tables: band-limited wave sets, the silence table and the pitch
// tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/SharedLookupTables.h"
#include "modules/ug_oscillator2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx::modules {
using namespace engine;

namespace {

constexpr double kSqrt2 = 1.414213562373095;
constexpr double kTwoSemitonesDown = 0.8908987181403393;  // 2^(-1/6)
constexpr double kSemitoneDown = 0.9438743126816934;      // 2^(-1/12)
constexpr double kRadiansPerSample = 0.012271846644580364;  // 2 pi / 512
constexpr int kFirstSample = 3;

std::wstring tableName(int kind, int index, bool smooth)
{
    return L"KxOsc2Wave" + std::to_wstring(kind) + L"H" + std::to_wstring(index) + L"G" + (smooth ? L"1" : L"0");
}

void setBound(ULookup& table, int entry, uint32_t value)
{
    std::memcpy(table.GetData() + entry, &value, sizeof value);
}

struct Harmonic {
    int number;
    double amplitude;
};

std::vector<Harmonic> harmonicsOf(int kind)
{
    std::vector<Harmonic> h;
    switch (kind) {
    case ug_oscillator2::kSineKind:
    case ug_oscillator2::kCosineKind:
        h.push_back({1, 0.5});
        break;
    case ug_oscillator2::kSawKind:
        // A rising ramp from -0.5 to +0.5 over the cycle.
        for (int i = 0; i < 256; ++i)
            h.push_back({i + 1, -0.32 / (i + 1)});
        break;
    case ug_oscillator2::kTriangleKind:
        // Peak 0.405 x pi^2 / 8, about 0.5, a quarter cycle in.
        for (int k = 0; k < 128; ++k) {
            const int n = 2 * k + 1;
            h.push_back({n, 0.405 * (k % 2 ? -1.0 : 1.0) / (static_cast<double>(n) * n)});
        }
        break;
    default:
        break;
    }
    return h;
}

// The last harmonic of each table, fewest first: each table reaches about half an octave
// higher than the one before.
std::vector<int> tableStarts(const std::vector<Harmonic>& h)
{
    std::vector<int> starts;
    if (h.empty())
        return starts;
    const int last = static_cast<int>(h.size()) - 1;
    int s = 0;
    starts.push_back(s);
    while (s != last) {
        int next = last;
        for (int j = s + 1; j < last; ++j)
            if (h[static_cast<size_t>(j)].number >= h[static_cast<size_t>(s)].number * kSqrt2) {
                next = j;
                break;
            }
        starts.push_back(next);
        s = next;
    }
    return starts;
}

// What a set's tables hold, the same at every rate: for each table, fewest harmonics first,
// its upper bound and its samples.
struct SetContent {
    std::vector<double> upper;
    std::vector<std::vector<float>> samples;
};

constexpr int kSetSamples = ug_oscillator2::kTableSamples + 2;

// sin(product x 2 pi / 512) by product, each computed at most once. A harmonic's sample
// depends on the product of harmonic number and sample index alone, and the tables of a
// set, and the sets of every kind, share most products.
class SineCache {
public:
    // Only `known_` is cleared: a wave value is read only after it is written.
    explicit SineCache(int largestHarmonic)
        : known_(static_cast<size_t>(largestHarmonic) * (kSetSamples - 1) + 1, 0), wave_(new double[known_.size()])
    {
    }
    double at(int product)
    {
        const auto i = static_cast<size_t>(product);
        if (!known_[i]) {
            wave_[i] = std::sin(product * kRadiansPerSample);
            known_[i] = 1;
        }
        return wave_[i];
    }

private:
    std::vector<char> known_;
    std::unique_ptr<double[]> wave_;
};

SetContent computeSet(int kind, bool smooth, SineCache& sines)
{
    const std::vector<Harmonic> h = harmonicsOf(kind);
    const std::vector<int> starts = tableStarts(h);
    SetContent c;
    if (starts.empty())
        return c;
    constexpr int kSamples = kSetSamples;
    auto waveAt = [&](int product) {
        return kind == ug_oscillator2::kCosineKind ? std::cos(product * kRadiansPerSample) : sines.at(product);
    };
    std::vector<std::vector<double>> weights;
    for (const int s : starts) {
        c.upper.push_back(2147483648.0 / h[static_cast<size_t>(s)].number * kTwoSemitonesDown);
        std::vector<double> w(static_cast<size_t>(s) + 1);
        for (int i = 0; i <= s; ++i) {
            const Harmonic& harmonic = h[static_cast<size_t>(i)];
            double v = harmonic.amplitude;
            if (smooth)
                v *= 0.54f + 0.46f * std::cos(3.14159265f * static_cast<float>(harmonic.number - 1) / static_cast<float>(s + 1));
            w[static_cast<size_t>(i)] = v;
        }
        weights.push_back(std::move(w));
        c.samples.emplace_back(kSamples);
    }
    // Sample by sample: the harmonics' values of one sample serve every table.
    std::vector<double> row(h.size());
    for (int j = 0; j < kSamples; ++j) {
        for (size_t i = 0; i < h.size(); ++i)
            row[i] = waveAt(h[i].number * j);
        for (size_t p = 0; p < starts.size(); ++p) {
            const std::vector<double>& w = weights[p];
            double sum = 0.0;
            for (size_t i = 0; i < w.size(); ++i)
                sum += w[i] * row[i];
            c.samples[p][static_cast<size_t>(j)] = static_cast<float>(sum);
        }
    }
    return c;
}

// The content of a set, computed once per process when a set of that kind is first built:
// a set made again for another rate only copies it. The sets share their wave values: the
// cache of them is the process's, filled as sets are computed (one at a time).
const SetContent& setContent(int kind, bool smooth)
{
    constexpr int kKinds = ug_oscillator2::kTriangleKind + 1;
    static std::once_flag made[kKinds][2];
    static SetContent content[kKinds][2];
    static const SetContent none;
    if (kind < 0 || kind >= kKinds)
        return none;
    SetContent& c = content[kind][smooth ? 1 : 0];
    std::call_once(made[kind][smooth ? 1 : 0], [&] {
        static std::mutex computing;
        static std::unique_ptr<SineCache> sines;
        std::lock_guard<std::mutex> lock(computing);
        if (!sines) {
            int largest = 0;
            for (int k = 0; k < kKinds; ++k)
                for (const Harmonic& harmonic : harmonicsOf(k))
                    largest = std::max(largest, harmonic.number);
            sines = std::make_unique<SineCache>(largest);
        }
        c = computeSet(kind, smooth, *sines);
    });
    return c;
}

// Builds the whole set at a rate for `user`; the caller holds the set's fill-once.
void buildSet(int rate, int kind, bool smooth, const void* user)
{
    const SetContent& content = setContent(kind, smooth);
    const int m = static_cast<int>(content.upper.size());
    ULookup* fewer = nullptr;  // the table built in the step before
    for (int p = 0; p < m; ++p) {
        const int k = m - 1 - p;
        const double upper = content.upper[static_cast<size_t>(p)];
        const std::vector<float>& samples = content.samples[static_cast<size_t>(p)];
        SharedOscWaveTable handle;
        handle.Create(tableName(kind, k, smooth), rate, [&](ULookup& t) {
            setBound(t, 1, static_cast<uint32_t>(upper));
            for (size_t j = 0; j < samples.size(); ++j)
                t.SetValue(kFirstSample + static_cast<int>(j), samples[j]);
        }, user);
        if (!handle.table)
            return;
        if (fewer) {
            setBound(*fewer, 2, static_cast<uint32_t>(upper));
            setBound(*fewer, 0, static_cast<uint32_t>(upper * kSemitoneDown));
        }
        fewer = handle.table;
        if (k == 0) {
            // The richest table has no lower bound.
            setBound(*handle.table, 0, 0);
            setBound(*handle.table, 2, 0);
        }
    }
}

template <class Fill>
LookupTable* sharedTable(const std::wstring& name, int rate, int size, bool integer, const void* user, Fill&& fill)
{
    LookupTable* t = nullptr;
    ugCreateSharedLookup(name, t, rate, static_cast<size_t>(size), integer, true, SLS_PROCESS_WIDE, user);
    if (!t || t->GetSize() < size)
        return nullptr;
    t->fillOnce(fill);
    return t;
}

} // namespace

namespace {

// The sets collected so far, so a set's tables are looked up by name once per rate, not at
// every oscillator's open. Published tables never change, but the shared list frees a rate's
// tables with their last user: a set collected before the list last freed anything is
// collected again. (The caller uses the rate already, so its tables stay while it reads them.)
struct CollectedSet {
    int rate;
    int kind;
    bool smooth;
    uint64_t generation;
    std::vector<ULookup*> tables;
};
std::mutex collectedLock;
std::vector<CollectedSet> collected;

bool findCollected(int rate, int kind, bool smooth, std::vector<SharedOscWaveTable>& list)
{
    const uint64_t generation = SharedLookupTables::instance().generation();
    std::lock_guard<std::mutex> lock(collectedLock);
    collected.erase(std::remove_if(collected.begin(), collected.end(),
                                   [generation](const CollectedSet& set) { return set.generation != generation; }),
                    collected.end());
    for (const CollectedSet& set : collected)
        if (set.rate == rate && set.kind == kind && set.smooth == smooth) {
            for (ULookup* t : set.tables) {
                SharedOscWaveTable handle;
                handle.table = t;
                handle.sampleRate = rate;
                list.push_back(handle);
            }
            return true;
        }
    return false;
}

} // namespace

void ug_oscillator2::FillWaveTable(int sampleRate, std::vector<SharedOscWaveTable>& list, int waveKind, bool smooth,
                                   const void* user)
{
    list.clear();
    // The set's own entry first: it makes `user` a user of the rate before any table is read.
    const std::wstring setName = L"KxOsc2WaveSet" + std::to_wstring(waveKind) + L"G" + (smooth ? L"1" : L"0");
    if (!sharedTable(setName, sampleRate, 1, true, user, [&](LookupTable&) { buildSet(sampleRate, waveKind, smooth, user); }))
        return;
    if (findCollected(sampleRate, waveKind, smooth, list))
        return;
    // Published complete: collect the tables by name.
    CollectedSet set{sampleRate, waveKind, smooth, SharedLookupTables::instance().generation(), {}};
    for (int k = 0;; ++k) {
        LookupTable* t = nullptr;
        ugCreateSharedLookup(tableName(waveKind, k, smooth), t, sampleRate, SharedOscWaveTable::kEntries, false, false,
                             SLS_PROCESS_WIDE, user);
        if (!t || !t->initialised())
            break;
        SharedOscWaveTable handle;
        handle.table = static_cast<ULookup*>(t);
        handle.sampleRate = sampleRate;
        list.push_back(handle);
        set.tables.push_back(handle.table);
    }
    if (set.tables.size() == setContent(waveKind, smooth).upper.size()) {
        std::lock_guard<std::mutex> lock(collectedLock);
        collected.push_back(std::move(set));
    }
}

ULookup* ug_oscillator2::SilenceTable()
{
    // Its bounds are written once, with its samples: it is played above the limit of the
    // fundamental-only tables, and left below their lower bound.
    return static_cast<ULookup*>(sharedTable(L"Osc-Silence", -1, SharedOscWaveTable::kEntries, false, nullptr, [](LookupTable& t) {
        auto& table = static_cast<ULookup&>(t);
        setBound(table, 0, kFundamentalOnlyLimit);
        setBound(table, 1, 0xFFFFFFFFu);
        setBound(table, 2, kFundamentalOnlyLimit);
    }));
}

const float* ug_oscillator2::InitVoltToHzTable(int sampleRate, const void* user)
{
    const double cap = 0.55 * sampleRate;
    auto* t = static_cast<ULookup*>(sharedTable(L"osc VtoHz", sampleRate, 1058, false, user, [cap](LookupTable& lt) {
        for (int i = 0; i < 1058; ++i)
            static_cast<ULookup&>(lt).SetValue(i, static_cast<float>(std::min(440.0 * std::exp2(i * 22.0 / 1056.0 - 15.0), cap)));
    }));
    return t ? t->GetData() : nullptr;
}

namespace {

// Increments for 8 V to 9 V in 512 steps; the exponent in single precision.
double pitchLookupIncrement(int i, int sampleRate)
{
    const float exponent = (static_cast<float>(i) * 0.1f / 512.0f + 0.8f) * 10.0f - 5.0f;
    return 440.0 * std::exp2(static_cast<double>(exponent)) * 4294967296.0 / sampleRate;
}

} // namespace

const int32_t* ug_oscillator2::InitPitchTable(int sampleRate, const void* user)
{
    auto* t = static_cast<ULookup_Integer*>(sharedTable(L"osc pitch lookup", sampleRate, 514, true, user, [sampleRate](LookupTable& lt) {
        for (int i = 0; i < 514; ++i) {
            const double v = std::floor(pitchLookupIncrement(i, sampleRate) + 0.5);
            static_cast<ULookup_Integer&>(lt).SetValue(i, static_cast<int32_t>(std::clamp(v, 0.0, 2147483647.0)));
        }
    }));
    return t ? t->GetData() : nullptr;
}

const float* ug_oscillator2::InitPitchTableFloat(int sampleRate, const void* user)
{
    auto* t = static_cast<ULookup*>(sharedTable(L"osc pitch lookup float", sampleRate, 514, false, user, [sampleRate](LookupTable& lt) {
        for (int i = 0; i < 514; ++i)
            static_cast<ULookup&>(lt).SetValue(i, static_cast<float>(std::floor(pitchLookupIncrement(i, sampleRate) + 0.5)));
    }));
    return t ? t->GetData() : nullptr;
}

uint32_t ug_oscillator2::tableBound(const ULookup* table, int entry) noexcept
{
    uint32_t v = 0;
    if (table && table->GetData())
        std::memcpy(&v, table->GetData() + entry, sizeof v);
    return v;
}

const float* ug_oscillator2::tableSamples(const ULookup* table) noexcept
{
    return table && table->GetData() ? table->GetData() + kFirstSample : nullptr;
}

ULookup* ug_oscillator2::chooseTable(const std::vector<SharedOscWaveTable>& list, uint32_t increment, ULookup* silence) noexcept
{
    if (list.empty())
        return nullptr;
    if (increment > tableBound(list.back().table, 1))
        return silence;
    for (size_t k = list.size() - 1; k >= 1; --k)
        if (tableBound(list[k].table, 2) <= increment)
            return list[k].table;
    return list.front().table;
}

int32_t ug_oscillator2::phaseModOffset(float product) noexcept
{
    float fraction = product - std::trunc(product);
    if (!(fraction > -1.0f && fraction < 1.0f))  // NaN and infinities
        fraction = 0.0f;
    const auto half = static_cast<int64_t>(fraction * 2147483648.0f);
    return static_cast<int32_t>(static_cast<uint32_t>(half * 2));
}

} // namespace kx::modules
