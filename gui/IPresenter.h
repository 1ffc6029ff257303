#pragma once
// The editor's document presenter as the controller sees it. The editor declares its
// other operations here beside these two; the controller calls only these.
#include <cstdint>

namespace Kestrix2 {

// A message from a module's DSP part, valid only during the call that hands it over.
struct DspModuleMessage {
    int32_t id = 0;
    int32_t size = 0;
    const void* data = nullptr;
    int32_t moduleHandle = 0;
};

class IPresenter {
public:
    // UI thread. A module's DSP part sent a message (DspModuleMessage*).
    virtual void OnChildDspMessage(void* message) = 0;
    // UI thread. The controller goes away before the editor: forget it.
    virtual void OnControllerDeleted() = 0;

protected:
    ~IPresenter() = default;
};

} // namespace Kestrix2
