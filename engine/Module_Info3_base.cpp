/*
 * Reads the SDK part of a module's XML and applies it to the adapters built later. ScanXml
 * collects flag bits and the graphics API in the description, and finishAdapter puts those bits on
 * each new adapter, so the scan has to come before the build.
 */
#include "engine/Module_Info3_base.h"

#include "engine/ModuleMessageSink.h"
#include "engine/ModuleXml.h"
#include "engine/SdkModuleAdapters.h"
#include "engine/ug_base.h"
#include "sdk/mp_ptr.h"

#include <tinyxml.h>

namespace kx::engine {

Module_Info3_base::Module_Info3_base() {
    flags_ = (flags_ & ~moduleflag::kListsOwnPins) | moduleflag::kOnStructure;
}

Module_Info3_base::Module_Info3_base(const std::wstring& id) : Module_Info(id) {
    flags_ = (flags_ & ~moduleflag::kListsOwnPins) | moduleflag::kOnStructure;
}

void Module_Info3_base::ScanXml(TiXmlElement* plugin) {
    if (!plugin)
        return;
    Module_Info::ScanXml(plugin);

    // Bits are only added, so a false or missing attribute clears nothing. polyphonicSource (0x24)
    // already contains the polyphonic bit (0x4); together with cloned the result is 0x24 |
    // 0x4100000 = 0x4100024.
    static constexpr std::pair<const char*, uint32_t> kSdkBooleans[] = {
        {"polyphonicSource", sdkflag::kPolyphonicSource},
        {"polyphonicAggregator", sdkflag::kPolyphonicAggregator},
        {"polyphonic", sdkflag::kPolyphonic},
        {"cloned", sdkflag::kCloned},
        {"voiceMonitorIgnore", sdkflag::kVoiceMonitorIgnore},
        {"simdOverwritesBufferEnd", sdkflag::kSimdOverwritesBufferEnd},
    };
    for (const auto& [name, bits] : kSdkBooleans)
        if (isTrue(plugin, name))
            sdkFlags_ |= bits;

    // The GUI section's text wins; the Plugin's stands in when it is missing or empty.
    std::string api = attribute(plugin->FirstChildElement("GUI"), "graphicsApi");
    if (api.empty())
        api = attribute(plugin, "graphicsApi");
    if (api.empty())
        return;
    const int value = graphicsApiFromText(api);
    // A negative value means unknown text, which is reported. Zero is accepted silently, and in
    // both cases graphicsApi_ keeps what it had.
    if (value < 0) {
        reportModuleMessage(
            L"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, KxmpGui, WPF-internal}\n" +
            Filename());
    } else if (value > 0) {
        graphicsApi_ = value;
    }
}

ug_base* Module_Info3_base::wrapPlugin2(kxmp::IMpUnknown* object) {
    auto plugin = kxmp::MpPtr<kxmp::IMpPlugin2>::query(object, kxmp::MP_IID_PLUGIN2);
    ISdkModuleAdapters* adapters = sdkModuleAdapters();
    if (!plugin || !adapters)
        return nullptr;
    ug_base* adapter = adapters->adaptPlugin2(plugin.get());
    if (adapter)
        finishAdapter(adapter);
    return adapter;
}

void Module_Info3_base::finishAdapter(ug_base* adapter) {
    // adapter must not be null here; both steps use it unchecked, which is why callers test it
    // first.
    finishModule(adapter);
    adapter->setFlags(static_cast<int32_t>(sdkFlags_));
}

} // namespace kx::engine
