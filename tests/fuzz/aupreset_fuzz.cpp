// Property-list presets (.aupreset) as the controller reads them: any text gives the preset
// XML of its "KXPRESET" string, or nothing, and never crashes the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/presets/AuPresetUtil.h"

using namespace kx::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml = AuPresetUtil::ReadPresetText(std::string(reinterpret_cast<const char*>(data), size));
    // Touch what came back.
    volatile size_t sum = 0;
    for (char c : xml)
        sum = sum + static_cast<unsigned char>(c);
    return 0;
}
