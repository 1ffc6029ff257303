/*
 * Finds or makes tables in one process-wide list and lets a single caller fill each. A module's
 * request goes through callerOf, which picks the key, then ugCreateSharedLookup, which turns that
 * key into an owner or a user, then SharedLookupTables::request, which searches and allocates
 * under the list's lock. Filling happens after that lock is dropped, guarded by the table's own
 * fill state. The same key must later go to SharedLookupTables::release, which frees what no
 * remaining owner or user holds.
 */
#include "engine/SharedLookupTables.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdlib>

#include "engine/ug_base.h"

namespace kx::engine {

namespace {

// SetSize rounds with a literal 32 that has to follow this value, as aligned_alloc wants a size
// that is a multiple of the alignment.
constexpr size_t kAlignment = 32;

} // namespace

// ---------------------------------------------------------------------------------------
// Tables

LookupTable::~LookupTable() { release(); }

// The fill state is left alone, so a table must get its size before it is claimed: entries made
// later would not be filled by fillOnce.
void LookupTable::release() noexcept
{
    if (data_)
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

int LookupTable::SetSize(int n)
{
    release();
    if (n < 0)
        return -1;
    // Rounded up to whole 32-byte lines so that a vector load of the last entries stays
    // inside the block; n is an int, so n * 4 + 31 cannot overflow a size_t.
    const size_t bytes = (static_cast<size_t>(n) * 4 + 31) / 32 * 32;
    if (bytes == 0)
        return 0;
    void* block = std::aligned_alloc(kAlignment, bytes);
    if (!block)
        return -1;
    std::memset(block, 0, bytes);
    data_ = block;
    size_ = n;
    return 0;
}

bool LookupTable::claimFill() noexcept
{
    int expected = kEmpty;
    return fillState_.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel);
}

void LookupTable::publishFilled() noexcept
{
    fillState_.store(kFilled, std::memory_order_release);
    fillState_.notify_all();
}

void LookupTable::waitUntilFilled() const noexcept
{
    // wait returns at once if the state has already changed, so a publication between the load and
    // the wait is not missed; the loop covers wake-ups with the state unchanged.
    for (int state = fillState_.load(std::memory_order_acquire); state == kFilling;
         state = fillState_.load(std::memory_order_acquire))
        fillState_.wait(kFilling, std::memory_order_acquire);
}

void ULookup::SetValue(int i, float x) noexcept
{
    if (i < 0 || i >= GetSize())
        return;
    const double d = x;
    GetData()[i] = (d > -1e-20 && d < 1e-20) ? 0.0f : x;
}

void ULookup_Integer::SetValue(int i, int32_t v) noexcept
{
    if (i < 0 || i >= GetSize())
        return;
    GetData()[i] = v;
}

// ---------------------------------------------------------------------------------------
// The shared list

namespace {
// Constant-initialised, so engines destroyed after the list (at exit) find it gone.
bool gTablesDestroyed = false;
} // namespace

SharedLookupTables& SharedLookupTables::instance()
{
    static SharedLookupTables tables;
    return tables;
}

SharedLookupTables::~SharedLookupTables()
{
    // The flag lives outside the object because release tests it before locking, when the mutex
    // may already be destroyed.
    gTablesDestroyed = true;
}

LookupTable* SharedLookupTables::request(const std::wstring& name, int sampleRate, size_t size, bool integer,
                                         bool create, const void* owner, const void* user)
{
    // Held through the allocation, so two threads asking for the same missing table cannot both
    // make it. The pointer returned stays good when entries_ grows, as each table is a heap block
    // of its own.
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& e : entries_) {
        if (e.sampleRate != sampleRate || e.owner != owner || e.name != name)
            continue;
        LookupTable* t = e.table.get();
        // A caller that would read past the end, or read floats as integers, gets nothing.
        const bool kindMatches = integer ? dynamic_cast<ULookup_Integer*>(t) != nullptr
                                         : dynamic_cast<ULookup*>(t) != nullptr;
        // A smaller request is met by the larger table: 200 entries asked of a table of 320
        // succeed, 600 give null and the table is not replaced.
        if (!kindMatches || size > static_cast<size_t>(t->GetSize()))
            return nullptr;
        if (owner == nullptr)
            addUser(e, user);
        return t;
    }
    if (!create || size > static_cast<size_t>(INT_MAX))
        return nullptr;

