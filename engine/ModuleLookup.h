#pragma once
// The modules that the engine inserts by id (converters, adders, setters, redirectors) are
// found in the module registry like patch modules. Build thread.
#include <string>

namespace kx::engine {

class Module_Info;
class ug_base;

// The registered description of `id`, or null.
Module_Info* findModuleType(const std::wstring& id);
// A new module of the description (owned by the caller), or null.
ug_base* buildModule(Module_Info* type);
ug_base* buildModuleById(const std::wstring& id);

} // namespace kx::engine
