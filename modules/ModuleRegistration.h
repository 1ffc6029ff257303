#pragma once
// What every built-in module file uses to register itself and to stay linked.
//
// A module file ends with its registrations, run as static initialisers, and its link keeper:
//
//   namespace {
//   const bool registered = registerNumbered(L"VCA", 413, 303, &ug_vca::CreateObject, 0x100);
//   }
//   KX_MODULE_LINK_KEEPER(ug_vca)
//
// and is named in modules/ModuleFiles.inc, so initialiseBuiltInModules() refers to every file.
// The SDK form (kxmp::Register<T>::withXml) and the internal-XML form
// (internalSdk::Register<T>::withXml) are used directly.
#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"

namespace kx::modules {

// Numbered form: an id with the editor's name and group numbers. The registry builds a
// prototype through createObject to list the pins. The first registration of an id wins.
inline bool registerNumbered(const wchar_t* id, int nameNumber, int groupNumber, engine::ModuleFactoryFunction createObject,
                             int flags)
{
    return engine::CModuleFactory::Instance().RegisterModule(
        new engine::Module_Info(id, nameNumber, groupNumber, nullptr, createObject, flags));
}

// Named form: an id with a name and a group text.
inline bool registerNamed(const wchar_t* id, const wchar_t* name, const wchar_t* group,
                          engine::ModuleFactoryFunction createObject, int flags)
{
    return engine::CModuleFactory::Instance().RegisterModule(new engine::Module_Info(id, name, group, nullptr, createObject, flags));
}

// The empty function that keeps a module file (and its registrations) in the link.
#define KX_MODULE_LINK_KEEPER(file) \
    void kx_static_library_init_##file() {}

} // namespace kx::modules
