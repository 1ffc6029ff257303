// The enum list a patch file gives a list converter's output plug: whatever the text, the
// converter's table has between 1 and the capped number of entries, and the walk ends
// quickly (a "range" of billions is cut, never walked whole).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UnicodeConversions.h"
#include "modules/ug_voltage_to_enum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring list = Utf8ToWstring(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<int16_t> values = kxmodules::enumItemValues(list);
    if (values.empty() || values.size() > static_cast<size_t>(kxmodules::kMaxListItems))
        std::abort();
    return 0;
}
