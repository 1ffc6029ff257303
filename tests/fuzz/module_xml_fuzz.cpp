// Module XML, the description of a module's pins, parameters and patch points: as a bundle's
// "database.kx.xml" ("Document" > "PluginList", entries for external bundles and extra XML
// for built-in modules) and as the registration text of an SDK module ("PluginList"). Any
// text adds descriptions or nothing; each description lists its pins and parameters in
// order, under the ids it was registered by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "registry/support/DescribeModule.h"

using namespace kx::engine;

namespace {

kxmp::IMpUnknown* noObject()
{
    return nullptr;
}

void describeAll(CModuleFactory& registry)
{
    for (const std::wstring& id : registry.RegisteredIds()) {
        Module_Info* m = registry.GetById(id);
        if (!m)
            std::abort();
        (void)kx::test::describe(*m);
        (void)m->getPinDescriptionByPosition(0);
        (void)m->getGuiPinDescriptionByPosition(1);
        (void)m->getParameterByPosition(0);
        (void)m->GetName();
        (void)m->getWindowType();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    kx::test::MessageCapture quiet;

    // The bundle database, over a registry that already knows one built-in SDK module
    // (its entry adds XML to that module) and one module of the record form.
    CModuleFactory database({[&](const char* name) { return std::string(name) == "database.kx.xml" ? text : std::string(); },
                             [] { return std::wstring(L"/nonexistent"); }});
    database.RegisterPlugin(0, L"KX Fuzz Sdk", &noObject);
    database.FindOrCreateModuleInfo(L"KX Fuzz Record");
    database.RegisterExternalPluginsXmlOnce();
    database.RegisterExternalPluginsXmlOnce(); // read once only
    describeAll(database);

    // The registration text of an SDK module.
    CModuleFactory sdk;
    sdk.RegisterPluginsXml(text.c_str());
    describeAll(sdk);
    return 0;
}
