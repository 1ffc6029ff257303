#pragma once
// Registration of SDK module classes by static initialisers.
//
// Module files call RegisterPlugin / RegisterPluginXml / RegisterPluginWithXml (or the
// kxmp::Register<T> template) before main. The SDK cannot see the engine's module registry, so
// each call becomes an MpRegistration record:
//   - before the registry attaches, records wait in a process-wide list, in call order;
//   - kxmp::attachRegistrationSink(sink) hands every waiting record to the sink, in order, and
//     from then on passes each new registration straight to it (and returns the sink's result).
// kxmp::takeRegistrations() is the pull form: it empties the waiting list and returns it.
//
// Any thread (registrations serialise on one process-wide recursive mutex; the sink runs
// under it, so it must not wait for another thread that registers).

#include "sdk/mp_api.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace kxmp {

// Makes a new SDK object holding one reference for the caller.
using MpFactoryFunction = IMpUnknown* (*)();

// Sides of a module: which object a factory makes.
inline constexpr int32_t kSideDsp = 0;
inline constexpr int32_t kSideGui = 1;   // through the first GUI interface
inline constexpr int32_t kSideGui2 = 2;  // through the second GUI interface
inline constexpr int32_t kSideController = 4;

enum class MpRegistrationKind : int32_t {
    Factory,         // RegisterPlugin(side, id, factory): id and factory, no XML
    FactoryWithXml,  // RegisterPluginWithXml(side, xml, factory): the id is the XML's first Plugin's
    Xml,             // RegisterPluginXml(xml): a PluginList, no factory
};

struct MpRegistration {
    MpRegistrationKind kind = MpRegistrationKind::Xml;
    int32_t side = kSideDsp;            // Factory, FactoryWithXml
    std::wstring id;                    // Factory
    std::string xml;                    // FactoryWithXml, Xml
    MpFactoryFunction factory = nullptr;  // Factory, FactoryWithXml
};

// Receives one registration and answers with the registration call's result.
using MpRegistrationSink = int32_t (*)(const MpRegistration&);

// Hands every waiting record to sink in call order, then routes later registrations to it.
// A null sink detaches: later registrations wait again.
void attachRegistrationSink(MpRegistrationSink sink);

// Empties the waiting list and returns it in call order.
std::vector<MpRegistration> takeRegistrations();

// Files one record: to the sink when attached (its result), else to the waiting list (MP_OK).
int32_t submitRegistration(MpRegistration registration);

// The side a class registers for when none is given: DSP classes (IMpPlugin or IMpPlugin2)
// side 0; anything else is a GUI class, side 2. Controller classes pass side 4 explicitly.
template <class T>
inline constexpr int32_t defaultSideOf = (std::is_base_of_v<IMpPlugin, T> || std::is_base_of_v<IMpPlugin2, T>)
                                              ? kSideDsp
                                              : kSideGui2;

// Factory of class T: a new T with one reference, as its IMpUnknown. A class that reaches
// IMpUnknown through several bases is asked for MP_IID_UNKNOWN instead of cast.
template <class T>
IMpUnknown* makeSdkObject() {
    if constexpr (std::is_base_of_v<IMpPlugin, T>) {
        return static_cast<IMpPlugin*>(new T());
    } else if constexpr (std::is_convertible_v<T*, IMpUnknown*>) {
        return static_cast<IMpUnknown*>(new T());
    } else {
        T* object = new T();
        void* unknown = nullptr;
        object->queryInterface(MP_IID_UNKNOWN, &unknown);
        object->release();
        return static_cast<IMpUnknown*>(unknown);
    }
}

// Registration by class:  static bool reg = kxmp::Register<MyModule>::withId(L"My Module");
template <class T>
struct Register {
    static bool withId(const wchar_t* id, int32_t side = defaultSideOf<T>);
    static bool withXml(const char* xml, int32_t side = defaultSideOf<T>);
};

} // namespace kxmp

// The registration calls of module files (global, as module files spell them).
int32_t RegisterPlugin(int32_t side, const wchar_t* id, kxmp::MpFactoryFunction factory);
int32_t RegisterPluginXml(const char* xml);
int32_t RegisterPluginWithXml(int32_t side, const char* xml, kxmp::MpFactoryFunction factory);

namespace kxmp {

template <class T>
bool Register<T>::withId(const wchar_t* id, int32_t side) {
    return ::RegisterPlugin(side, id, &makeSdkObject<T>) == MP_OK;
}

template <class T>
bool Register<T>::withXml(const char* xml, int32_t side) {
    return ::RegisterPluginWithXml(side, xml, &makeSdkObject<T>) == MP_OK;
}

} // namespace kxmp
