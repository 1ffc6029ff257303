/*
 * Presents the plug-in to a VST3 host as a class factory described by the resource factory.kx.xml.
 * FactoryIdentity::parse turns that XML into names, class ids and options; initializeFactory runs
 * it once and hands the VST2 id and the preset folder on to BundleInfo. The class queries then
 * answer from the shared identity_: a readable document gives two classes, index 0 the processor
 * and index 1 the controller, and an unreadable one gives none. createInstance makes either object
 * and passes the caller its reference.
 */
#include "plugin/MyVstPluginFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <tinyxml.h>

#include "foundation/BundleInfo.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/XmlLimits.h"
#include "foundation/it_enum_list.h"
#include "plugin/KxProcessor.h"
#include "plugin/VST3Controller.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace kx::plugin {
using namespace foundation;
using namespace Steinberg;

namespace {

// Copies UTF-8 text into a fixed 8-bit field, cut to capacity - 1 bytes at a character
// boundary, zero-terminated.
void copyField(char8* field, size_t capacity, const std::string& text)
{
    size_t n = std::min(text.size(), capacity - 1);
    // text[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so n moves back to the lead byte, which is then left out too. With
    // capacity 5, "abc" plus a two-byte character gives n = 4, then 3, and "abc" is stored.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// The same for a 16-bit field: real UTF-16, cut before a surrogate pair would be split.
void copyField(char16* field, size_t capacity, const std::string& text)
{
    const std::u16string wide = QdUnicodeConversions::Utf8ToUtf16(text);
    size_t n = std::min(wide.size(), capacity - 1);
    // A high surrogate as the last kept unit would lose its partner. With capacity 4, two letters
    // and one surrogate pair give n = 3, then 2.
    if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(field, wide.data(), n * sizeof(char16));
    field[n] = 0;
}

// A missing element and a missing attribute both give an empty string; the null test is needed
// because std::string must not be built from a null pointer.
std::string attribute(const TiXmlElement* e, const char* name)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    return v ? std::string(v) : std::string();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Expects 38 characters: 32 hex digits in groups of 8-4-4-4-12, four dashes and two braces. out is
// zeroed first and filled only once the whole text has passed, so a failure leaves zeros and not
// half an id.
bool parseClassId(const char* text, TUID out)
{
    std::memset(out, 0, sizeof(TUID));
    if (!text || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}')
        return false;
    TUID id{};
    int byte = 0;
    for (int i = 1; i < 37;) {
        // The dash positions. Each group has an even number of digits, so stepping by pairs lands
        // exactly on every one of them.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // Bytes are stored in text order: a text starting "{12AB" gives 0x12 in id[0] and 0xAB in
        // id[1].
        id[byte++] = static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    std::memcpy(out, id, sizeof(TUID));
    return true;
}

FactoryIdentity FactoryIdentity::parse(const std::string& xml)
{
    FactoryIdentity f;
    TiXmlDocument doc;
    const TiXmlElement* root = foundation::parseBoundedXml(doc, xml, nullptr, TIXML_ENCODING_UTF8) ? doc.RootElement() : nullptr;
    if (xml.empty() || !root)
        return f;
    // Set before the plug-in data is looked up, so a document that parses but has no Plugin
    // element counts as readable too.
    f.readable = true;
    if (const TiXmlElement* vendor = root->FirstChildElement("Vendor")) {
        f.vendorName = attribute(vendor, "Name");
        f.vendorUrl = attribute(vendor, "Url");
        f.vendorEmail = "mailto:" + attribute(vendor, "Email");
    }
    f.vst2Id = 0;
    const TiXmlElement* plugins = root->FirstChildElement("Plugins");
    const TiXmlElement* plugin = plugins ? plugins->FirstChildElement("Plugin") : nullptr;
    if (!plugin)
        return f;
    f.pluginName = attribute(plugin, "Name");
    f.version = attribute(plugin, "Version");
    // std::pair deduces a pointer from each array, so id points into f and parseClassId fills the
    // field in place. A bad id is reported in problems and does not stop the parsing.
    for (const auto& [name, id] : {std::pair{"ProcessorId", f.processorId}, std::pair{"ControllerId", f.controllerId}}) {
        const char* text = plugin->Attribute(name);
        if (parseClassId(text, id))
            continue;
        const std::string what = text == nullptr ? std::string(name) + " is missing"
                                                 : std::string(name) + " \"" + Utf8Prefix(text, 64) + "\" is not a class id";
        f.problems.push_back(what + " ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}): the class is {00000000-0000-0000-0000-000000000000}");
    }
    // "PluginID" is decimal, up to 32 bits (ids above 2^31 keep their bit pattern).
    if (const char* id = plugin->Attribute("PluginID")) {
        char* end = nullptr;
        // 4294967295 passes the range check and becomes -1. Text without digits or a number out of
        // range, which strtoll clamps to the long long limits, leaves vst2Id at 0.
        const long long v = std::strtoll(id, &end, 10);
        if (end != id && v >= INT32_MIN && v <= static_cast<long long>(UINT32_MAX))
            f.vst2Id = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    f.subCategories = attribute(plugin, "subCategories");
    int latency = 0;
    // The field keeps its initial value unless the attribute is present and reads as an integer.
    if (plugin->QueryIntAttribute("latencyCompensation", &latency) == TIXML_SUCCESS)
        f.latencyCompensation = latency;
    f.outputsAsStereoPairs = BundleInfo::parseBool(plugin->Attribute("outputsAsStereoPairs"), false);
    f.emulateIgnorePC = BundleInfo::parseBool(plugin->Attribute("emulateIgnorePC"), false);
    f.outputNames = attribute(plugin, "outputNames");
    return f;
}

MyVstPluginFactory* MyVstPluginFactory::GetInstance()
{
    static MyVstPluginFactory factory;
    return &factory;
}

void MyVstPluginFactory::initializeFactory()
{
    // Later calls return at once, and a thread arriving during the first call waits until
    // identity_ is complete. Entry points that read identity_ can therefore call this freely, in
    // whatever order the host uses them.
    std::call_once(once_, [this] {
        BundleInfo* bundle = BundleInfo::instance();
        identity_ = FactoryIdentity::parse(bundle->getResource("factory.kx.xml"));
        for (const std::string& problem : identity_.problems)
            std::fprintf(stderr, "factory.kx.xml: %s\n", problem.c_str());
        bundle->setPluginId(identity_.vst2Id);
        bundle->setUserPresetFolder(BundleInfo::makeUserPresetFolder(identity_.vendorName, identity_.pluginName));
    });
}

tresult PLUGIN_API MyVstPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // The factory interfaces form a single inheritance chain, so one IPluginFactory3 pointer
    // serves all four ids.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API MyVstPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    initializeFactory();
    if (!info)
        return kInvalidArgument;
    copyField(info->vendor, PFactoryInfo::kNameSize, identity_.vendorName);
    copyField(info->url, PFactoryInfo::kURLSize, identity_.vendorUrl);
    copyField(info->email, PFactoryInfo::kEmailSize, identity_.vendorEmail);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
}

int32 PLUGIN_API MyVstPluginFactory::countClasses()
{
    initializeFactory();
    return identity_.readable ? 2 : 0;
}

// One body for the three info structs: overload resolution on copyField picks the 8-bit or 16-bit
// version from each field's type.
template <class Info>
tresult MyVstPluginFactory::fillClassInfo(int32 index, Info* info)
{
    initializeFactory();
    // With an unreadable identity countClasses() is 0, so this refuses every index.
    if (index < 0 || index >= countClasses() || !info)
        return kInvalidArgument;
    std::memcpy(info->cid, index == 0 ? identity_.processorId : identity_.controllerId, sizeof(TUID));
    info->cardinality = kManyInstances;
    copyField(info->category, PClassInfo::kCategorySize, index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass);
    copyField(info->name, PClassInfo::kNameSize, identity_.pluginName);
    // PClassInfo ends with the name; the fields below exist only in the two larger structs and
    // would not compile for it.
    if constexpr (!std::is_same_v<Info, PClassInfo>) {
        info->classFlags = index == 0 ? Vst::kDistributable : 0;
        copyField(info->subCategories, PClassInfo2::kSubCategoriesSize, index == 0 ? identity_.subCategories : std::string());
        copyField(info->vendor, PClassInfo2::kVendorSize, identity_.vendorName);
        copyField(info->version, PClassInfo2::kVersionSize, identity_.version);
        copyField(info->sdkVersion, PClassInfo2::kVersionSize, kSdkVersion);
    }
    return kResultOk;
}

tresult PLUGIN_API MyVstPluginFactory::getClassInfo(int32 index, PClassInfo* info) { return fillClassInfo(index, info); }

tresult PLUGIN_API MyVstPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) { return fillClassInfo(index, info); }

tresult PLUGIN_API MyVstPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) { return fillClassInfo(index, info); }

tresult PLUGIN_API MyVstPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    initializeFactory();
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!iid)
        return kInvalidArgument;
    if (!identity_.readable)
        return kNoInterface;  // no classes to make
    FUnknown* made = nullptr;
    // A request for IComponent gives the processor whatever the cid; the cid decides when the host
    // asks for another interface, such as FUnknown.
    if (FUnknownPrivate::iidEqual(iid, Vst::IComponent::iid) ||
        (cid && FUnknownPrivate::iidEqual(cid, identity_.processorId))) {
        auto* processor = new KxProcessor();
        // Lets the processor name its controller class to the host, which then creates the
        // controller through this factory.
        processor->setControllerClass(FUID::fromTUID(identity_.controllerId));
        made = static_cast<Vst::IComponent*>(processor);
    } else {
        made = static_cast<Vst::IEditController*>(new VST3Controller());
    }
    // queryInterface takes the caller's reference before release() drops the one from creation. In
    // the other order the object would be gone before it was handed out; if the interface is
    // refused, release() frees it.
    const tresult result = made->queryInterface(iid, obj);
    made->release();
    if (result != kResultOk || !*obj) {
        *obj = nullptr;
        return kNoInterface;
    }
    return kResultOk;
}

