// Every number input of every module, given NaN, +inf, -inf or 1e30 for one block and then its
// default again: no module keeps the bad value. From two blocks after the input is finite
// again every audio output and every number the module sends is finite, for as long as the
// module could give back what it took in (a delay line a whole delay later).
//
// The bad value arrives as a static value and as a stream, with the module's other audio
// inputs at their static defaults and streaming their defaults (other process functions).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "modules/KxBuiltInModules.h"
#include "support/ModuleBench.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace kx::modules;

using namespace kxtest;

namespace {

constexpr int kBlock = 64;
constexpr float kRate = 48000.0f;
constexpr int64_t kBadFrom = kBlock;         // the bad value arrives with the second block
constexpr int64_t kFiniteFrom = 2 * kBlock;  // and leaves with the third
constexpr int64_t kFiniteAgain = kFiniteFrom + 2 * kBlock;
constexpr int64_t kWatch = 20 * kBlock;      // watched at least this long after that

struct Hostile {
    const char* name;
    float value;
};
const Hostile kHostile[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN()},
    {"+inf", std::numeric_limits<float>::infinity()},
    {"-inf", -std::numeric_limits<float>::infinity()},
    {"1e30", 1.0e30f},
};

// Modules that give an input back this long after it arrived.
double memorySeconds(const std::wstring& id)
{
    if (id == L"Delay")
        return 0.25;  // the default delay time
    if (id == L"Delay2")
        return 1.0;
    return 0.0;
}

struct PinInfo {
    int index;
    std::string name;
    EPlugDataType type;
    double defaultValue;  // signal units for audio pins
};

// Two copies of every auto-duplicated pin, so modules with only such inputs have some.
std::string autoCopies(Module_Info& type)
{
    std::string plugs;
    for (const auto& [id, pin] : type.dspPins())
        if (pin->autoDuplicate())
            plugs += "<Plug AutoCopy=\"" + std::to_string(id) + "\"/><Plug AutoCopy=\"" + std::to_string(id) + "\"/>";
    return plugs;
}

std::vector<PinInfo> numberInputs(ModuleBench& bench)
{
    std::vector<PinInfo> pins;
    ug_base& module = bench.module();
    Module_Info* type = module.getModuleType();
    for (size_t i = 0; i < module.plugs.size(); ++i) {
        const UPlug& plug = *module.plugs[i];
        if (!plug.isIn() || (plug.datatype != DT_FSAMPLE && plug.datatype != DT_FLOAT && plug.datatype != DT_DOUBLE))
            continue;
        InterfaceObject* d = type ? type->getPinDescriptionById(plug.pinId) : nullptr;
        const std::string text = d ? WStringToUtf8(d->GetDefaultVal()) : std::string();
        double value = StringToDouble(text.c_str());
        if (plug.datatype == DT_FSAMPLE)
            value *= 0.1;
        pins.push_back({static_cast<int>(i), d ? WStringToUtf8(d->GetName()) : std::to_string(i), plug.datatype, value});
    }
    return pins;
}

// The first output sample or sent number at or after `from` that is not finite, as text;
// empty when there is none.
std::string firstNonFinite(ModuleBench& bench, int64_t from)
{
    ug_base& module = bench.module();
    for (size_t i = 0; i < module.plugs.size(); ++i) {
        const UPlug& plug = *module.plugs[i];
        if (!plug.isOut())
            continue;
        const int p = static_cast<int>(i);
        if (plug.datatype == DT_FSAMPLE) {
            const std::vector<float>& y = bench.output(p);
            for (size_t t = static_cast<size_t>(from); t < y.size(); ++t)
                if (!std::isfinite(y[t]))
                    return "output " + std::to_string(p) + " is " + std::to_string(y[t]) + " at " + std::to_string(t);
        } else if (plug.datatype == DT_FLOAT || plug.datatype == DT_DOUBLE) {
            for (const ValueSent& v : bench.values(p)) {
                const double x = plug.datatype == DT_FLOAT ? v.asFloat() : v.asDouble();
                if (v.time >= from && !std::isfinite(x))
                    return "output " + std::to_string(p) + " sent " + std::to_string(x) + " at " + std::to_string(v.time);
            }
        }
    }
    return {};
}

} // namespace

TEST(NonFiniteInputs, NoModuleKeepsABadValue)
{
    initialiseBuiltInModules();
    for (const std::wstring& id : CModuleFactory::Instance().RegisteredIds()) {
        Module_Info* type = CModuleFactory::Instance().GetById(id);
        const ModuleBench::Options options{.sampleRate = kRate, .blockSize = kBlock, .patchPlugs = type ? autoCopies(*type) : ""};
        std::vector<PinInfo> pins;
        try {
            ModuleBench probe(id, options);
            pins = numberInputs(probe);
        } catch (const std::runtime_error&) {
            continue;  // a GUI part only
        }
        const int frames = static_cast<int>(kFiniteAgain + kWatch + static_cast<int64_t>(memorySeconds(id) * kRate));
        for (const PinInfo& pin : pins)
            for (const Hostile& bad : kHostile)
                for (bool streaming : {false, true})
                    for (bool othersStream : {false, true}) {
                        if (streaming && pin.type != DT_FSAMPLE)
                            continue;
                        SCOPED_TRACE(WStringToUtf8(id) + " \"" + pin.name + "\" " + bad.name + (streaming ? " streaming" : " static") +
                                     (othersStream ? ", other inputs streaming" : ""));
                        ModuleBench bench(id, options);
                        if (othersStream)
                            for (const PinInfo& other : pins)
                                if (other.index != pin.index && other.type == DT_FSAMPLE)
                                    bench.streamAudio(other.index, std::vector<float>{static_cast<float>(other.defaultValue)}, 0);
                        if (pin.type != DT_FSAMPLE) {
                            bench.setValue(pin.index, bad.value, kBadFrom);
                            bench.setValue(pin.index, pin.defaultValue, kFiniteFrom);
                        } else {
                            if (streaming)
                                bench.streamAudio(pin.index, std::vector<float>(kBlock, bad.value), kBadFrom);
                            else
                                bench.setAudio(pin.index, bad.value, kBadFrom);
                            bench.setAudio(pin.index, static_cast<float>(pin.defaultValue), kFiniteFrom);
                        }
                        bench.run(frames);
                        EXPECT_EQ(firstNonFinite(bench, kFiniteAgain), "");
                    }
    }
}
