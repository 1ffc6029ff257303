#pragma once
// The path of the plug-in's own library file.
#include <string>

namespace kx::foundation {

// Any thread. Full path of the library (or, in tests, the program) that holds
// this code; empty when the loader cannot tell.
std::wstring MP_GetDllFilename();

} // namespace kx::foundation