    std::unique_ptr<LookupTable> table;
    if (integer)
        table = std::make_unique<ULookup_Integer>();
    else
        table = std::make_unique<ULookup>();
    if (table->SetSize(static_cast<int>(size)) != 0 || static_cast<size_t>(table->GetSize()) != size)
        return nullptr;
    LookupTable* result = table.get();
    entries_.push_back(Entry{std::move(table), owner, name, sampleRate, false});
    if (owner == nullptr)
        addUser(entries_.back(), user);
    return result;
}

void SharedLookupTables::addUser(Entry& e, const void* user)
{
    if (user == nullptr) {
        e.permanent = true;
        return;
    }
    // One row per rate and user is enough, since release drops all rows of a user together.
    for (const RateUser& r : rateUsers_)
        if (r.sampleRate == e.sampleRate && r.user == user)
            return;
    rateUsers_.push_back({e.sampleRate, user});
}

void SharedLookupTables::release(const void* key)
{
    if (key == nullptr || gTablesDestroyed)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    // The user's rows go first, so that used() sees only those who remain. If A uses 44100 and
    // 48000 and B uses 44100, releasing A frees the process-wide tables of 48000, except permanent
    // ones, and keeps those of 44100.
    rateUsers_.erase(std::remove_if(rateUsers_.begin(), rateUsers_.end(), [key](const RateUser& r) { return r.user == key; }),
                     rateUsers_.end());
    const auto used = [this](int32_t rate) {
        return std::any_of(rateUsers_.begin(), rateUsers_.end(), [rate](const RateUser& r) { return r.sampleRate == rate; });
    };
    const auto gone = [&](const Entry& e) {
        if (e.owner != nullptr)
            return e.owner == key;
        return !e.permanent && !used(e.sampleRate);
    };
    const auto end = std::remove_if(entries_.begin(), entries_.end(), gone);
    if (end != entries_.end())
        generation_.fetch_add(1, std::memory_order_acq_rel);
    entries_.erase(end, entries_.end());
}

size_t SharedLookupTables::entryCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

void ugCreateSharedLookup(const std::wstring& name, LookupTable*& out, int sampleRate, size_t size, bool integer,
                          bool create, SharedLookupScope scope, const void* instanceOwner)
{
    // The one caller key becomes either the owner or the user, never both, so per-instance tables
    // add no user to a rate.
    const bool perInstance = scope == SLS_PER_INSTANCE;
    out = SharedLookupTables::instance().request(name, sampleRate, size, integer, create,
                                                 perInstance ? instanceOwner : nullptr,
                                                 perInstance ? nullptr : instanceOwner);
}

// A size of 10 bytes asks for (10 + 3) / 4 = 3 entries. The rate is cut to an int to form the key,
// after a range test whose negated form also turns away NaN.
int allocateSharedMemory(const wchar_t* name, void** out, float sampleRate, int sizeBytes, int& needInitialise,
                         int scope, const void* instanceOwner)
{
    if (out)
        *out = nullptr;
    needInitialise = 0;
    if (!out || !name)
        return -1;
    // In 64 bits: sizeBytes + 3 must not wrap for sizes near INT_MAX.
    const int64_t entries = sizeBytes > 0 ? (static_cast<int64_t>(sizeBytes) + 3) / 4 : 0;
    // A rate outside int is no key any table was made under.
    if (!(sampleRate > static_cast<float>(INT_MIN) && sampleRate < static_cast<float>(INT_MAX)))
        return -1;
    LookupTable* table = nullptr;
    ugCreateSharedLookup(name, table, static_cast<int>(sampleRate), static_cast<size_t>(entries), false, sizeBytes > 0,
                         scope == SLS_PER_INSTANCE ? SLS_PER_INSTANCE : SLS_PROCESS_WIDE, instanceOwner);
    if (table) {
        if (table->claimFill()) {
            needInitialise = 1;
            // Published at once because no later call would do it, and anyone in waitUntilFilled
            // on this table would block for good.
            table->publishFilled();
        }
        *out = static_cast<ULookup*>(table)->GetData();
        return 0;
    }
    return (sizeBytes >= -10 && sizeBytes <= -7) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// Interpolation table

void FillInterpolationTable(ULookup& table)
{
    // Phase 32 is phase 0 moved on by one tap: w's argument j + 96 - 32k is 0 at k = 3 for j = 0
    // and at k = 4 for j = 32. Over all phases it runs from -128 to 128, where the window reaches
    // zero.
    constexpr int kPhases = 33;
    constexpr int kTaps = 8;
    // w(x) = sinc(x / 32) * cos^2(pi x / 256): a sinc over +-4 samples in 1/32-sample steps
    // under a Hann-shaped window.
    auto w = [](int x) {
        // The formula below would be 0 / 0 here.
        if (x == 0)
            return 1.0;
        const double u = M_PI * x / 32.0;
        const double c = std::cos(M_PI * x / 256.0);
        return std::sin(u) / u * c * c;
    };
    for (int j = 0; j < kPhases; ++j)
        for (int k = 0; k < kTaps; ++k)
            table.SetValue(kTaps * j + k, static_cast<float>(w(j + 96 - 32 * k)));
    // Phase 0's last tap again past the 33 phases, for readers that run one tap over.
    table.SetValue(kPhases * kTaps, static_cast<float>(w(-128)));

    // SetValue ignores indexes outside the table, but the loops below use the raw pointer and need
    // all 33 * 8 + 1 = 265 entries.
    float* t = table.GetData();
    if (!t || table.GetSize() < kPhases * kTaps + 1)
        return;
    for (int j = 0; j < kPhases; ++j) {
        // The sum must be complete before any tap is divided. At phase 16 the raw taps add up to
        // about 1.003, so tap 3 goes from 0.612 to about 0.611 and a constant signal keeps its
        // level.
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k)
            sum += t[kTaps * j + k];
        for (int k = 0; k < kTaps; ++k) {
            const float q = static_cast<float>(t[kTaps * j + k] / sum);
            t[kTaps * j + k] = std::fabs(q) < std::numeric_limits<float>::min() ? 0.0f : q;
        }
    }
}

