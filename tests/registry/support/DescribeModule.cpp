/*
 * Turns registry results into plain text that tests can compare. describe walks a module's pins,
 * parameters and patch points and writes a line for each, leaving out some optional fields that
 * hold their default. MessageCapture swaps its own sink in for the module message sink, gathers
 * the texts under a lock, and puts the earlier sink back when it ends.
 */
#include "support/DescribeModule.h"

#include "engine/ModuleMessageSink.h"
#include "engine/Module_Info.h"
#include "engine/Module_Info3_base.h"
#include "foundation/UnicodeConversions.h"

#include <cstdio>
#include <memory>
#include <mutex>

using namespace kx::engine;

namespace kx::test {
using namespace foundation;
namespace {

// The longest result, 0x and eight digits with the terminator, takes 11 of the 16 chars. Zero
// gives 0x0.
std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

std::string utf8(const std::wstring& text) { return WStringToUtf8(text); }

void describePins(std::string& out, const char* side, const pin_map& pins) {
    for (const auto& [id, pin] : pins) {
        out += std::string(side) + " " + std::to_string(id) + " \"" + utf8(pin->GetName()) + "\" " +
               (pin->GetDirection() == DR_OUT ? "out" : "in") + " dt=" + std::to_string(pin->GetDatatype()) +
               " def=\"" + utf8(pin->GetDefaultVal()) + "\" flags=" + hex(pin->GetFlags());
        // Either value is enough to print both: parameter 0 with field 0 gives param=0 field=0,
        // while -1 with field 0 prints nothing.
        if (pin->getParameterId() != -1 || pin->getParameterFieldId() != 0)
            out += " param=" + std::to_string(pin->getParameterId()) +
                   " field=" + std::to_string(pin->getParameterFieldId());
        if (pin->getHostConnect() != -1)
            out += " host=" + std::to_string(pin->getHostConnect());
        if (!pin->GetEnumList().empty())
            out += " meta=\"" + utf8(pin->GetEnumList()) + "\"";
        if (!pin->GetClassName().empty())
            out += " class=" + utf8(pin->GetClassName());
        out += "\n";
    }
}

} // namespace

std::string describe(Module_Info& module) {
    std::string out = "module id=" + utf8(module.UniqueId()) + " name=" + utf8(module.GetName()) +
                      " group=" + utf8(module.GetGroupName()) + " flags=" + hex(static_cast<uint32_t>(module.GetFlags()));
    // Only descriptions derived from Module_Info3_base have these two values; for others the line
    // goes straight on to latency.
    if (auto* sdk = dynamic_cast<Module_Info3_base*>(&module))
        out += " sdk=" + hex(sdk->sdkFlags()) + " api=" + std::to_string(sdk->getWindowType());
    out += " latency=" + std::to_string(module.GetLatency()) + "\n";
    describePins(out, "dsp", module.dspPins());
    describePins(out, "gui", module.guiPins());
    describePins(out, "ctl", module.controllerPins());
    for (const auto& [id, p] : module.parameters())
        out += "param " + std::to_string(id) + " \"" + utf8(p->name) + "\" dt=" + std::to_string(p->datatype) +
               " flags=" + hex(static_cast<uint32_t>(p->flags)) + " def=\"" + utf8(p->defaultValue) + "\" meta=\"" +
               utf8(p->metadata) + "\"\n";
    for (const PatchPoint& point : module.patchPoints())
        out += "point pin=" + std::to_string(point.pinId) + " center=" + std::to_string(point.centerX) + "," +
               std::to_string(point.centerY) + " radius=" + std::to_string(point.radius) + "\n";
    return out;
}

// Lives on the heap, so the sink can hold a pointer to it without knowing the capture object.
struct MessageCapture::State {
    std::mutex mutex;
    std::vector<std::string> texts;
    ModuleMessageSink previous;
};

MessageCapture::MessageCapture() : state_(new State) {
    State* state = state_;
    // The call returns the sink it replaces, which is kept for the destructor.
    state_->previous = setModuleMessageSink([state](const std::wstring& text) {
        std::lock_guard lock(state->mutex);
        state->texts.push_back(WStringToUtf8(text));
    });
}

MessageCapture::~MessageCapture() {
    // The old sink must be back before the state is deleted, or a late message would write to
    // freed memory. Nested captures must end in reverse order.
    setModuleMessageSink(std::move(state_->previous));
    delete state_;
}

std::vector<std::string> MessageCapture::texts() const {
    // Copies under the lock, since a message may arrive from another thread meanwhile.
    std::lock_guard lock(state_->mutex);
    return state_->texts;
}

} // namespace kx::test
