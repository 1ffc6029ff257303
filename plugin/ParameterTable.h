#pragma once
// The controller's parameters: owned in creation order and found by handle, by module and
// module parameter id, and by host control. The first parameter of a handle (or of a
// module's id) is the one found by it.
//
// UI thread, like the controller.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/MpParameter.h"

namespace kx::plugin {

class ParameterTable {
public:
    // Takes the parameter (its handle set); the same parameter, now owned here.
    MpParameter* add(std::unique_ptr<MpParameter> parameter);
    // The parameter also answers for the module's parameter id.
    void addModuleIndex(int32_t moduleHandle, int32_t moduleParameterId, int32_t handle);

    MpParameter* find(int32_t handle) const;
    // The handle of a module's parameter; -1 when there is none.
    int32_t handleOf(int32_t moduleHandle, int32_t moduleParameterId) const;
    // The first parameter of the host control whose module is `moduleHandle` (-1: any
    // module), else the first of any module; null when the host control has none.
    MpParameter* firstOf(int32_t hostControl, int32_t moduleHandle = -1) const;
    // Every parameter of the host control, taken before any of them is set: setting one may
    // run a command that makes more parameters.
    std::vector<MpParameter*> allOf(int32_t hostControl) const;
    // A handle above every handle in use (0 for the first); none when the largest possible
    // one is taken.
    std::optional<int32_t> unusedHandle() const;

    const std::vector<std::unique_ptr<MpParameter>>& all() const { return parameters_; }

private:
    std::vector<std::unique_ptr<MpParameter>> parameters_; // creation order
    std::map<int32_t, MpParameter*> byHandle_;
    std::map<std::pair<int32_t, int32_t>, int32_t> byModule_;
};

// The text value of a parameter (UTF-32 units up to the first zero) as UTF-8.
std::string textValue(MpParameter& parameter);
// Sets a text parameter's value (voice 0); true when it changed.
bool setTextValue(MpParameter& parameter, const std::string& utf8);

} // namespace kx::plugin
