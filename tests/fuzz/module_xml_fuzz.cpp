// Module XML, the description of a module's pins, parameters and patch points: as a bundle's
// "database.kx.xml" ("Document" > "PluginList", entries for external bundles and extra XML
// for built-in modules) and as the registration text of an SDK module ("PluginList"). Any
// text adds descriptions or nothing; each description lists its pins and parameters in
// order, under the ids it was registered by.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "registry/support/DescribeModule.h"
#include "support/fuzz_input.h"

namespace {

kxmp::IMpUnknown* noObject()
{
    return nullptr;
}

// Pin ids at INT_MAX make the next pin's number overflow: a known fault being mended (ids
// range-checked before arithmetic). Such documents stay out until then. The numbering
// rule is the reader's: a pin without an id follows the previous pin of its section.
bool hasPinIdAtLimit(const TiXmlNode* node)
{
    for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
        int number = 0;
        for (const TiXmlElement* pin = e->FirstChildElement("Pin"); pin; pin = pin->NextSiblingElement("Pin")) {
            int id = number;
            pin->QueryIntAttribute("id", &id);
            if (id == INT_MAX)
                return true;
            number = id + 1;
        }
        if (hasPinIdAtLimit(e))
            return true;
    }
    return false;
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
    // TinyXML recurses once per nesting level; a bound on depth is being added to the
    // readers themselves (a known fault). Until then such documents would only find that.
    if (kxfuzz::xmlNestsDeeperThan(text, 1000))
        return 0;
    {
        TiXmlDocument document;
        document.Parse(text.c_str());
        if (!document.Error() && hasPinIdAtLimit(&document))
            return 0;
    }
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
