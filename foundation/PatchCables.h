#pragma once
// The user's patch cables: extra connections drawn in the editor, kept as the
// value of the host control "PatchCables" (an XML text) so they are saved with
// presets and host state. The editor rewrites the value, the engine connects
// the cables when it builds the graph, the editor's views draw them.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Cables>
//       <Cable fm="1" tm="3" fp="2" tp="4" c="5"/>
//   </Cables>
#include "foundation/RawView.h"

#include <cstdint>
#include <vector>

namespace kx::foundation {

struct PatchCable {
    int32_t fm = -1; // module handle the cable starts from
    int32_t tm = -1; // module handle the cable goes to
    int32_t fp = -1; // pin index on the start module
    int32_t tp = -1; // pin index on the end module
    int32_t c = 0;   // colour number

    bool operator==(const PatchCable&) const = default;
};

class PatchCables {
public:
    PatchCables() = default;
    // Parses the XML text up to its first zero byte (or its end). Text that is
    // not XML, or has no top-level "Cables", gives an empty list. Each "Cable"
    // child is one cable; an attribute that is missing or not a whole decimal
    // int32 reads as -1 (0 for the colour). Other elements are ignored.
    explicit PatchCables(RawView xml);

    // Note the argument order (module, pin, module, pin) differs from the
    // stored order (module, module, pin, pin).
    void push_back(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, int32_t colour);

    // The XML text, indented, followed by one zero byte (part of the value).
    RawData Serialise() const;

    // The editor inserts and erases directly; it identifies a cable by its first
    // four values and ignores the colour.
    std::vector<PatchCable> cables;
};

} // namespace kx::foundation
