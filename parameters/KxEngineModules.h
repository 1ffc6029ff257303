#pragma once
// One start-up call that makes every engine-inserted module available to the module
// registry and installs the engine's factories and adapters.
//
// kx_parameters is a static library whose module files register themselves from static
// initialisers; the linker drops such a file unless something refers to it. Calling
// initialiseEngineModules() refers to all of them, so any binary that builds engines
// (the plug-in processor, tests, benchmarks) gets the same set.

namespace kx::parameters {

// Any thread. Idempotent: the first call does the work, later and concurrent calls wait
// for it and return. Call before the first patch build.
void initialiseEngineModules();

} // namespace kx::parameters
