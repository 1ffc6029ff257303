// Program files (.fxp) as the controller reads them: lengths are taken only where the bytes
// hold them, and an accepted program is written and read again to the same text. The id
// that the reader accepts is the one in the input, so every input reaches the chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/presets/Vst2PresetUtil.h"

using namespace kx::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    int32_t id = 0;
    if (size >= 36)
        std::memcpy(&id, data + 32, 4);
    const std::string xml = Vst2PresetUtil::ReadPresetBytes(bytes, 1, id);
    if (xml.size() > bytes.size())
        std::abort();
    if (!xml.empty() && Vst2PresetUtil::ReadPresetBytes(Vst2PresetUtil::programFileBytes(id, "p", xml), id, id) != xml)
        std::abort();
    return 0;
}
