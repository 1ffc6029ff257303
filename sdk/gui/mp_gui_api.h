#pragma once
// GUI-side interfaces of the module SDK.
//
//   module side   IMpUserInterface2(B)  the GUI part of a module (pins, messages, menus)
//                 IMpGraphics(2, 3)     a GUI part that draws (layout, render, pointer)
//                 IMpUserInterface      older GUI module interface
//   host side     IMpUserInterfaceHost2 / IMpUserInterfaceHost   pins out, resources
//                 IMpGraphicsHost       drawing factory, redraw, capture, dialogs
//   dialogs       IMpFileDialog, IMpOkCancelDialog, IMpPlatformMenu, IMpPlatformText:
//                 filled in, then ShowAsync(ICompletionCallback*); the result arrives
//                 later on the UI thread through OnComplete(int)
//
// Slot order is a binary contract with modules in external bundles (see
// sdk/mp_api.h). Results are the SDK's codes unless a comment says otherwise.
// UI thread only.

#include "sdk/gui/mp_drawing_api.h"
#include "sdk/mp_api.h"

#include <cstdint>

namespace kxmp_gui {

// The second id graphics hosts answer with IMpGraphicsHost.
inline constexpr kxmp::MpGuid KX_IID_GRAPHICS_HOST_BASE = {0xE4717EA4, 0xCA6D, 0x4FAE, {0x9D, 0x35, 0xBA, 0x95, 0xEB, 0xAA, 0xEA, 0x2B}};
inline constexpr kxmp::MpGuid KX_IID_PLATFORM_MENU = {0x19AE8501, 0xF207, 0x43AC, {0xA1, 0x39, 0xD0, 0xF8, 0x4E, 0x11, 0x9E, 0x4C}};
inline constexpr kxmp::MpGuid KX_IID_PLATFORM_TEXT = {0xA37A41CB, 0xD731, 0x4557, {0xA7, 0x17, 0xA1, 0xEA, 0xD5, 0x44, 0x2B, 0xE8}};
inline constexpr kxmp::MpGuid KX_IID_FILE_DIALOG = {0xE795D844, 0x4709, 0x479E, {0x9C, 0xDF, 0x71, 0xD0, 0x51, 0x6C, 0xF3, 0x53}};
inline constexpr kxmp::MpGuid KX_IID_OK_CANCEL_DIALOG = {0x4C0D0BFE, 0xCF8E, 0x4C8B, {0x90, 0xCC, 0x30, 0x25, 0xC2, 0x69, 0x28, 0x5A}};

// IMpPlatformMenu::AddItem and IMpContextItemSink::AddItem flags.
inline constexpr int32_t MP_PLATFORM_MENU_GRAYED = 1;
inline constexpr int32_t MP_PLATFORM_MENU_TICKED = 4;
inline constexpr int32_t MP_PLATFORM_MENU_SEPARATOR = 8;
inline constexpr int32_t MP_PLATFORM_SUB_MENU_BEGIN = 0x10;
inline constexpr int32_t MP_PLATFORM_SUB_MENU_END = 0x20;

// createFileDialog types: 0 opens a file, any other value saves one.
inline constexpr int32_t MP_FILE_DIALOG_TYPE_OPEN = 0;
inline constexpr int32_t MP_FILE_DIALOG_TYPE_SAVE = 1;

class ICompletionCallback : public kxmp::IMpUnknown {
public:
    // 0 success; -1 file dialog cancelled; -3 OK/Cancel dialog cancelled.
    virtual int32_t OnComplete(int32_t result) = 0;
protected:
    ~ICompletionCallback() = default;
};

class IMpFileDialog : public kxmp::IMpUnknown {
public:
    // extension "*" allows any file type.
    virtual int32_t AddExtension(const char* extension, const char* description) = 0;
    virtual int32_t SetInitialFilename(const char* text) = 0;
    virtual int32_t setInitialDirectory(const char* text) = 0;
    // Completes with 0 when a file was chosen, -1 when cancelled.
    virtual int32_t ShowAsync(ICompletionCallback* returnCompletionHandler) = 0;
    // returnString: an IString receiving the UTF-8 path.
    virtual int32_t GetSelectedFilename(kxmp::IMpUnknown* returnString) = 0;
protected:
    ~IMpFileDialog() = default;
};

class IMpOkCancelDialog : public kxmp::IMpUnknown {
public:
    virtual int32_t SetTitle(const char* text) = 0;
    virtual int32_t SetText(const char* text) = 0;
    // Completes with 0 for OK, -3 for Cancel.
    virtual int32_t ShowAsync(ICompletionCallback* returnCompletionHandler) = 0;
protected:
    ~IMpOkCancelDialog() = default;
};

class IMpPlatformMenu : public kxmp::IMpUnknown {
public:
    virtual int32_t AddItem(const char* text, int32_t id, int32_t flags) = 0;
    virtual int32_t SetAlignment(int32_t alignment) = 0;
    // Completes with 0 when an item was chosen; a dismissed menu reports nothing.
    virtual int32_t ShowAsync(ICompletionCallback* returnCompletionHandler) = 0;
    virtual int32_t GetSelectedId() = 0; // the chosen item's id (not a result code)
protected:
    ~IMpPlatformMenu() = default;
};

class IMpPlatformText : public kxmp::IMpUnknown {
public:
    virtual int32_t SetText(const char* text) = 0;
    virtual int32_t GetText(kxmp::IMpUnknown* returnString) = 0;
    virtual int32_t ShowAsync(ICompletionCallback* returnCompletionHandler) = 0;
    virtual int32_t SetAlignment(int32_t alignment) = 0;
    virtual int32_t SetTextSize(float size) = 0;
protected:
    ~IMpPlatformText() = default;
};

class IMpGraphicsHostBase : public kxmp::IMpUnknown {
public:
    virtual int32_t createFileDialog(int32_t dialogType, IMpFileDialog** returnFileDialog) = 0;
    virtual int32_t GetDrawingFactory(KxmpDrawing_API::IMpFactory** returnFactory) = 0;
    // null: everything.
    virtual int32_t invalidateRect(const KxmpDrawing_API::MP1_RECT* invalidRect) = 0;
    virtual int32_t invalidateMeasure() = 0;
    virtual int32_t setCapture() = 0;
    virtual int32_t getCapture(int32_t& returnValue) = 0;
    virtual int32_t releaseCapture() = 0;
protected:
    ~IMpGraphicsHostBase() = default;
};

class IMpGraphicsHost : public IMpGraphicsHostBase {
public:
    virtual int32_t createPlatformMenu(KxmpDrawing_API::MP1_RECT* rect, IMpPlatformMenu** returnMenu) = 0;
    virtual int32_t createPlatformTextEdit(KxmpDrawing_API::MP1_RECT* rect, IMpPlatformText** returnTextEdit) = 0;
    virtual int32_t createOkCancelDialog(int32_t dialogType, IMpOkCancelDialog** returnDialog) = 0;
protected:
    ~IMpGraphicsHost() = default;
};

} // namespace kxmp_gui

