#pragma once
// The path of the shared library (or executable) that holds our own code, found
// with dladdr. The plug-in's bundle and resources are located from it.
#include <string>

namespace kx::os {

// Any thread. Absolute path of the file that contains the code at `address`,
// or empty when the loader does not know it.
std::string libraryPathOf(const void* address);

// Any thread. Absolute path of the file that this library was linked into.
std::string ownLibraryPath();

} // namespace kx::os
