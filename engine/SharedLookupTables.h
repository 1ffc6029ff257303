#pragma once
// Shared lookup tables: large precomputed tables (wave tables, curves, filter kernels) that
// depend only on a name and a sample rate. Each is built once and read by every module that
// asks for it, across engines and plug-in instances.
//
//   SharedLookupTables (one per process, one mutex)
//     └─ entry {name, sample rate, owner} ──owns──> LookupTable (ULookup | ULookup_Integer)
//
// The owner is the plug-in instance (its shell) for per-instance tables, null for
// process-wide ones. The list also keeps the users of each sample rate: the engines that asked
// for a process-wide table of that rate. When an owner or user goes (release), its per-instance
// tables go with it, and the process-wide tables of a rate go with the rate's last user; a table
// asked for without a user stays for the process. So a host that makes instances and changes
// sample rates for hours keeps only the tables of the rates in use. (Users count by rate, not by
// table: an engine that has found a table of its rate keeps the rest of its rate alive, such as
// the tables of a wave set it is still looking up.)
//
// Filling: exactly one user claims a new table and fills it; the table is published as
// initialised (release) only after the last entry is written. A user that finds it claimed
// but not published waits for the publication (acquire), so nobody reads a half-filled
// table and nobody fills it twice.
//
// Threads: requests lock the list and may come from any thread during set-up or open (the
// audio thread during a rebuild); reading a published table takes no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kx::engine {

enum SharedLookupScope : int32_t {
    SLS_PER_INSTANCE = 0,  // one table per plug-in instance
    SLS_PROCESS_WIDE = 1,  // one table for every instance in the process
};

class LookupTable {
public:
    LookupTable() = default;
    virtual ~LookupTable();
    LookupTable(const LookupTable&) = delete;
    LookupTable& operator=(const LookupTable&) = delete;

    // Replaces the entries with n zeroed 4-byte entries, 32-byte aligned (for wide vector
    // loads). 0 on success; -1 for a negative or oversized n or a failed allocation, which
    // leaves the table empty.
    int SetSize(int n);
    int32_t GetSize() const noexcept { return size_; }

    // Fill protocol. Any thread.
    // True for exactly one caller over the table's life: that caller fills, then publishes.
    bool claimFill() noexcept;
    void publishFilled() noexcept;
    bool initialised() const noexcept { return fillState_.load(std::memory_order_acquire) == kFilled; }
    // Returns once the table is published; at once when nobody has claimed it.
    void waitUntilFilled() const noexcept;
    // Fills the table once across all callers; later callers wait until it is published.
    // True when this call did the filling.
    template <class Fill>
    bool fillOnce(Fill&& fill)
    {
        if (!claimFill()) {
            waitUntilFilled();
            return false;
        }
        fill(*this);
        publishFilled();
        return true;
    }

protected:
    void* data_ = nullptr;

private:
    static constexpr int kEmpty = 0;
    static constexpr int kFilling = 1;
    static constexpr int kFilled = 2;

    void release() noexcept;

    int32_t size_ = 0;
    std::atomic<int> fillState_{kEmpty};
};

class ULookup : public LookupTable {
public:
    float* GetData() noexcept { return static_cast<float*>(data_); }
    const float* GetData() const noexcept { return static_cast<const float*>(data_); }
    // Stores x; a value strictly between -1e-20 and 1e-20 (in double) is stored as 0, so
    // no denormal reaches the audio loops. An index outside the table is ignored.
    void SetValue(int i, float x) noexcept;
};

class ULookup_Integer : public LookupTable {
public:
    int32_t* GetData() noexcept { return static_cast<int32_t*>(data_); }
    const int32_t* GetData() const noexcept { return static_cast<const int32_t*>(data_); }
    // An index outside the table is ignored.
    void SetValue(int i, int32_t v) noexcept;
};

class SharedLookupTables {
public:
    static SharedLookupTables& instance();

    ~SharedLookupTables();