namespace kxmp {

inline constexpr MpGuid MP_IID_CONTEXT_ITEM_SINK = {0xBC152E7E, 0x7FB8, 0x4921, {0x84, 0xEE, 0xBE, 0xD7, 0xCF, 0xD9, 0xA8, 0x97}};

class IMpContextItemSink : public IMpUnknown {
public:
    virtual int32_t AddItem(const char* text, int32_t id, int32_t flags) = 0;
protected:
    ~IMpContextItemSink() = default;
};

class IMpUserInterface2 : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t initialize() = 0;
    virtual int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* messageData) = 0;
    // x, y in the module's coordinates; sink answers MP_IID_CONTEXT_ITEM_SINK.
    virtual int32_t populateContextMenu(float x, float y, IMpUnknown* contextMenuItemsSink) = 0;
    virtual int32_t onContextMenu(int32_t selection) = 0;
    virtual int32_t getToolTip(float x, float y, IMpUnknown* returnString) = 0;
protected:
    ~IMpUserInterface2() = default;
};

class IMpUserInterface2B : public IMpUserInterface2 {
public:
    // Called by the host right after each setPin.
    virtual int32_t notifyPin(int32_t pinId, int32_t voice) = 0;
protected:
    ~IMpUserInterface2B() = default;
};

// Older GUI module interface (MP_IID_GUI_PLUGIN). No module of this system uses it.
class IMpUserInterface : public IMpUnknown {
public:
    virtual int32_t initialize() = 0;
    virtual int32_t setPin(int32_t pinId, int32_t voice, int32_t size, void* data) = 0;
    virtual int32_t notifyPin(int32_t pinId, int32_t voice) = 0;
    virtual int32_t receiveMessageFromAudio(int32_t id, int32_t size, void* messageData) = 0;
    virtual int32_t onCreateContextMenu() = 0;
    virtual int32_t onContextMenu(int32_t selection) = 0;
protected:
    ~IMpUserInterface() = default;
};

