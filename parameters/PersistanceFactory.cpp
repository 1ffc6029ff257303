/*
 * Maps type ids to creator objects that each build one parameter class; the constructor registers
 * the built-in classes on the first call of Instance.
 */
#include "parameters/PersistanceFactory.h"

#include "parameters/dsp_patch_parameter.h"

namespace kx::parameters {

PersistanceFactory& PersistanceFactory::Instance()
{
    static PersistanceFactory factory;
    return factory;
}

template <class T>
void PersistanceFactory::registerType()
{
    KXRegisterClass(T::kPersistenceId, std::make_unique<PersistanceRegister<T>>());
}

// The seven built-in classes (parameters/dsp_patch_parameter.h), each under its own id.
PersistanceFactory::PersistanceFactory()
{
    registerType<KxFileNameParameter>();
    registerType<KxEnumParameter>();
    registerType<KxFloatParameter>();
    registerType<KxBoolParameter>();
    registerType<KxIntParameter>();
    registerType<KxBlobParameter>();
    registerType<KxTextParameter>();
}

bool PersistanceFactory::KXRegisterClass(int32_t id, std::unique_ptr<PersistanceRegister_base> creator)
{
    if (!creator) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // An existing entry is not replaced: .second is then false, and the refused creator is
    // destroyed with the argument.
    return creators_.try_emplace(id, std::move(creator)).second;
}

std::unique_ptr<dsp_patch_parameter_base> PersistanceFactory::CreateObject(int32_t id) const
{
    // The lock stays held while the parameter is constructed, so its constructor must not call
    // this registry: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = creators_.find(id);
    return it != creators_.end() ? it->second->CreateObject() : nullptr;
}

} // namespace kx::parameters
