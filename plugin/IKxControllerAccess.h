#pragma once
// The controller as the editor sees it (IGuiHost2), for a program that stands in for the
// editor where there is none: kestrix-host's scripts drive the preset commands, the preset
// list and the private parameters through it, as the editor's controls would. The VST3
// controller answers queryInterface(kKxControllerAccessIid) with this interface.
//
// Both sides are built from these headers by the same compiler; the interface is not meant
// for plug-ins or hosts of others.
#include <mutex>

#include "gui/IGuiHost2.h"
#include "pluginterfaces/base/funknown.h"

namespace kx::plugin {

static const Steinberg::TUID kKxControllerAccessIid = INLINE_UID(0xD850B06A, 0xFB434769, 0xBF4631A3, 0x06821879);

class IKxControllerAccess : public Steinberg::FUnknown {
public:
    // Borrowed: lives as long as the controller. IGuiHost2 takes no lock: its caller holds
    // entryLock(), as the editor's own events and the controller's timers do.
    virtual gui::IGuiHost2* PLUGIN_API guiHost() = 0;
    // The lock every host entry point, timer tick and editor event of the controller runs
    // under. Recursive, so a caller on the host's run loop may hold it too.
    virtual std::recursive_mutex& PLUGIN_API entryLock() = 0;
};

} // namespace kx::plugin
