// Base64 text of blobs in patch, preset and parameter files: decoding never over-reads, a
// refused text leaves nothing behind, and whatever decodes or is encoded round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Base64.h"

using namespace kx::foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string decoded;
    if (Base64::decode(input, decoded)) {
        std::string again;
        if (!Base64::decode(Base64::encode(decoded), again) || again != decoded)
            std::abort();
    } else if (!decoded.empty()) {
        std::abort();
    }

    std::string back;
    if (!Base64::decode(Base64::encode(input), back) || back != input)
        std::abort();
    return 0;
}
