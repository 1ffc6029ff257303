#pragma once
// The editor without a window, as a host without a screen drives it (kestrix-host editor,
// tests). Shared by the plug-in and the host: the host asks the controller for its "editor"
// view, attaches it with the platform type kHeadlessPlatformType and no parent, and asks the
// view for this interface.
//
//   IPlugView* view = controller->createView("editor");
//   view->attached(nullptr, kx::plugin::kHeadlessPlatformType);
//   FUnknownPtr<kx::plugin::IKxHeadlessEditor> editor(view);
//   editor->pointer(IKxHeadlessEditor::kLeftDown, 120, 80, 0); ... editor->writePng("panel.png");
//
// Every call answers kResultFalse while the view is not attached headless.
// The host's UI thread.
#include "pluginterfaces/base/funknown.h"

namespace kx::plugin {

inline constexpr const char* kHeadlessPlatformType = "KestrixHeadless";

class IKxHeadlessEditor : public Steinberg::FUnknown {
public:
    enum PointerKind : Steinberg::int32 {
        kMove = 0,      // the mouse moved with no button held
        kDrag = 1,      // moved with a button held
        kLeftDown = 2,
        kLeftUp = 3,
        kRightDown = 4,
        kRightUp = 5,
        kExit = 6,      // the pointer left the view
    };
    // Modifier bits of pointer() and wheel().
    static constexpr Steinberg::int32 kShift = 0x10000;
    static constexpr Steinberg::int32 kCommand = 0x20000;
    static constexpr Steinberg::int32 kOption = 0x40000;

    // One pointer event at (x, y) in view coordinates.
    virtual Steinberg::tresult PLUGIN_API pointer(Steinberg::int32 kind, float x, float y, Steinberg::int32 modifiers) = 0;
    // One wheel turn (120 a notch) at (x, y).
    virtual Steinberg::tresult PLUGIN_API wheel(float x, float y, Steinberg::int32 delta, Steinberg::int32 modifiers) = 0;
    // Draws the whole editor and writes it as a PNG file.
    virtual Steinberg::tresult PLUGIN_API writePng(const char* path) = 0;
    // The tool tip of what lies at (x, y) (UTF-8, cut to capacity - 1 bytes); kResultFalse
    // and an empty text when there is none.
    virtual Steinberg::tresult PLUGIN_API toolTipAt(float x, float y, char* text, Steinberg::int32 capacity) = 0;
    // The next platform menu chooses the item of this menu id; -1 dismisses it.
    virtual Steinberg::tresult PLUGIN_API answerMenu(Steinberg::int32 id) = 0;
    // The next OK/Cancel dialog completes with this result (0 OK, -3 Cancel).
    virtual Steinberg::tresult PLUGIN_API answerOkCancel(Steinberg::int32 result) = 0;
    // Runs the completions of dialogs shown so far, and of those they show in turn.
    virtual Steinberg::tresult PLUGIN_API deliverDialogs() = 0;
    // One line per menu or dialog shown so far, joined with newlines (cut to capacity - 1).
    virtual Steinberg::tresult PLUGIN_API shownDialogs(char* text, Steinberg::int32 capacity) = 0;
    // The next file dialog completes with this result: 0 with the UTF-8 path chosen, -1
    // cancelled.
    virtual Steinberg::tresult PLUGIN_API answerFile(Steinberg::int32 result, const char* path) = 0;
    // Builds the editor again as view type 128 (the panel, as it opens) or 256 (the structure
    // view: modules as blocks with pins and wires, for tests and debugging a layout);
    // kInvalidArgument for any other type.
    virtual Steinberg::tresult PLUGIN_API showView(Steinberg::int32 viewType) = 0;

    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID(IKxHeadlessEditor, 0x6B1E2A47, 0x3C5D4F81, 0x9A0B7E26, 0xD4C3F158)

} // namespace kx::plugin
