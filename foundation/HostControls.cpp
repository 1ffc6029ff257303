/*
 * Answers questions about a host control from one constant table in which a control's id is also
 * its row number. Compile-time checks after the table hold that rule, so a query by id is a bounds
 * check in row() followed by one array access. Queries by name or automation id scan the rows in
 * order and stop at the first match. Whether a change rebuilds the engine is decided by a separate
 * switch at the end, so a new control may need an entry there as well as a row.
 */
#include "foundation/HostControls.h"

#include <iterator>

namespace kx::foundation {

namespace {

// A row holds one of these. kPatch has no query of its own: a control is patch-wide when
// AttachesToParentContainer and AttachesToVoiceContainer both return false.
enum Where : uint8_t { kPatch, kParent, kVoice };

struct HostControlRow {
    const wchar_t* name;
    // Repeats the row's index, which lets idsMatchRows() catch a row that was moved or left out.
    int32_t id;
    EPlugDataType datatype;
    // -1 means no automation id. Otherwise it splits as the header describes: 0x1FC80000 is kind
    // 0x1F with per-voice controller 0xC8 = 200, and 0x02000040 is kind 2 with controller 0x40 =
    // 64.
    int32_t automation;
    Where attachesTo;
    bool isPolyphonic;
    bool affectsVoiceAllocation;
};

// The last two columns are both bool, so a value in the wrong one would still compile; these names
// show which column a true belongs to.
constexpr bool kPoly = true;
constexpr bool kAlloc = true;

// One row per id, in id order (checked below).
constexpr HostControlRow lookup[] = {
    {L"PatchCommands", 0, DT_INT, -1, kPatch, false, false},
    {L"MidiChannelIn", 1, DT_INT, -1, kPatch, false, false},
    {L"ProgramNamesList", 2, DT_TEXT, -1, kPatch, false, false},
    {L"Program", 3, DT_INT, -1, kPatch, false, false},
    {L"ProgramName", 4, DT_TEXT, -1, kPatch, false, false},
    {L"Voice/Trigger", 5, DT_FLOAT, 0x18000000, kVoice, kPoly, false},
    {L"Voice/Gate", 6, DT_FLOAT, 0x14000000, kVoice, kPoly, false},
    {L"Voice/Pitch", 7, DT_FLOAT, 0x13000000, kVoice, kPoly, false},
    {L"Voice/VelocityKeyOn", 8, DT_FLOAT, 0x15000000, kVoice, kPoly, false},
    {L"Voice/VelocityKeyOff", 9, DT_FLOAT, 0x16000000, kVoice, kPoly, false},
    {L"Voice/Aftertouch", 10, DT_FLOAT, 0x17000000, kVoice, kPoly, false},
    {L"Voice/VirtualVoiceId", 11, DT_INT, 0x1B000000, kVoice, kPoly, false},
    {L"Voice/Active", 12, DT_FLOAT, 0x19000000, kVoice, kPoly, false},
    {L"XXXXXXXXXX", 13, DT_FLOAT, -1, kPatch, false, false},
    {L"VoiceAllocationMode", 14, DT_INT, -1, kVoice, false, kAlloc},
    {L"Bender", 15, DT_FLOAT, 0x06000000, kVoice, false, false},
    {L"HoldPedal", 16, DT_FLOAT, 0x02000040, kVoice, false, false},
    {L"Channel Pressure", 17, DT_FLOAT, 0x07000000, kVoice, false, false},
    {L"Time/BPM", 18, DT_FLOAT, 0x08000000, kPatch, false, false},
    {L"Time/SongPosition", 19, DT_FLOAT, 0x0A000000, kPatch, false, false},
    {L"Time/TransportPlaying", 20, DT_BOOL, 0x09000000, kPatch, false, false},
    {L"Polyphony", 21, DT_INT, -1, kVoice, false, false},
    {L"ReserveVoices", 22, DT_INT, -1, kVoice, false, false},
    {L"Oversampling/Rate", 23, DT_ENUM, -1, kParent, false, false},
    {L"Oversampling/Filter", 24, DT_ENUM, -1, kParent, false, false},
    {L"User/Int0", 25, DT_INT, -1, kPatch, false, false},
    {L"Time/BarStartPosition", 26, DT_FLOAT, 0x1C000000, kPatch, false, false},
    {L"Time/Timesignature/Numerator", 27, DT_INT, 0x1D000000, kPatch, false, false},
    {L"Time/Timesignature/Denominator", 28, DT_INT, 0x1E000000, kPatch, false, false},
    {L"Voice/Volume", 29, DT_FLOAT, 0x1F000000, kVoice, kPoly, false},
    {L"Voice/Pan", 30, DT_FLOAT, 0x1F010000, kVoice, kPoly, false},
    {L"Voice/Bender", 31, DT_FLOAT, 0x1F020000, kVoice, kPoly, false},
    {L"Voice/Vibrato", 32, DT_FLOAT, 0x1F030000, kVoice, kPoly, false},
    {L"Voice/Expression", 33, DT_FLOAT, 0x1F040000, kVoice, kPoly, false},
    {L"Voice/Brightness", 34, DT_FLOAT, 0x1F050000, kVoice, kPoly, false},
    {L"Voice/UserControl0", 35, DT_FLOAT, 0x1FC80000, kVoice, kPoly, false},
    {L"Voice/UserControl1", 36, DT_FLOAT, 0x1FC90000, kVoice, kPoly, false},
    {L"Voice/UserControl2", 37, DT_FLOAT, 0x1FCA0000, kVoice, kPoly, false},
    {L"Voice/PortamentoEnable", 38, DT_FLOAT, 0x1A140000, kVoice, kPoly, false},
    {L"SnapModulation", 39, DT_INT, -1, kParent, false, false},
    {L"Portamento", 40, DT_FLOAT, 0x02000005, kVoice, false, kAlloc},
    {L"Voice/GlideStartPitch", 41, DT_FLOAT, 0x12000000, kVoice, kPoly, false},
    {L"BenderRange", 42, DT_FLOAT, 0x03000000, kVoice, false, false},
    {L"SubPatchCommands", 43, DT_INT, -1, kPatch, false, false},
    {L"Processor/OfflineRenderMode", 44, DT_ENUM, -1, kPatch, false, false},
    {L"User/Int1", 45, DT_INT, -1, kPatch, false, false},
    {L"User/Int2", 46, DT_INT, -1, kPatch, false, false},
    {L"User/Int3", 47, DT_INT, -1, kPatch, false, false},
    {L"User/Int4", 48, DT_INT, -1, kPatch, false, false},
    {L"PatchCables", 49, DT_BLOB, -1, kPatch, false, false},
    {L"Processor/SilenceOptimisation", 50, DT_BOOL, -1, kPatch, false, false},
    {L"ProgramCategory", 51, DT_TEXT, -1, kPatch, false, false},
    {L"ProgramCategoriesList", 52, DT_TEXT, -1, kPatch, false, false},
    {L"MpeMode", 53, DT_INT, -1, kPatch, false, false},
    {L"Presets/ProgramModified", 54, DT_BOOL, -1, kPatch, false, false},
    {L"Presets/CanUndo", 55, DT_BOOL, -1, kPatch, false, false},
    {L"Presets/CanRedo", 56, DT_BOOL, -1, kPatch, false, false},
};

// The array takes its length from its rows, so adding a row without raising kHostControlCount, or
// the reverse, stops the build here.
static_assert(std::size(lookup) == kHostControlCount);

constexpr bool idsMatchRows()
{
    for (int32_t i = 0; i < kHostControlCount; ++i)
        if (lookup[i].id != i) return false;
    return true;
}
static_assert(idsMatchRows(), "the host-control table is indexed by id");
// Ties the enum to the table: an enumerator inserted before HC_PATCH_CABLES would make it 50,
// whose row is DT_BOOL, and the build would fail.
static_assert(lookup[HC_PATCH_CABLES].datatype == DT_BLOB && lookup[HC_CAN_REDO].id == 56);

const HostControlRow* row(int32_t id)
{
    // The lower bound matters for HC_NONE (-1), the result of a failed name lookup. Callers must
    // test for null before reading the row.
    return id >= 0 && id < kHostControlCount ? &lookup[id] : nullptr;
}

} // namespace

HostControls StringToHostControl(const std::wstring& name)
{
    if (name.empty()) return HC_NONE;
    // Whole names are compared, case included: "Bender" gives 15, "bender" gives HC_NONE.
    for (const auto& r : lookup)
        if (name == r.name) return static_cast<HostControls>(r.id);
    return HC_NONE;
}

std::wstring GetHostControlName(int32_t id)
{
    const auto* r = row(id);
    return r ? r->name : L"";
}

int32_t GetHostControlDatatype(int32_t id)
{
    const auto* r = row(id);
    // The result is int32_t because EPlugDataType is unsigned and cannot hold kNoDataType (-1).
    return r ? static_cast<int32_t>(r->datatype) : kNoDataType;
}

int32_t GetHostControlAutomation(int32_t id)
{
    const auto* r = row(id);
    return r ? r->automation : -1;
}

std::wstring GetHostControlNameByAutomation(int32_t automationId)
{
    // Ids other than -1 occur once in the table, so row order decides the answer just for -1.
    for (const auto& r : lookup)
        if (r.automation == automationId) return r.name;
    return {};
}

bool AttachesToParentContainer(int32_t id)
{
    const auto* r = row(id);
    return r && r->attachesTo == kParent;
}

bool AttachesToVoiceContainer(int32_t id)
{
    const auto* r = row(id);
    return r && r->attachesTo == kVoice;
}

bool HostControlisPolyphonic(int32_t id)
{
    const auto* r = row(id);
    return r && r->isPolyphonic;
}

bool AffectsVoiceAllocation(int32_t id)
{
    const auto* r = row(id);
    return r && r->affectsVoiceAllocation;
}

bool HostControlRebuildsEngine(int32_t id)
{
    // Works on the id alone, without row(): HC_NONE and ids beyond the table reach the default.
    switch (id) {
    case HC_POLYPHONY:
    case HC_RESERVE_VOICES:
    case HC_OVERSAMPLING_RATE:
    case HC_OVERSAMPLING_FILTER:
    case HC_PATCH_CABLES:
    case HC_SILENCE_OPTIMISATION:
        return true;
    default:
        return false;
    }
}

} // namespace kx::foundation
