/*
 * Wraps host services in plain values: file names and URIs go through one interface queried at
 * construction, and the pin list is copied while its constructor runs. A missing interface or a
 * refused call gives an empty result instead of an error.
 */
#include "sdk/ProcessorHost.h"

#include "foundation/UnicodeConversions.h"

namespace KxmpSdk {

ProcessorHost::ProcessorHost(kxmp::IMpUnknown* host)
    : files_(kxmp::MpPtr<kxmp::IEmbeddedFileSupport>::query(host, kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT)) {}

std::string ProcessorHost::resolveFilename(const std::wstring& name) const {
    if (!files_)
        return {};
    kxmp_sdk::MpString result;
    if (files_->resolveFilename(kx::foundation::PathToBytes(name).c_str(), &result) != kxmp::MP_OK)
        return {};
    return result.str();
}

kxmp::MpPtr<kxmp::IProtectedFile2> ProcessorHost::openUri(const std::string& uri) const {
    if (!files_)
        return {};
    kxmp::MpPtr<kxmp::IMpUnknown> file;
    if (files_->openUri(uri.c_str(), file.put()) != kxmp::MP_OK)
        return {};
    // A file that opens but does not offer IProtectedFile2 also comes back empty.
    return kxmp::MpPtr<kxmp::IProtectedFile2>::query(file, kxmp::MP_IID_PROTECTED_FILE2);
}

ProcessorPins::ProcessorPins(kxmp::IMpHost* host) {
    if (!host)
        return;
    kxmp::MpPtr<kxmp::IMpPinIterator> it;
    if (host->createPinIterator(it.put()) != kxmp::MP_OK || !it)
        return;
    int32_t count = 0;
    it->getCount(count);
    if (count <= 0)
        return;
    pins_.reserve(static_cast<std::size_t>(count));
    // Bounded by the announced count as well as by the iterator, so an iterator that runs on
    // cannot grow the list.
    for (int32_t r = it->first(); r == kxmp::MP_OK && pins_.size() < static_cast<std::size_t>(count); r = it->next()) {
        pindata pin;
        it->getPinId(pin.id);
        it->getPinDirection(pin.direction);
        it->getPinDatatype(pin.datatype);
        pins_.push_back(pin);
    }
}

} // namespace KxmpSdk
