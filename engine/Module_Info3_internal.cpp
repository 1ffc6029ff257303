/*
 * Describes a compiled-in module from its XML text and builds its objects from factory functions
 * kept by side. The XML and the factories arrive separately, so a description may exist with
 * either one missing; Build then simply finds no factory for the side and returns null.
 */
#include "engine/Module_Info3_internal.h"

#include "engine/ModuleMessageSink.h"
#include "engine/ModuleXml.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/XmlLimits.h"
#include "sdk/mp_ptr.h"

#include <tinyxml.h>

namespace kx::engine {
using namespace foundation;

Module_Info3_internal::Module_Info3_internal(const wchar_t* id) : Module_Info3_base(id ? id : L"") {}

Module_Info3_internal::Module_Info3_internal(const char* xml) {
    TiXmlDocument document;
    std::string why;
    // Null text is parsed as an empty one, so it takes the same path as any other text.
    if (!kx::foundation::parseBoundedXml(document, xml ? xml : "", &why)) {
        std::wstring where;
        if (document.ErrorRow() > 0)  // a refused document has no place of error
            where = L" (row " + std::to_wstring(document.ErrorRow()) + L", column " +
                    std::to_wstring(document.ErrorCol()) + L")";
        reportModuleMessage(L"module XML: " + Utf8ToWstring(why) + where);
        return;
    }
    // Text that parses but holds no Plugin leaves the description unfilled, without a message.
    if (TiXmlElement* plugin = firstPlugin(document))
        Module_Info3_base::ScanXml(plugin);
}

int Module_Info3_internal::RegisterPluginConstructor(int side, kxmp::MpFactoryFunction factory) {
    // A null factory is refused like a duplicate, so Build can call whatever it finds in the map
    // without a check.
    if (!factory || factories_.count(side))
        return -1;
    factories_[side] = factory;
    return 0;
}

kxmp::IMpUnknown* Module_Info3_internal::Build(int side, bool) {
    auto it = factories_.find(side);
    return it == factories_.end() ? nullptr : it->second();
}

ug_base* Module_Info3_internal::BuildSynthOb() {
    // Building straight from this description is what the registry's
    // Create(0, id) would do, without depending on which registry holds it.
    auto object = kxmp::MpPtr<kxmp::IMpUnknown>::attach(Build(0, false));
    if (!object)
        return nullptr;
    // wrapPlugin2 takes no reference from the caller, so object still releases the one from Build
    // on return.
    return wrapPlugin2(object.get());
}

} // namespace kx::engine
