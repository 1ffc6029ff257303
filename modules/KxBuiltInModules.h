#pragma once

namespace kx::modules {

// One start-up call that makes every module available to the module registry: the engine's
// own modules and adapters (initialiseEngineModules) and every built-in module file.
//
// Any thread. Idempotent. Call before the first patch build (plug-in, tests, benchmarks).
void initialiseBuiltInModules();

} // namespace kx::modules
