#pragma once
// The plug-in's class factory: one process-wide object (not reference counted) that reads
// the plug-in's identity from the bundle resource "factory.kx.xml" on its first use and
// reports two classes, the audio processor (KxProcessor) and the edit controller
// (VST3Controller). The rest of the shell asks it for the identity: names, class ids, the
// program ids of preset files, the output layout.
//
// Threads: any. The first use reads the file once under a once-flag; afterwards the
// factory is read-only.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace kx::plugin {

// The identity as "factory.kx.xml" gives it. Missing elements and attributes read as empty
// (ids zero, VST2 id -1 when the file is unreadable, 0 when only "PluginID" is absent).
// A file that is missing or not well-formed gives no identity at all: the factory then
// reports no classes.
struct FactoryIdentity {
    bool readable = false;
    // What the file gets wrong that the factory lives with (a class id that is missing or
    // not one, so the class is {00000000-...}); printed on standard error at load.
    std::vector<std::string> problems;
    std::string vendorName, vendorUrl, vendorEmail;
    std::string pluginName, version, subCategories;
    Steinberg::TUID processorId{};
    Steinberg::TUID controllerId{};
    int32_t latencyCompensation = 0;
    bool outputsAsStereoPairs = false;
    bool emulateIgnorePC = false;
    std::string outputNames;
    int32_t vst2Id = -1;

    static FactoryIdentity parse(const std::string& xml);
};

// A class id from its registry text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal,
// either case); false, and `out` all zero, for anything else.
bool parseClassId(const char* text, Steinberg::TUID out);

class MyVstPluginFactory : public Steinberg::IPluginFactory3 {
public:
    static constexpr const char* kSdkVersion = "VST 3.7.0";
    static constexpr int32_t kManyInstances = 0x7FFFFFFF;

    static MyVstPluginFactory* GetInstance();

    // --- FUnknown: owned by the process, so nothing is counted.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

    // --- IPluginFactory, IPluginFactory2, IPluginFactory3
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) SMTG_OVERRIDE;
    // 2 (processor and controller), or 0 without a readable identity file.
    Steinberg::int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown*) SMTG_OVERRIDE { return Steinberg::kNotImplemented; }

    // Reads the identity now (nothing else calls it; every service does so itself).
    void initialize() { initializeFactory(); }

    // --- For the rest of the shell
    // Index 0: the "PluginID" value; else 2 (invalid argument).
    int32_t getVst2Id(int32_t index);
    // Index 0: four bytes derived from the processor class id (program files); else 2.
    int32_t getVst2Id64(int32_t index);
    // Byte k (k = 0..3, least significant first) = id[k] + id[k+4] + id[k+8] + id[k+12] + 0x41,
    // modulo 256, over the id's bytes in the order the host receives them.
    static int32_t vst2Id64Of(const Steinberg::TUID id);
    const std::string& getVendorName() const { return identity_.vendorName; }
    const std::string& getPluginName() { initializeFactory(); return identity_.pluginName; }
    bool GetOutputsAsStereoPairs() const { return identity_.outputsAsStereoPairs; }
    // The label of entry `index` of "outputNames", or "AudioOutput".
    std::wstring GetOutputsName(int32_t index) const;
    const FactoryIdentity& identity() { initializeFactory(); return identity_; }

private:
    MyVstPluginFactory() = default;
    void initializeFactory();
    // PClassInfo, and PClassInfo2 and PClassInfoW: the same content, 8-bit or 16-bit texts.
    template <class Info>
    Steinberg::tresult fillClassInfo(Steinberg::int32 index, Info* info);

    std::once_flag once_;
    FactoryIdentity identity_;
};

} // namespace kx::plugin
