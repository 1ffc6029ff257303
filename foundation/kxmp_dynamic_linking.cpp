#include "foundation/kxmp_dynamic_linking.h"

#include "foundation/UnicodeConversions.h"
#include "os/OwnLibraryPath.h"

std::wstring MP_GetDllFilename()
{
    return Utf8ToWstring(kx::os::ownLibraryPath());
}
