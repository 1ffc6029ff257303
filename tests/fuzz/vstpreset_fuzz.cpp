// VST 3 preset files as the controller reads them: whatever the bytes, the chunk list and
// the component state are taken only from within them, and a preset that is read back is
// written and read again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/presets/VstPresetUtil.h"

using namespace kx::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string category;
    const std::string xml = VstPresetUtil::ReadPresetBytes(bytes, &category);
    if (xml.size() > bytes.size())
        std::abort();
    if (xml.empty())
        return 0;
    const Steinberg::TUID id = {};
    std::string again;
    if (VstPresetUtil::ReadPresetBytes(VstPresetUtil::presetFileBytes(category, "v", "p", id, xml), &again) != xml ||
        again != category)
        std::abort();
    return 0;
}
