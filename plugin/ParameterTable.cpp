/*
 * Owns the parameters in one vector and keeps two maps beside it for lookups by handle and by
 * module id. Host control lookups walk the vector, so creation order decides which match comes
 * first. The maps hold plain pointers and handles, which stay valid because nothing here removes a
 * parameter.
 */
#include "plugin/ParameterTable.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"

namespace kx::plugin {
using namespace foundation;

MpParameter* ParameterTable::add(std::unique_ptr<MpParameter> parameter)
{
    MpParameter* p = parameter.get();
    parameters_.push_back(std::move(parameter));
    // emplace keeps the first entry of a handle. A later parameter with the same handle is owned
    // and listed, but find never returns it.
    byHandle_.emplace(p->handle(), p);
    return p;
}

void ParameterTable::addModuleIndex(int32_t moduleHandle, int32_t moduleParameterId, int32_t handle)
{
    byModule_.emplace(std::make_pair(moduleHandle, moduleParameterId), handle);
}

MpParameter* ParameterTable::find(int32_t handle) const
{
    const auto it = byHandle_.find(handle);
    return it != byHandle_.end() ? it->second : nullptr;
}

int32_t ParameterTable::handleOf(int32_t moduleHandle, int32_t moduleParameterId) const
{
    const auto it = byModule_.find({moduleHandle, moduleParameterId});
    return it != byModule_.end() ? it->second : -1;
}

MpParameter* ParameterTable::firstOf(int32_t hostControl, int32_t moduleHandle) const
{
    // Remembers the first match of another module, the answer when the wanted module has none.
    MpParameter* anyModule = nullptr;
    for (const auto& p : parameters_) {
        if (p->getHostControl() != hostControl)
            continue;
        if (moduleHandle == -1 || p->moduleHandle() == moduleHandle)
            return p.get();
        if (anyModule == nullptr)
            anyModule = p.get();
    }
    return anyModule;
}

std::vector<MpParameter*> ParameterTable::allOf(int32_t hostControl) const
{
    std::vector<MpParameter*> found;
    for (const auto& p : parameters_) {
        if (p->getHostControl() == hostControl)
            found.push_back(p.get());
    }
    return found;
}

std::optional<int32_t> ParameterTable::unusedHandle() const
{
    if (byHandle_.empty())
        return 0;
    // The map is sorted, so its last key is the largest: handles 3 and 7 give 8. INT32_MAX has no
    // successor and would overflow.
    const int32_t largest = byHandle_.rbegin()->first;
    if (largest == INT32_MAX)
        return std::nullopt;
    return largest + 1;
}

std::string textValue(MpParameter& parameter)
{
    const RawView raw = parameter.getValueRaw(FT_VALUE, 0);
    // A trailing partial unit is dropped by the division. The bytes are copied because the raw
    // data need not be aligned for wchar_t.
    std::wstring text(static_cast<size_t>(raw.size) / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), raw.data, text.size() * sizeof(wchar_t));
    // "ProgramName" is made with a terminating zero unit.
    text.resize(std::min(text.size(), text.find(L'\0')));
    return WStringToUtf8(text);
}

bool setTextValue(MpParameter& parameter, const std::string& utf8)
{
    const std::string raw = ToRaw4(Utf8ToWstring(utf8));
    return parameter.setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), 0);
}

} // namespace kx::plugin
