// Shared lookup tables: keying by name, rate and owner; refusals; value storage; the SDK's
// shared-memory service; the interpolation table checked against an independent sine.
// The list is process-wide, so every case uses names of its own.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/SharedLookupTables.h"

using namespace kx::engine;

namespace {

LookupTable* request(const std::wstring& name, int rate, size_t size, bool create, SharedLookupScope scope,
                     const void* owner, bool integer = false)
{
    LookupTable* t = nullptr;
    ugCreateSharedLookup(name, t, rate, size, integer, create, scope, owner);
    return t;
}

// Tables asked for without a user live for the whole process, so each test run names its
// own tables: the suite stays correct when repeated in one process (--gtest_repeat).
std::wstring fresh(const wchar_t* base)
{
    static int run = 0;
    return std::wstring(base) + L"#" + std::to_wstring(++run);
}

TEST(SharedLookup, KeyedByNameRateAndOwner)
{
    int instanceA = 0;
    int instanceB = 0;
    // Per-instance scope: one table per owner; process-wide: one for all.
    LookupTable* a = request(L"key.perInstance", 48000, 16, true, SLS_PER_INSTANCE, &instanceA);
    LookupTable* b = request(L"key.perInstance", 48000, 16, true, SLS_PER_INSTANCE, &instanceB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(request(L"key.perInstance", 48000, 16, true, SLS_PER_INSTANCE, &instanceA), a);

    LookupTable* p = request(L"key.wide", 48000, 16, true, SLS_PROCESS_WIDE, &instanceA);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(request(L"key.wide", 48000, 16, true, SLS_PROCESS_WIDE, &instanceB), p);
    // The per-instance table of the same name is another entry.
    EXPECT_NE(request(L"key.wide", 48000, 16, true, SLS_PER_INSTANCE, &instanceA), p);

    LookupTable* r44 = request(L"key.rate", 44100, 8, true, SLS_PROCESS_WIDE, nullptr);
    LookupTable* r48 = request(L"key.rate", 48000, 8, true, SLS_PROCESS_WIDE, nullptr);
    ASSERT_NE(r44, nullptr);
    EXPECT_NE(r44, r48);
}

TEST(SharedLookup, TablesGoWithTheirOwnerOrTheLastUserOfTheirRate)
{
    SharedLookupTables& tables = SharedLookupTables::instance();
    const std::wstring wide = fresh(L"release.wide"), kept = fresh(L"release.kept"), own = fresh(L"release.own"),
                       other = fresh(L"release.other");
    int engineA = 0, engineB = 0, instance = 0;
    constexpr int kRate = 48013, kOtherRate = 48017; // rates no other case uses
    const size_t before = tables.entryCount();
    LookupTable* shared = request(wide, kRate, 8, true, SLS_PROCESS_WIDE, &engineA);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(request(kept, kRate, 8, true, SLS_PROCESS_WIDE, &engineA), nullptr);
    ASSERT_NE(request(kept, kRate, 8, false, SLS_PROCESS_WIDE, nullptr), nullptr); // no user: kept for good
    ASSERT_NE(request(own, kRate, 8, true, SLS_PER_INSTANCE, &instance), nullptr);
    // Engine B uses another table of the rate: the whole rate stays while it lives.
    ASSERT_NE(request(other, kRate, 8, true, SLS_PROCESS_WIDE, &engineB), nullptr);
    ASSERT_NE(request(other, kOtherRate, 8, true, SLS_PROCESS_WIDE, &engineA), nullptr);
    EXPECT_EQ(tables.entryCount(), before + 5);

    tables.release(&engineA);
    EXPECT_EQ(tables.entryCount(), before + 4) << "only the other rate's table goes";
    EXPECT_EQ(request(wide, kRate, 8, false, SLS_PROCESS_WIDE, &engineB), shared);
    tables.release(&engineB);
    EXPECT_EQ(tables.entryCount(), before + 2) << "the per-instance table and the one kept for good";
    EXPECT_EQ(request(wide, kRate, 8, false, SLS_PROCESS_WIDE, &engineB), nullptr);
    tables.release(&instance);
    EXPECT_EQ(request(own, kRate, 8, false, SLS_PER_INSTANCE, &instance), nullptr);
    tables.release(nullptr);
    EXPECT_NE(request(kept, kRate, 8, false, SLS_PROCESS_WIDE, &engineA), nullptr);
    tables.release(&engineA);
    EXPECT_EQ(tables.entryCount(), before + 1);
}

TEST(SharedLookup, RefusalsLeaveTheListAlone)
{
    const std::wstring missing = fresh(L"refuse.missing"), huge = fresh(L"refuse.huge"),
                       small = fresh(L"refuse.small"), ints = fresh(L"refuse.ints");
    const size_t before = SharedLookupTables::instance().entryCount();
    EXPECT_EQ(request(missing, 1, 8, false, SLS_PROCESS_WIDE, nullptr), nullptr);
    // Beyond what one int32-sized table can hold: refused before any allocation.
    EXPECT_EQ(request(huge, 1, static_cast<size_t>(INT_MAX) + 1, true, SLS_PROCESS_WIDE, nullptr), nullptr);
    EXPECT_EQ(SharedLookupTables::instance().entryCount(), before);

    LookupTable* t = request(small, 1, 8, true, SLS_PROCESS_WIDE, nullptr);
    ASSERT_NE(t, nullptr);
    // More entries than the table holds would let the caller read past its end.
    EXPECT_EQ(request(small, 1, 9, true, SLS_PROCESS_WIDE, nullptr), nullptr);
    EXPECT_EQ(request(small, 1, 4, false, SLS_PROCESS_WIDE, nullptr), t);
    EXPECT_EQ(t->GetSize(), 8);
    // Integer readers of a float table, and the reverse, get nothing.
    EXPECT_EQ(request(small, 1, 8, true, SLS_PROCESS_WIDE, nullptr, true), nullptr);
    LookupTable* intTable = request(ints, 1, 8, true, SLS_PROCESS_WIDE, nullptr, true);
    ASSERT_NE(dynamic_cast<ULookup_Integer*>(intTable), nullptr);
    EXPECT_EQ(request(ints, 1, 8, false, SLS_PROCESS_WIDE, nullptr, false), nullptr);
    EXPECT_EQ(SharedLookupTables::instance().entryCount(), before + 2);
}

TEST(SharedLookup, StorageIsAlignedZeroedAndGuarded)
{
    ULookup table;
    EXPECT_EQ(table.SetSize(-1), -1);
    EXPECT_EQ(table.GetSize(), 0);
    ASSERT_EQ(table.SetSize(13), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.GetData()) % 32, 0u);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(table.GetData()[i], 0.0f);

    struct Row {
        float in;
        float stored;
    };
    const float nearest = 1e-20f;
    ASSERT_LT(static_cast<double>(nearest), 1e-20);  // the float nearest 1e-20 lies below it
    const Row rows[] = {{1e-21f, 0.0f}, {-1e-21f, 0.0f}, {nearest, 0.0f}, {-nearest, 0.0f},
                        {2e-20f, 2e-20f}, {-2e-20f, -2e-20f}, {0.5f, 0.5f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        table.SetValue(3, r.in);
        EXPECT_EQ(table.GetData()[3], r.stored);
    }
    // Outside the table: ignored, nothing written.
    table.SetValue(-1, 1.0f);
    table.SetValue(13, 1.0f);

    ULookup_Integer ints;
    ASSERT_EQ(ints.SetSize(2), 0);
    ints.SetValue(1, -7);
    ints.SetValue(2, 9);
    EXPECT_EQ(ints.GetData()[1], -7);
}

TEST(SharedLookup, SdkSharedMemory)
{
    const std::wstring block = fresh(L"sdk.block"), missing = fresh(L"sdk.missing");
    int instance = 0;
    void* first = nullptr;
    int fill = -1;
    EXPECT_EQ(allocateSharedMemory(block.c_str(), &first, 44100.7f, 10, fill, SLS_PER_INSTANCE, &instance), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fill, 1);
    EXPECT_EQ(static_cast<const unsigned char*>(first)[9], 0);  // (10 + 3) / 4 floats, zeroed

    void* second = nullptr;
    EXPECT_EQ(allocateSharedMemory(block.c_str(), &second, 44100.0f, 12, fill, SLS_PER_INSTANCE, &instance), 0);
    EXPECT_EQ(second, first);  // the rate is truncated to 44100 for both
    EXPECT_EQ(fill, 0);
    // Size 0 finds the existing block and makes none.
    EXPECT_EQ(allocateSharedMemory(block.c_str(), &second, 44100.0f, 0, fill, SLS_PER_INSTANCE, &instance), 0);
    EXPECT_EQ(second, first);

    struct Row {
        const char* name;
        int sizeBytes;
        int result;
    };
    const Row rows[] = {{"size 0 of a missing block", 0, -1},
                        {"asking more than the block holds", 13, -1},
                        {"probe -7", -7, 0},
                        {"probe -10", -10, 0},
                        {"-6 is no probe", -6, -1},
                        {"-11 is no probe", -11, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        void* out = &fill;
        const wchar_t* name = r.sizeBytes == 13 ? block.c_str() : missing.c_str();
        EXPECT_EQ(allocateSharedMemory(name, &out, 44100.0f, r.sizeBytes, fill, SLS_PER_INSTANCE, &instance), r.result);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(fill, 0);
    }
    void* out = nullptr;
    EXPECT_EQ(allocateSharedMemory(L"sdk.nan", &out, NAN, 4, fill, SLS_PROCESS_WIDE, nullptr), -1);
}

TEST(SharedLookup, OscillatorWaveTableIsFilledOnce)
{
    const std::wstring saw = fresh(L"osc.saw");
    SharedOscWaveTable a;
    SharedOscWaveTable b;
    int fills = 0;
    auto fill = [&](ULookup& t) {
        ++fills;
        for (int i = 0; i < t.GetSize(); ++i)
            t.SetValue(i, static_cast<float>(i));
    };
    EXPECT_TRUE(a.Create(saw, 48000, fill));
    EXPECT_FALSE(b.Create(saw, 48000, fill));
    EXPECT_EQ(fills, 1);
    ASSERT_EQ(a.table, b.table);
    EXPECT_EQ(a.table->GetSize(), SharedOscWaveTable::kEntries);
    EXPECT_TRUE(a.table->initialised());
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(b.sampleRate, -99);
    EXPECT_EQ(b.table->GetData()[516], 516.0f);
}

// The table interpolates a slow sine between its samples as well as an ideal 8-tap
// windowed sinc can: compared with the sine itself, not with the table's formula.
TEST(SharedLookup, InterpolationTable)
{
    const float* t = GetInterpolationtable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GetInterpolationtable(), t);

    for (int j = 0; j < 33; ++j) {
        double sum = 0;
        for (int k = 0; k < 8; ++k)
            sum += t[8 * j + k];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << j;
    }
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(t[k], k == 3 ? 1.0 : 0.0, 1e-7) << "tap " << k;
    // Phase 32 is phase 0 one tap later.
    for (int k = 1; k < 8; ++k)
        EXPECT_NEAR(t[256 + k], t[k - 1], 1e-7);
    // Halfway between two samples the window is symmetric.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(t[8 * 16 + k], t[8 * 16 + 7 - k], 1e-7);
    for (int i = 265; i < 320; ++i)
        ASSERT_EQ(t[i], 0.0f);

    const double cyclesPerSample = 0.02;
    auto signal = [&](double n) { return std::sin(2.0 * M_PI * cyclesPerSample * n + 0.3); };
    double worst = 0;
    for (int n = 10; n < 60; ++n)
        for (int j = 0; j < 32; ++j) {
            double y = 0;
            for (int k = 0; k < 8; ++k)
                y += t[8 * j + k] * signal(n + k - 3);
            worst = std::max(worst, std::fabs(y - signal(n + j / 32.0)));
        }
    EXPECT_LT(worst, 2e-3);
}

} // namespace
