/*
 * Keeps a map from module id to description and fills it from code registrations and from XML
 * lists. Static initialisers reach it through Instance(), directly or through the SDK's
 * registration list, whose records arrive at Register and are passed on by kind. A new id gets a
 * new description; a known one is merged into or keeps its first. The bundle database follows the
 * same list rules as registered XML, but is read once and under a mutex.
 */
#include "engine/CModuleFactory.h"

#include "engine/ModuleMessageSink.h"
#include "engine/ModuleXml.h"
#include "engine/Module_Info3.h"
#include "engine/Module_Info3_internal.h"
#include "foundation/BundleInfo.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/XmlLimits.h"

#include <tinyxml.h>

namespace kx::engine {
using namespace foundation;

// The plug-in shell's hook for extra built-in modules. Weak: a program
// without the shell (tests, tools) has none.
void initialise_kestrix_extra_modules(bool) __attribute__((weak));

namespace {

// Null until Instance() has built the registry and again once that registry is destroyed; it does
// not own it.
CModuleFactory* processRegistry = nullptr;

// The SDK's list takes a plain function, so the registry is reached through the pointer above. A
// registration that comes while the pointer is null is answered with MP_FAIL instead of touching a
// registry that does not exist.
int32_t toProcessRegistry(const kxmp::MpRegistration& registration) {
    return processRegistry ? processRegistry->Register(registration) : kxmp::MP_FAIL;
}

// Both functions ask BundleInfo when they are called, not when the registry is built, so creating
// the registry during static initialisation does not query the bundle.
CModuleFactory::BundleAccess processBundleAccess() {
    return {[](const char* name) { return BundleInfo::instance()->getResource(name); },
            [] { return BundleInfo::instance()->getKxmFolder(); }};
}

Module_Info3_internal* asInternal(Module_Info* description) {
    return dynamic_cast<Module_Info3_internal*>(description);
}

} // namespace

CModuleFactory& CModuleFactory::Instance() {
    // Touch the SDK's registration list first: it is then built before the
    // registry and destroyed after it, so the registry can detach at exit.
    static const bool listReady = (kxmp::attachRegistrationSink(nullptr), true);
    static CModuleFactory instance(processBundleAccess());
    static const bool attached = [] {
        // Set before the sink is attached: attaching hands over the waiting registrations, and
        // toProcessRegistry would refuse them while the pointer is still null.
        processRegistry = &instance;
        kxmp::attachRegistrationSink(&toProcessRegistry);
        return true;
    }();
    (void)listReady;
    (void)attached;
    return instance;
}

CModuleFactory::CModuleFactory(BundleAccess access) : access_(std::move(access)) {}

CModuleFactory::~CModuleFactory() {
    // A registry of a test or tool is not the process's one, so its end leaves the sink attached.
    if (processRegistry == this) {
        kxmp::attachRegistrationSink(nullptr);
        processRegistry = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Lookups

Module_Info* CModuleFactory::GetById(const std::wstring& id) const {
    auto it = modules_.find(id);
    return it == modules_.end() ? nullptr : it->second.get();
}

kxmp::IMpUnknown* CModuleFactory::Create(int side, const std::wstring& id) {
    Module_Info* description = GetById(id);
    return description ? description->Build(side, false) : nullptr;
}

std::vector<std::wstring> CModuleFactory::RegisteredIds() const {
    std::vector<std::wstring> ids;
    ids.reserve(modules_.size());
    for (const auto& [id, description] : modules_)
        ids.push_back(id);
    return ids;
}

// ---------------------------------------------------------------------------
// Built-in forms

bool CModuleFactory::RegisterModule(Module_Info* description) {
    std::unique_ptr<Module_Info> owned(description);
    if (!owned || owned->UniqueId().empty())
        return false;
    // try_emplace moves from owned only when it inserts. With a taken id the pointer stays here
    // and deletes the new description on return, and the answer is still true.
    modules_.try_emplace(owned->UniqueId(), std::move(owned));
    return true;
}

Module_Info* CModuleFactory::FindOrCreateModuleInfo(const std::wstring& id) {
    // operator[] adds a null slot for a new id, which is filled before the return, so one search
    // serves both cases.
    auto& slot = modules_[id];
    if (!slot)
        slot = std::make_unique<Module_Info>(id);
    return slot.get();
}

bool CModuleFactory::RegisterModule(module_description_dsp& record) {
    const std::wstring id = Utf8ToWstring(record.id);
    if (id.empty())
        return false;  // no lookup could ever find it
    FindOrCreateModuleInfo(id)->Register(record);
    return true;
}

bool CModuleFactory::RegisterModule(module_getter getModule, pin_getter getPin) {
    if (!getModule)
        return false;
    module_description record;
    getModule(record);
    const std::wstring id = Utf8ToWstring(record.id);
    if (id.empty())
        return false;
    FindOrCreateModuleInfo(id)->Register(record, getPin);
    return true;
}

// ---------------------------------------------------------------------------
// SDK forms

int32_t CModuleFactory::RegisterPlugin(int side, const wchar_t* id, kxmp::MpFactoryFunction factory) {
    if (!id || !*id)
        return -1;
    Module_Info* existing = GetById(id);
    if (!existing) {
        auto created = std::make_unique<Module_Info3_internal>(id);
        existing = created.get();
        modules_.emplace(id, std::move(created));
    }
    Module_Info3_internal* internal = asInternal(existing);
    if (!internal)
        return -1;
    // A second factory for a side is ignored: the first stays.
    internal->RegisterPluginConstructor(side, factory);
    return 0;
}

int32_t CModuleFactory::RegisterPluginWithXml(int side, const char* xml, kxmp::MpFactoryFunction factory) {
    // The id stands inside the XML, so the description is built first to learn it. If the id turns
    // out to be taken, this new description is dropped on return and its XML is not merged.
    auto built = std::make_unique<Module_Info3_internal>(xml);
    const std::wstring id = built->UniqueId();
    if (id.empty())
        return -1;  // the text did not parse or had no Plugin
    if (Module_Info* existing = GetById(id)) {
        // The same XML registered twice: the factory joins the first description.
        if (Module_Info3_internal* internal = asInternal(existing))
            internal->RegisterPluginConstructor(side, factory);
        return 0;
    }
    built->RegisterPluginConstructor(side, factory);
    modules_.emplace(id, std::move(built));
    return 0;
}

void CModuleFactory::RegisterPluginsXml(const char* xml) {
    TiXmlDocument document;
    if (!kx::foundation::parseBoundedXml(document, xml ? xml : ""))
        return;
    if (TiXmlElement* list = document.FirstChildElement("PluginList"))
        RegisterPluginsXml(list);
}

void CModuleFactory::RegisterPluginsXml(TiXmlNode* pluginList) {
    if (!pluginList)
        return;
    for (TiXmlElement* plugin = pluginList->FirstChildElement("Plugin"); plugin;
         plugin = plugin->NextSiblingElement("Plugin")) {
        const std::wstring id = wideAttribute(plugin, "id");
        // Looked up anew for each entry, so it also finds descriptions filed by earlier entries of
        // the same list.
        if (Module_Info* existing = GetById(id)) {
            if (Module_Info3_internal* internal = asInternal(existing)) {
                internal->ScanXml(plugin);
            } else {
                // Only this entry is skipped: one clash must not hide the
                // modules listed after it.
                reportModuleMessage(L"module XML: id '" + id +
                                        L"' is taken by a module of another kind; entry skipped.");
            }
            continue;
        }
        // A file name: its bytes are kept even where they are not UTF-8.
        const std::wstring file = PathToWide(attribute(plugin, "imbeddedFilename"));
        std::unique_ptr<Module_Info> created;
        if (!file.empty()) {
            // Calling an empty std::function throws, so a registry built without access passes an
            // empty folder instead.
            const std::wstring folder = access_.pluginFolder ? access_.pluginFolder() : std::wstring();
            created = std::make_unique<Module_Info3>(file, std::wstring(), folder);
        } else {
            created = std::make_unique<Module_Info3_internal>(id.c_str());
        }
        created->ScanXml(plugin);
        // The key is the id the description reports after its scan; if that id is already filed,
        // try_emplace leaves the new description here and it is deleted.
        const std::wstring key = created->UniqueId();
        modules_.try_emplace(key, std::move(created));
    }
}

int32_t CModuleFactory::Register(const kxmp::MpRegistration& registration) {
    switch (registration.kind) {
    case kxmp::MpRegistrationKind::Factory:
        return RegisterPlugin(registration.side, registration.id.c_str(), registration.factory);
    case kxmp::MpRegistrationKind::FactoryWithXml:
        return RegisterPluginWithXml(registration.side, registration.xml.c_str(), registration.factory);
    case kxmp::MpRegistrationKind::Xml:
        RegisterPluginsXml(registration.xml.c_str());
        return 0;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Database

void CModuleFactory::RegisterExternalPluginsXmlOnce(TiXmlNode*) {
    // Held for the whole read, so a second caller returns only after the first has finished. The
    // registration calls below do not take this mutex, so they can run under it.
    std::lock_guard lock(databaseMutex_);
    if (databaseRead_)
        return;
    // Marked before reading: a database that fails is not read again.
    databaseRead_ = true;
    const std::string text = access_.readResource ? access_.readResource("database.kx.xml") : std::string();
    if (text.empty())
        return;
    TiXmlDocument document;
    if (!kx::foundation::parseBoundedXml(document, text))
        return;
    TiXmlElement* root = document.FirstChildElement("Document");
    if (!root)
        return;
    RegisterPluginsXml(root->FirstChildElement("PluginList"));
}

// A weak function that nobody defines has a null address, hence the test before the call.
void CModuleFactory::initialise_kestrix_modules(bool callAnchors) {
    if (!callAnchors)
        return;
    // The built-in modules form an OBJECT library, so every module file is
    // linked with its registrations; the shell's hook is what remains.
    if (initialise_kestrix_extra_modules)
        initialise_kestrix_extra_modules(true);
}

// RegisterModule owns the new description from the call on, whether it is filed or not. Going
// through Instance() builds the registry on first use, so the order in which module files run
// their initialisers does not matter.
bool internalSdk::RegisterPlugin(ModuleFactoryFunction createObject, const char* xml) {
    return CModuleFactory::Instance().RegisterModule(new Module_Info(createObject, xml));
}

} // namespace kx::engine
