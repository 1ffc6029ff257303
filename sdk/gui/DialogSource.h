#pragma once
// Where a graphics host's menus, text entries and dialogs come from (a window's own widgets,
// a script of answers), and the part of a graphics host that hands every such request there:
//
//   GUI module ──IMpGraphicsHost: createFileDialog, createOkCancelDialog, createPlatformMenu,
//       createPlatformTextEdit──> GraphicsHostDialogs ──dialogSource()──> IDialogSource
//
// A host derives GraphicsHostDialogs, names its source and implements the rest of
// IMpGraphicsHost. UI thread only.
#include <cstdint>

#include "sdk/gui/mp_gui_api.h"

namespace kxmp_gui {

class IDialogSource {
public:
    // One reference for the caller each; a rectangle (null for none) places a menu or an entry.
    virtual int32_t createFileDialog(int32_t dialogType, IMpFileDialog** out) = 0;
    virtual int32_t createOkCancelDialog(int32_t dialogType, IMpOkCancelDialog** out) = 0;
    virtual int32_t createPlatformMenu(const KxmpDrawing_API::MP1_RECT* rect, IMpPlatformMenu** out) = 0;
    virtual int32_t createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT* rect, IMpPlatformText** out) = 0;

protected:
    ~IDialogSource() = default;
};

class GraphicsHostDialogs : public IMpGraphicsHost {
public:
    int32_t createFileDialog(int32_t dialogType, IMpFileDialog** out) override
    {
        return dialogSource().createFileDialog(dialogType, out);
    }
    int32_t createOkCancelDialog(int32_t dialogType, IMpOkCancelDialog** out) override
    {
        return dialogSource().createOkCancelDialog(dialogType, out);
    }
    int32_t createPlatformMenu(KxmpDrawing_API::MP1_RECT* rect, IMpPlatformMenu** out) override
    {
        return dialogSource().createPlatformMenu(rect, out);
    }
    int32_t createPlatformTextEdit(KxmpDrawing_API::MP1_RECT* rect, IMpPlatformText** out) override
    {
        return dialogSource().createPlatformTextEdit(rect, out);
    }

protected:
    ~GraphicsHostDialogs() = default;
    // The host's source; it outlives every request.
    virtual IDialogSource& dialogSource() = 0;
};

} // namespace kxmp_gui