const float* GetInterpolationtable()
{
    LookupTable* t = nullptr;
    // The contents do not depend on a sample rate, so -1 serves as a fixed key. The null user
    // makes the table permanent, so no release makes the returned pointer stale.
    ugCreateSharedLookup(L"Sine-C Interpolation", t, -1, 320, false, true, SLS_PROCESS_WIDE, nullptr);
    auto* table = static_cast<ULookup*>(t);
    if (!table)
        return nullptr;
    table->fillOnce([](LookupTable& lt) { FillInterpolationTable(static_cast<ULookup&>(lt)); });
    return table->GetData();
}

// ---------------------------------------------------------------------------------------
// Module-side entry points

namespace {

// Who asks, for ugCreateSharedLookup: per-instance tables belong to the plug-in instance (its
// shell; the engine where there is none), process-wide ones count the engine among their users.
const void* callerOf(const ug_base& module, int scope)
{
    IKxAudioMaster* top = module.AudioMaster2();
    // A null key makes the table process-wide and permanent, whichever scope was asked for.
    if (!top)
        return nullptr;
    if (scope != SLS_PER_INSTANCE)
        return top;
    const void* shell = top->getShell();
    return shell ? shell : top;
}

} // namespace

void ug_base::CreateSharedLookup2(const std::wstring& name, ULookup*& out, int sampleRate, size_t size, bool create,
                                  SharedLookupScope scope)
{
    LookupTable* t = nullptr;
    // The integer flag and the cast below must agree: request gives null for a table of the other
    // kind, so the cast only meets a ULookup or null.
    ugCreateSharedLookup(name, t, sampleRate, size, false, create, scope, callerOf(*this, scope));
    out = static_cast<ULookup*>(t);
}

void ug_base::CreateSharedLookup2(const std::wstring& name, ULookup_Integer*& out, int sampleRate, size_t size,
                                  bool create, SharedLookupScope scope)
{
    LookupTable* t = nullptr;
    ugCreateSharedLookup(name, t, sampleRate, size, true, create, scope, callerOf(*this, scope));
    out = static_cast<ULookup_Integer*>(t);
}

int ug_base::allocateSharedMemory(const wchar_t* name, void** out, float sampleRate, int sizeBytes, int& needInitialise,
                                  int scope)
{
    // The engine:: prefix is needed, as the bare name would find this member instead of the free
    // function.
    return engine::allocateSharedMemory(name, out, sampleRate, sizeBytes, needInitialise, scope, callerOf(*this, scope));
}

const float* ug_base::GetInterpolationtable() { return engine::GetInterpolationtable(); }

} // namespace kx::engine