int32_t MyVstPluginFactory::getVst2Id(int32_t index)
{
    initializeFactory();
    return index == 0 ? identity_.vst2Id : kInvalidArgument;
}

int32_t MyVstPluginFactory::getVst2Id64(int32_t index)
{
    initializeFactory();
    if (index != 0)
        return kInvalidArgument;
    PClassInfoW info{};
    getClassInfoUnicode(0, &info);
    return vst2Id64Of(info.cid);
}

// Folds the 16 id bytes into four: result byte k sums bytes k, k + 4, k + 8 and k + 12 plus 0x41,
// modulo 256, with k = 0 lowest. Bytes 1, 2, 3 and 4 at positions 0, 4, 8 and 12 give 10 + 0x41 =
// 0x4B.
int32_t MyVstPluginFactory::vst2Id64Of(const TUID cid)
{
    const auto* id = reinterpret_cast<const unsigned char*>(cid);
    uint32_t result = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned byte = (id[k] + id[k + 4] + id[k + 8] + id[k + 12] + 0x41u) & 0xFFu;
        result |= byte << (8 * k);
    }
    return static_cast<int32_t>(result);
}

// Does not load identity_ itself, so a call that runs initializeFactory() has to come first. A
// negative index, or one the list does not hold, gets the general name.
std::wstring MyVstPluginFactory::GetOutputsName(int32_t index) const
{
    it_enum_list names(Utf8ToWstring(identity_.outputNames));
    if (index >= 0 && names.FindIndex(index))
        return names.CurrentItem().text;
    return L"AudioOutput";
}

} // namespace kx::plugin
