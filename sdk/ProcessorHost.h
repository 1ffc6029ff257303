#pragma once
// Small helpers over a DSP module's host interfaces. Not for the audio thread (they allocate).
//
//   KxmpSdk::ProcessorHost   file names and URIs through IEmbeddedFileSupport.
//   KxmpSdk::ProcessorPins   the module's pins as the host lists them (IMpHost::createPinIterator).

#include "sdk/mp_api.h"
#include "sdk/mp_ptr.h"

#include <string>
#include <vector>

namespace KxmpSdk {

class ProcessorHost {
public:
    // host: the module's host (any of its interfaces); asked for IEmbeddedFileSupport.
    explicit ProcessorHost(kxmp::IMpUnknown* host);

    // The host's full path for a file name, as the file system's bytes (PathToBytes); empty
    // when the host cannot resolve it.
    std::string resolveFilename(const std::wstring& name) const;
    // The opened file with one reference for the caller, or empty.
    kxmp::MpPtr<kxmp::IProtectedFile2> openUri(const std::string& uri) const;

private:
    kxmp::MpPtr<kxmp::IEmbeddedFileSupport> files_;
};

struct pindata {
    int32_t id = -1;
    int32_t direction = 0;  // 0 in, 1 out
    int32_t datatype = 0;
};

class ProcessorPins {
public:
    // Empty when the host has no pin iterator.
    explicit ProcessorPins(kxmp::IMpHost* host);

    const std::vector<pindata>& pins() const noexcept { return pins_; }
    std::size_t size() const noexcept { return pins_.size(); }

private:
    std::vector<pindata> pins_;
};

} // namespace KxmpSdk
