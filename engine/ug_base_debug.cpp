// ug_base names, messages and CPU figures: the module's name for messages and debugging,
// message boxes to the controller, CPU sums into the debug record, attaching that record.
#include "engine/ug_base.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "engine/Module_Info.h"
#include "foundation/UnicodeConversions.h"

namespace kx::engine {
using namespace foundation;

// Gives a module a readable name and moves its CPU figures to where they are summed.
// DebugModuleName takes the type's name, else its unique id, and for a module without a type the
// demangled C++ class name; message puts that name before its text. SumCpu feeds the records that
// AttachDebugger creates.
std::wstring ug_base::DebugModuleName(bool withHandle) const
{
    std::wstring name;
    if (moduleType_) {
        name = moduleType_->GetName();
        if (name.empty())
            name = moduleType_->UniqueId();
    } else {
        const char* mangled = typeid(*this).name();
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string text = status == 0 && demangled ? demangled : mangled;
        // The demangler allocates with malloc, so this is free and not delete; text already holds
        // its own copy.
        std::free(demangled);
        if (text.rfind("class", 0) == 0 && text.size() > 5)
            text.erase(0, 6);
        name = Utf8ToWstring(text);
    }
    if (withHandle)
        name += L"[" + std::to_wstring(Handle()) + L"]";
    return name;
}

void ug_base::message(const std::wstring& text, int type)
{
    if (IKxAudioMaster* top = AudioMaster2())
        top->ugmessage(DebugModuleName(false) + L" : " + text, type);
}

void ug_base::SumCpu()
{
    if (cpuMeasured == 0.0f && cpuPeak == 0.0f)
        return;
    if (owner_)
        owner_->cpuMeasured += cpuMeasured;
    // Clones report into the record of the module they were cloned from: times add up, the peak is
    // the highest seen.
    if (debugInfo && cloneOf_ && cloneOf_->debugInfo) {
        UgDebugInfo& record = *cloneOf_->debugInfo;
        record.cpuTotal += cpuMeasured;
        record.cpuPeak = std::max(record.cpuPeak, cpuPeak);
    }
    // Cleared so that the next call adds only what was measured since.
    cpuMeasured = 0.0f;
    cpuPeak = 0.0f;
}

void ug_base::AttachDebugger()
{
    for (ug_base* m = this; m; m = m->nextClone)
        m->debugInfo = std::make_unique<UgDebugInfo>();
}

} // namespace kx::engine
