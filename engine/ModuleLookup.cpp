/*
 * Looks up module types in the registry by id and builds modules from them; a null type passes
 * through as null.
 */
#include "engine/ModuleLookup.h"

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"

namespace kx::engine {

Module_Info* findModuleType(const std::wstring& id)
{
    return CModuleFactory::Instance().GetById(id);
}

ug_base* buildModule(Module_Info* type)
{
    return type ? type->BuildSynthOb() : nullptr;
}

ug_base* buildModuleById(const std::wstring& id)
{
    return buildModule(findModuleType(id));
}

} // namespace kx::engine