class IMpUserInterfaceHost2 : public IMpUnknown {
public:
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) = 0;
    virtual int32_t createPinIterator(IMpPinIterator** returnIterator) = 0;
    virtual int32_t getHandle(int32_t& returnValue) = 0;
    virtual int32_t sendMessageToAudio(int32_t id, int32_t size, const void* messageData) = 0;
    virtual int32_t ClearResourceUris() = 0;
    virtual int32_t RegisterResourceUri(const char* resourceName, const char* resourceType, IString* returnString) = 0;
    virtual int32_t OpenUri(const char* fullUri, IProtectedFile2** returnStream) = 0;
    virtual int32_t FindResourceU(const char* resourceName, const char* resourceType, IString* returnString) = 0;
    virtual int32_t LoadPresetFile_DEPRECATED(const char* presetFilePath) = 0;
protected:
    ~IMpUserInterfaceHost2() = default;
};

// Older host interface (MP_IID_UI_HOST).
class IMpUserInterfaceHost : public IMpUnknown {
public:
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, void* data, int32_t voice) = 0;
    virtual int32_t sendMessageToAudio(int32_t id, int32_t size, void* messageData) = 0;
    virtual int32_t setIdleTimer(int32_t active) = 0;
    virtual int32_t getHandle(int32_t& returnValue) = 0;
    virtual int32_t getHostId(int32_t maxChars, wchar_t* returnString) = 0;
    virtual int32_t getHostVersion(int32_t& returnValue) = 0;
    virtual int32_t reserved(int32_t, wchar_t*) = 0; // not called by modules of this system
    virtual int32_t resolveFilename(const wchar_t* shortFilename, int32_t maxChars, wchar_t* returnFullFilename) = 0;
    virtual int32_t addContextMenuItem(wchar_t* menuText, int32_t index, int32_t flags) = 0;
    virtual int32_t getPinCount(int32_t& returnValue) = 0;
    virtual int32_t openProtectedFile(const wchar_t* shortFilename, IProtectedFile** file) = 0;
protected:
    ~IMpUserInterfaceHost() = default;
};

} // namespace kxmp

namespace kxmp_gui_api {

using KxmpDrawing_API::MP1_POINT;
using KxmpDrawing_API::MP1_RECT;
using KxmpDrawing_API::MP1_SIZE;

class IMpGraphics : public kxmp::IMpUnknown {
public:
    virtual int32_t measure(MP1_SIZE availableSize, MP1_SIZE* returnDesiredSize) = 0;
    virtual int32_t arrange(MP1_RECT finalRect) = 0;
    virtual int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* drawingContext) = 0;
    // onPointerDown: 1 handled, 0 hit but not handled, anything else (normally -1) missed.
    virtual int32_t onPointerDown(int32_t flags, MP1_POINT point) = 0;
    virtual int32_t onPointerMove(int32_t flags, MP1_POINT point) = 0;
    virtual int32_t onPointerUp(int32_t flags, MP1_POINT point) = 0;
protected:
    ~IMpGraphics() = default;
};

class IMpGraphics2 : public IMpGraphics {
public:
    virtual int32_t hitTest(MP1_POINT point) = 0; // 0 = hit
    virtual int32_t getToolTip(MP1_POINT point, kxmp::IString* returnString) = 0; // 0 = a text was stored
protected:
    ~IMpGraphics2() = default;
};

class IMpGraphics3 : public IMpGraphics2 {
public:
    virtual int32_t hitTest2(int32_t flags, MP1_POINT point) = 0;
    virtual int32_t onMouseWheel(int32_t flags, int32_t delta, MP1_POINT point) = 0;
    virtual int32_t setHover(bool isMouseOverMe) = 0;
protected:
    ~IMpGraphics3() = default;
};

// Pointer flags the views test.
inline constexpr int32_t kPointerFirstButton = 0x10;
inline constexpr int32_t kPointerSecondButton = 0x20;
inline constexpr int32_t kPointerOption = 0x40000;

} // namespace kxmp_gui_api
