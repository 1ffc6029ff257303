#pragma once
// The process-wide registry of patch-parameter classes by persistence type id (the
// "DataType" of a "Parameter" element in the patch file). The seven built-in classes are
// registered when the registry is first used, so no static initialiser is needed (and a
// linker cannot drop one).
//
// Any thread: registration and creation take the registry's mutex. Creation runs while an
// engine is built, never in a block.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "parameters/dsp_patch_parameter_base.h"

namespace kx::parameters {

class PersistanceRegister_base {
public:
    virtual ~PersistanceRegister_base() = default;
    virtual std::unique_ptr<dsp_patch_parameter_base> CreateObject() const = 0;
};

template <class T>
class PersistanceRegister final : public PersistanceRegister_base {
public:
    std::unique_ptr<dsp_patch_parameter_base> CreateObject() const override { return std::make_unique<T>(); }
};

class PersistanceFactory {
public:
    static PersistanceFactory& Instance();

    // False when the id is taken: the first creator stays and this one is discarded.
    bool KXRegisterClass(int32_t id, std::unique_ptr<PersistanceRegister_base> creator);
    // A new parameter with its construction values, or null for an unknown id.
    std::unique_ptr<dsp_patch_parameter_base> CreateObject(int32_t id) const;

private:
    PersistanceFactory();
    template <class T>
    void registerType();

    mutable std::mutex mutex_;
    std::map<int32_t, std::unique_ptr<PersistanceRegister_base>> creators_;
};

} // namespace kx::parameters
