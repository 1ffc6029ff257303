// Races that ThreadSanitizer reports inside system libraries, not in our code. Linked into
// every test binary; ThreadSanitizer asks for this hook at start.
#include "tools/kestrix-host/SystemLibraryRaces.h"

extern "C" const char* __tsan_default_suppressions()
{
    return KX_SYSTEM_LIBRARY_RACES;
}
