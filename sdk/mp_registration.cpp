/*
 * Turns registration calls into records and either queues them or passes them to the attached
 * sink. The three global functions check their arguments and go through submit to
 * submitRegistration, which picks the route under the list's mutex. Attaching a sink drains the
 * queue under that same lock, so a record from another thread cannot overtake the waiting ones.
 */
#include "sdk/mp_registration.h"

#include <mutex>
#include <utility>

namespace kxmp {
namespace {

// Function-local, so registrations from static initialisers of any file find it constructed.
struct RegistrationList {
    // Recursive because the sink runs with it held and may itself register on the same thread.
    std::recursive_mutex mutex;
    std::vector<MpRegistration> waiting;
    MpRegistrationSink sink = nullptr;
};

RegistrationList& registrationList() {
    static RegistrationList list;
    return list;
}

} // namespace

void attachRegistrationSink(MpRegistrationSink sink) {
    RegistrationList& list = registrationList();
    std::lock_guard lock(list.mutex);
    list.sink = sink;
    if (!sink)
        return;
    // Moved to a local first, so a sink that takes or submits registrations during the loop cannot
    // invalidate the iteration.
    std::vector<MpRegistration> waiting = std::exchange(list.waiting, {});
    for (const MpRegistration& r : waiting)
        sink(r);
}

std::vector<MpRegistration> takeRegistrations() {
    RegistrationList& list = registrationList();
    std::lock_guard lock(list.mutex);
    return std::exchange(list.waiting, {});
}

int32_t submitRegistration(MpRegistration registration) {
    RegistrationList& list = registrationList();
    std::lock_guard lock(list.mutex);
    if (list.sink)
        return list.sink(registration);
    list.waiting.push_back(std::move(registration));
    return MP_OK;
}

} // namespace kxmp

namespace {

int32_t submit(kxmp::MpRegistrationKind kind, int32_t side, const wchar_t* id, const char* xml,
               kxmp::MpFactoryFunction factory) {
    kxmp::MpRegistration r;
    r.kind = kind;
    r.side = side;
    // A std::wstring or std::string cannot be built from a null pointer, so an absent argument
    // leaves its field empty.
    if (id)
        r.id = id;
    if (xml)
        r.xml = xml;
    r.factory = factory;
    return kxmp::submitRegistration(std::move(r));
}

} // namespace

int32_t RegisterPlugin(int32_t side, const wchar_t* id, kxmp::MpFactoryFunction factory) {
    if (!id || !*id || !factory)
        return kxmp::MP_FAIL;
    return submit(kxmp::MpRegistrationKind::Factory, side, id, nullptr, factory);
}

int32_t RegisterPluginXml(const char* xml) {
    if (!xml)
        return kxmp::MP_FAIL;
    return submit(kxmp::MpRegistrationKind::Xml, kxmp::kSideDsp, nullptr, xml, nullptr);
}

int32_t RegisterPluginWithXml(int32_t side, const char* xml, kxmp::MpFactoryFunction factory) {
    if (!xml || !factory)
        return kxmp::MP_FAIL;
    return submit(kxmp::MpRegistrationKind::FactoryWithXml, side, nullptr, xml, factory);
}
