/*
 * Builds the listing in one pass, in the order the modules are given: a header per module, then a
 * line per plug with its cables, reroute and tie.
 */
#include "engine/GraphDump.h"

#include "engine/ug_base.h"
#include "foundation/UnicodeConversions.h"

namespace kx::engine {
using namespace foundation;

namespace {

const char* datatypeName(EPlugDataType t)
{
    // Indexed by the enum's value, so the order must match EPlugDataType. A type added without a
    // name here still compiles, but leaves a null entry.
    static const char* const kNames[kPlugDataTypeCount] = {
        "enum", "text", "midi", "double", "bool", "audio", "float",
        "none", "int", "int64", "blob", "class", "text8", "blob2",
    };
    return isValidPlugDataType(t) ? kNames[t] : "?";
}

std::string plugRef(const UPlug* p)
{
    // The owner is read unchecked: a plug named here, including the far end of a cable, needs a
    // live module.
    return WStringToUtf8(p->owner->DebugModuleName(true)) + ":" + std::to_string(p->pinIndex);
}

} // namespace

std::string DumpGraph(const std::vector<ug_base*>& modules)
{
    std::string out;
    for (const ug_base* m : modules) {
        out += WStringToUtf8(m->DebugModuleName(true)) + " sort=" + std::to_string(m->sortOrder) + "\n";
        for (const UPlug* p : m->plugs) {
            out += "  " + std::to_string(p->pinIndex) + (p->isIn() ? " in " : " out ") + datatypeName(p->datatype);
            if (!p->connections.empty()) {
                out += p->isIn() ? " <- " : " -> ";
                for (size_t i = 0; i < p->connections.size(); ++i)
                    out += (i ? ", " : "") + plugRef(p->connections[i]);
            }
            if (p->reroutedTo)
                out += " => " + plugRef(p->reroutedTo);
            if (p->tiedTo)
                out += " ~ " + plugRef(p->tiedTo);
            out += "\n";
        }
    }
    return out;
}

} // namespace kx::engine
