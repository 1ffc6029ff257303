#pragma once
// The module registry: the one place where a module type is found by its id.
//
// It is filled in two stages. Before the host calls anything, static
// initialisers of the module files register their modules (the forms below;
// SDK registrations made before the registry exists wait in the SDK's list and
// are taken over when Instance() first runs). Later, once per process, the
// bundle database "database.kx.xml" adds the descriptions of external module
// bundles and XML detail for compiled-in SDK modules.
//
// Threads: registration runs on the loader's thread; the database is read once
// under the registry's mutex by whichever of the controller and the processor
// asks first; afterwards the map is only read, and lookups take no lock.

#include "engine/Module_Info.h"
#include "sdk/mp_registration.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TiXmlNode;

namespace kx::engine {

class CModuleFactory {
public:
    // Where the registry finds the bundle database and the external bundles.
    struct BundleAccess {
        // The whole content of a bundle resource; empty when missing.
        std::function<std::string(const char* name)> readResource;
        // The folder of external module bundles; empty when unknown.
        std::function<std::wstring()> pluginFolder;
    };

    // The process's registry, created on first use (which also takes over the
    // SDK registrations made so far); reads the bundle through BundleInfo.
    static CModuleFactory& Instance();

    // A registry of one's own (tests, tools). An empty access reads nothing.
    explicit CModuleFactory(BundleAccess access = {});
    ~CModuleFactory();
    CModuleFactory(const CModuleFactory&) = delete;
    CModuleFactory& operator=(const CModuleFactory&) = delete;

    // Any thread once filled. The description registered under exactly this id, or null.
    Module_Info* GetById(const std::wstring& id) const;
    // A new SDK object of the side for the id (one reference for the caller), or null.
    kxmp::IMpUnknown* Create(int side, const std::wstring& id);
    // The registered ids in order.
    std::vector<std::wstring> RegisteredIds() const;

    // Numbered, named and internal-XML forms: files a description the caller
    // built and takes ownership. An empty id deletes it and answers false; a
    // taken id deletes it and keeps the first (true).
    bool RegisterModule(Module_Info* description);
    // The description under id, created empty when there is none.
    Module_Info* FindOrCreateModuleInfo(const std::wstring& id);
    // Record form: merges into the found or new description; false for an empty id.
    bool RegisterModule(module_description_dsp& record);
    // Getter form: merges GUI pins into the found or new description; false for an empty id.
    bool RegisterModule(module_getter getModule, pin_getter getPin);

    // SDK forms. Adds a factory for the side to the internal SDK description of
    // id (created when new): 0, or -1 when id belongs to another kind.
    int32_t RegisterPlugin(int side, const wchar_t* id, kxmp::MpFactoryFunction factory);
    // Builds an internal SDK description from the text's first Plugin, files it
    // unless its id is taken, and adds the factory to the one it built: 0.
    int32_t RegisterPluginWithXml(int side, const char* xml, kxmp::MpFactoryFunction factory);
    // Registers the plugins of a text's top-level PluginList; a text that does
    // not parse registers nothing.
    void RegisterPluginsXml(const char* xml);
    // The PluginList rules: merge into internal SDK descriptions, create
    // internal or external ones. An entry whose id belongs to another kind of
    // description is skipped; the rest of the list is still read.
    void RegisterPluginsXml(TiXmlNode* pluginList);
    // One SDK registration as the SDK's registration list carries it.
    int32_t Register(const kxmp::MpRegistration& registration);

    // Once per registry: reads "database.kx.xml". The argument is not used.
    // Any thread: a second caller waits until the first has read it.
    void RegisterExternalPluginsXmlOnce(TiXmlNode* = nullptr);

    // Calls every built-in module file's link anchor, then the shell's hook,
    // when the argument is true.
    static void initialise_kestrix_modules(bool callAnchors);

private:
    std::map<std::wstring, std::unique_ptr<Module_Info>> modules_;
    BundleAccess access_;
    std::mutex databaseMutex_;
    bool databaseRead_ = false;  // guarded by databaseMutex_
};

// Internal-XML form of the built-in modules (internalSdk::Register<T>::withXml).
namespace internalSdk {
bool RegisterPlugin(ModuleFactoryFunction createObject, const char* xml);

template <class T>
struct Register {
    static bool withXml(const char* xml) { return internalSdk::RegisterPlugin(&T::CreateObject, xml); }
};
} // namespace internalSdk

} // namespace kx::engine
