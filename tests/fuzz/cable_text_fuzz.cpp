// The text of the user's patch cables as presets and host state carry it ("PatchCables"):
// any bytes give a list or nothing, and the list written out reads back as the same list.
// The editor reads lists in patch_cables, the engine connects them in dsp_patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/PatchCables.h"

using namespace kx::foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kx::foundation::PatchCables list(RawView(data, size));
    const RawData text = list.Serialise();
    const RawView written(text);
    if (written.empty() || written.bytes()[written.size - 1] != 0)
        std::abort();
    const kx::foundation::PatchCables again(written);
    if (again.cables != list.cables)
        std::abort();
    return 0;
}
