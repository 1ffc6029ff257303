/*
 * Records the pins along a failed graph build and prints them. AddLine copies handle, name and
 * index into each feedbackPin, so describe reads no module and still works once the graph is gone.
 */
#include "engine/FeedbackTrace.h"

#include "engine/UPlug.h"
#include "engine/ug_base.h"

namespace kx::engine {

feedbackPin::feedbackPin(const UPlug* plug)
{
    // A null plug keeps the member defaults and prints as "[0]:-1".
    if (!plug)
        return;
    plugIndex = plug->pinIndex;
    module = plug->owner;
    if (module) {
        moduleHandle = module->Handle();
        moduleName = module->DebugModuleName(false);
    }
}

void FeedbackTrace::AddLine(const UPlug* first, const UPlug* second)
{
    lines.emplace_back(feedbackPin(first), feedbackPin(second));
}

std::wstring FeedbackTrace::describe() const
{
    std::wstring text;
    auto pin = [](const feedbackPin& p) {
        return p.moduleName + L"[" + std::to_wstring(p.moduleHandle) + L"]:" + std::to_wstring(p.plugIndex);
    };
    // Sort traces run from an input back to its feeder; polyphony traces the other way.
    const wchar_t* arrow = reason == kLoop ? L" <- " : L" -> ";
    for (const auto& [first, second] : lines)
        text += pin(first) + arrow + pin(second) + L"\n";
    return text;
}

} // namespace kx::engine
