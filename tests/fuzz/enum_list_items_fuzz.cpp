// Enum lists as patch files, module descriptions and parameter metadata give them. The list
// converter's table has between 1 and the capped number of entries, and the walk ends
// quickly (a "range" of billions is cut, never walked whole). The conversions parameters
// use (it_enum_list) give selectable values only, positions within [0, 1], and labels of
// values the list holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UnicodeConversions.h"
#include "foundation/it_enum_list.h"
#include "modules/ug_voltage_to_enum.h"

using namespace kx::foundation;

using namespace kx::modules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring list = Utf8ToWstring(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<int16_t> values = kx::modules::enumItemValues(list);
    if (values.empty() || values.size() > static_cast<size_t>(kx::modules::kMaxListItems))
        std::abort();

    it_enum_list it(list);
    bool selectable = it.IsRange() && it.size() > 0;
    if (!it.IsRange())
        for (it.First(); !it.IsDone() && !selectable; it.Next())
            selectable = !it.IsSeparator();
    for (float x : {0.0f, 0.25f, 0.5f, 1.0f, -3.0f, 7.0f}) {
        const int32_t value = normalised_to_enum(list, x);
        if (selectable ? !IsValidValue(list, value) : value != 0)
            std::abort();
        const float back = enum_to_normalised(list, value);
        if (!(back >= 0.0f && back <= 1.0f))
            std::abort();
        if (selectable && ForceValidValue(list, value) != value)
            std::abort();
    }
    for (int32_t value : {0, 1, -1, INT32_MAX, INT32_MIN, get_enum_range_lo(list), get_enum_range_hi(list)}) {
        const int32_t forced = ForceValidValue(list, value);
        if (selectable && !IsValidValue(list, forced))
            std::abort();
        if (!IsValidValue(list, value) && !enum_get_substring(list, value).empty())
            std::abort();
    }
    return 0;
}
