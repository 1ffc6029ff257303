#pragma once
// Common base of the descriptions of modules written against the module SDK
// (compiled in: Module_Info3_internal; in a bundle: Module_Info3). Their pins
// always come from module XML, never from a class's own listing.

#include "engine/Module_Info.h"

#include <cstdint>
#include <string>

namespace kxmp {
class IMpUnknown;
}

namespace kx::engine {

namespace sdkflag {
inline constexpr uint32_t kVoiceMonitorIgnore = 0x2;
inline constexpr uint32_t kPolyphonic = 0x4;
inline constexpr uint32_t kPolyphonicSource = 0x24;
inline constexpr uint32_t kPolyphonicAggregator = 0x40;
inline constexpr uint32_t kSimdOverwritesBufferEnd = 0x800;
inline constexpr uint32_t kCloned = 0x4100000;
} // namespace sdkflag

class Module_Info3_base : public Module_Info {
public:
    Module_Info3_base();
    explicit Module_Info3_base(const std::wstring& id);

    int getClassType() override { return 1; }
    // Module_Info::ScanXml, then the SDK flags and the graphics API.
    void ScanXml(TiXmlElement* plugin) override;
    kxmp::IMpUnknown* Build(int, bool) override { return nullptr; }
    ug_base* BuildSynthOb() override { return nullptr; }
    std::wstring GetDescription() override { return description_; }
    int ModuleTechnology() override { return 2; }
    int getWindowType() override { return graphicsApi_; }
    virtual std::wstring showSdkVersion() { return {}; }

    uint32_t sdkFlags() const { return sdkFlags_; }

protected:
    // Wraps a new SDK object of side 0 that answers IMpPlugin2; null otherwise.
    // Does not take over the caller's reference.
    ug_base* wrapPlugin2(kxmp::IMpUnknown* object);
    // Description, SDK flags and latency of a new adapter.
    void finishAdapter(ug_base* adapter);

    uint32_t sdkFlags_ = 0;
    std::wstring description_;
    int32_t graphicsApi_ = 0;
};

} // namespace kx::engine
