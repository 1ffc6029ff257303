/*
 * Expands the module list twice, first to declare each file's init function and then to call it
 * once per process, after the engine's own modules.
 */
#include "modules/KxBuiltInModules.h"

#include <mutex>

#include "parameters/KxEngineModules.h"

namespace kx::modules {

#define KX_MODULE_FILE(file) void kx_static_library_init_##file();
#include "modules/ModuleFiles.inc"
#undef KX_MODULE_FILE

void initialiseBuiltInModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        parameters::initialiseEngineModules();
#define KX_MODULE_FILE(file) kx_static_library_init_##file();
#include "modules/ModuleFiles.inc"
#undef KX_MODULE_FILE
    });
}

} // namespace kx::modules