    // The table under (name, sample rate, owner). A missing one is made with `size` entries
    // when `create` is set. Null when missing and not made, when the size cannot be had,
    // when the existing table holds fewer than `size` entries, and when it is of the other
    // kind (integer or float) than asked. Asking for a process-wide table (null owner) makes
    // `user` a user of the sample rate; a null user keeps the table for the process. Any
    // thread; locks the list.
    LookupTable* request(const std::wstring& name, int sampleRate, size_t size, bool integer, bool create,
                         const void* owner, const void* user = nullptr);
    // `key` is gone, and nothing it made reads its tables any more: the tables it owns are
    // freed, it stops using its rates, and the tables of rates left without users are freed
    // (but those kept for the process). Any thread; locks the list.
    void release(const void* key);
    // Counts the releases that freed a table: pointers to tables taken while it had one
    // value may be stale once it has another (but for the rates the taker still uses).
    uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }

    size_t entryCount();

private:
    struct Entry;
    // Locked: `user` (null: the process) uses the process-wide table e.
    void addUser(Entry& e, const void* user);

    struct Entry {
        std::unique_ptr<LookupTable> table;
        const void* owner;
        std::wstring name;
        int32_t sampleRate;
        bool permanent = false; // process-wide, asked for without a user
    };
    struct RateUser {
        int32_t sampleRate;
        const void* user;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<RateUser> rateUsers_;
    std::atomic<uint64_t> generation_{0};
};

// The engine's request form. `instanceOwner` identifies the caller: for SLS_PER_INSTANCE the
// plug-in instance (its shell) that owns the table, for SLS_PROCESS_WIDE the engine that uses
// it (null: the table stays for the process).
void ugCreateSharedLookup(const std::wstring& name, LookupTable*& out, int sampleRate, size_t size, bool integer,
                          bool create, SharedLookupScope scope, const void* instanceOwner);

// The SDK's shared-memory service. `out` receives the block (or null); `needInitialise` is
// 1 for the one caller that must fill it, else 0. A sizeBytes of 0 only finds an existing
// block; -10 to -7 return 0 without a block (probes of older modules); other failures -1.
// The SDK has no "filled" call, so the block counts as initialised once handed out: a
// second instance can read it before the first has filled it. Modules that share across
// instances fill right after the call, on their own set-up path.
int allocateSharedMemory(const wchar_t* name, void** out, float sampleRate, int sizeBytes, int& needInitialise,
                         int scope, const void* instanceOwner);

// An oscillator's wave table of 517 floats, process-wide, keyed by name and sample rate.
struct SharedOscWaveTable {
    static constexpr int kEntries = 517;

    // Gets the table and fills it with `fill` when no one has; waits for a filling under
    // way elsewhere. True when this call filled it. False also when the table cannot be
    // had (table stays null).
    // `user`: the engine that reads it (null: the table stays for the process).
    template <class Fill>
    bool Create(const std::wstring& name, int rate, Fill&& fill, const void* user = nullptr)
    {
        LookupTable* t = nullptr;
        ugCreateSharedLookup(name, t, rate, kEntries, false, true, SLS_PROCESS_WIDE, user);
        table = static_cast<ULookup*>(t);
        if (!table)
            return false;
        const bool filled = table->fillOnce([&](LookupTable& lt) { fill(static_cast<ULookup&>(lt)); });
        if (filled)
            sampleRate = rate;
        return filled;
    }

    ULookup* table = nullptr;
    int32_t sampleRate = -99;
};

// The shared 8-tap windowed-sinc interpolation table ("Sine-C Interpolation"): 33 phases
// of 8 taps (phase j is a fractional position of j/32 sample), each phase normalised to
// unit gain. Entries of phase j: table[8j + k] weighs the sample at k - 3 from the
// position's whole part. Null only when the table cannot be allocated.
const float* GetInterpolationtable();

// Fills a table of at least 265 entries with the interpolation coefficients.
void FillInterpolationTable(ULookup& table);

} // namespace kx::engine
