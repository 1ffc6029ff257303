/*
 * Turns the library path that the os layer reports into a wide string.
 */
#include "foundation/kxmp_dynamic_linking.h"

#include "foundation/UnicodeConversions.h"
#include "os/OwnLibraryPath.h"

namespace kx::foundation {

std::wstring MP_GetDllFilename()
{
    return PathToWide(os::ownLibraryPath());
}

} // namespace kx::foundation
