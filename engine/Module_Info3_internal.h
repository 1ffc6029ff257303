#pragma once
// Description of an SDK module compiled into the plug-in: module XML plus one
// factory function per side, registered by static initialisers in any order.

#include "engine/Module_Info3_base.h"
#include "sdk/mp_registration.h"

#include <map>

namespace kx::engine {

class Module_Info3_internal : public Module_Info3_base {
public:
    // No XML, no factories yet.
    explicit Module_Info3_internal(const wchar_t* id);
    // The first Plugin of the text's PluginList. A text that does not parse
    // leaves the description without id (the message names the parse error).
    explicit Module_Info3_internal(const char* xml);

    int getClassType() override { return 2; }
    // Adds the factory for a side: 0, or -1 when the side has one (the first stays).
    int RegisterPluginConstructor(int side, kxmp::MpFactoryFunction factory);
    bool hasFactory(int side) const { return factories_.count(side) != 0; }

    // The side's new object (one reference for the caller), or null.
    kxmp::IMpUnknown* Build(int side, bool) override;
    // The side-0 object wrapped for the engine when it answers IMpPlugin2; else null.
    ug_base* BuildSynthOb() override;

private:
    std::map<int, kxmp::MpFactoryFunction> factories_;
};

} // namespace kx::engine
