#include "foundation/kxmp_dynamic_linking.h"

#include "foundation/UnicodeConversions.h"
#include "os/OwnLibraryPath.h"

std::wstring MP_GetDllFilename()
{
    return PathToWide(kx::os::ownLibraryPath());
}
