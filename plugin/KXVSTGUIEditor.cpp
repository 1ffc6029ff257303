/*
 * Connects the host's view calls to a native editor view that exists only between attached() and
 * removed(). Attaching picks the run loop, then the descriptor watcher an X11 window needs, then
 * creates the view; closeNative() undoes these in reverse and also serves failed attaches and
 * destruction. The scripted calls take the lock, look up the headless view and answer kResultFalse
 * when there is none. showView() swaps that headless view for another while the editor stays
 * attached.
 */
#include "plugin/KXVSTGUIEditor.h"

#include <algorithm>
#include <cstring>

#include "gui/ContainerView.h"
#include "gui/LayoutJson.h"
#include "platform/editor/HeadlessEditorView.h"
#include "plugin/HostRunLoop.h"
#include "plugin/VST3Controller.h"

namespace kx::plugin {

using namespace Steinberg;

DEF_CLASS_IID(IKxHeadlessEditor)

namespace {

// Cuts the text to fit and always terminates it: "Cutoff" with capacity 4 copies min(6, 3) = 3
// bytes, giving "Cut" and a zero. A cut is not reported.
tresult copyText(const std::string& from, char* to, int32 capacity)
{
    if (to == nullptr || capacity <= 0)
        return kInvalidArgument;
    const size_t n = std::min(from.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
    return kResultOk;
}

} // namespace

KXVSTGUIEditor::KXVSTGUIEditor(VST3Controller* controller, Setup setup)
    : EditorView(controller), owner_(controller), setup_(std::move(setup))
{
    // The size comes from the layout here and not from the native view, so getSize() can answer
    // before anything is attached.
    const gui::layout::EditorSize size = gui::layout::editorSizeOf(setup_.layout ? setup_.layout() : std::string());
    width_ = size.width;
    height_ = size.height;
    rect = ViewRect(0, 0, width_, height_);
}

KXVSTGUIEditor::~KXVSTGUIEditor()
{
    // The guard is released at the end of this body, before the base class gives up its reference
    // to the controller.
    const auto guard = lock();
    closeNative();
}

std::unique_lock<std::recursive_mutex> KXVSTGUIEditor::lock() const
{
    // With no lock in the setup the guard holds no mutex, and its destructor does nothing.
    return setup_.lock != nullptr ? std::unique_lock<std::recursive_mutex>(*setup_.lock)
                                  : std::unique_lock<std::recursive_mutex>();
}

// Works from any partly built state, and a second call finds nothing left to do. The view goes
// first because it was given a plain pointer to the watcher; the watcher goes before the run loop
// it may be registered with.
void KXVSTGUIEditor::closeNative()
{
    if (native_) {
        native_->close();
        native_.reset();
    }
    watcher_.reset();
    // The flag limits this to a loop that attached() handed over.
    if (usesFrameRunLoop_ && owner_ != nullptr) {
        usesFrameRunLoop_ = false;
        owner_->useEditorRunLoop(nullptr);
    }
}

platform::HeadlessEditorView* KXVSTGUIEditor::headless() const
{
    // Null both when nothing is attached and when the native view is of another kind.
    return dynamic_cast<platform::HeadlessEditorView*>(native_.get());
}

tresult PLUGIN_API KXVSTGUIEditor::isPlatformTypeSupported(FIDString type)
{
    return platform::isNativeViewTypeSupported(type) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API KXVSTGUIEditor::attached(void* parent, FIDString type)
{
    const auto guard = lock();
    // One native view at a time: a second attach without removed is refused.
    if (native_ || !platform::isNativeViewTypeSupported(type))
        return kResultFalse;
    // The frame is read only here, so the host must call setFrame() before attached() for its run
    // loop to be used.
    if (plugFrame != nullptr && owner_ != nullptr) {
        FUnknownPtr<Linux::IRunLoop> frameLoop(plugFrame);
        if (frameLoop) {
            // Must come before hostRunLoop() is asked below, so that the X11 watcher can use the
            // frame's loop.
            owner_->useEditorRunLoop(frameLoop);
            usesFrameRunLoop_ = true;
        }
    }
    platform::NativeViewContext context;
    context.parent = parent;
    context.controller = setup_.host;
    context.options.registry = setup_.registry;
    context.options.layout = setup_.layout;
    context.options.timers = setup_.timers;
    if (std::string(type) == platform::kHeadlessPlatformType)
        context.options.viewType = viewType_;
    if (std::string(type) == platform::kX11PlatformType) {
        // The watcher needs a real mutex to hold during callbacks, so the editor's own one steps
        // in when the setup has none.
        std::recursive_mutex& lock = setup_.lock != nullptr ? *setup_.lock : ownLock_;
        Linux::IRunLoop* hostLoop = owner_ != nullptr ? owner_->hostRunLoop() : nullptr;
        if (hostLoop != nullptr)
            watcher_ = std::make_unique<HostFdWatcher>(hostLoop, lock);
        else
            watcher_ = std::make_unique<os::FdWatchThread>(lock);
        // Borrowed: watcher_ keeps ownership and must outlive the native view.
        context.watcher = watcher_.get();
    }
    native_ = platform::createNativeView(type, std::move(context));
    if (!native_) {
        // Drops the watcher and hands back the run loop, so a later attach starts from the
        // beginning.
        closeNative();
        return kResultFalse;
    }
    // This override does not call the base class, so it records the parent and sends the
    // notification itself, only once the view exists.
    systemWindow = parent;
    attachedToParent();
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::removed()
{
    const auto guard = lock();
    if (!native_)
        return kResultFalse;
    // The native view closes while its parent is still recorded; the notification comes last.
    closeNative();
    systemWindow = nullptr;
    removedFromParent();
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::getSize(ViewRect* size)
{
    if (size == nullptr)
        return kInvalidArgument;
    *size = ViewRect(0, 0, width_, height_);
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::setFrame(IPlugFrame* frame)
{
    const auto guard = lock();
    plugFrame = frame;
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::pointer(int32 kind, float x, float y, int32 modifiers)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    platform::EditorView& editor = view->editor();
    const KxmpDrawing_API::MP1_POINT point{x, y};
    switch (kind) {
    case kMove:
        editor.mouseMoved(point, modifiers);
        break;
    case kDrag:
        editor.mouseDragged(point, modifiers);
        break;
    case kLeftDown:
        editor.mouseDown(point, modifiers);
        break;
    case kLeftUp:
        editor.mouseUp(point, modifiers);
        break;
    case kRightDown:
        editor.rightMouseDown(point, modifiers);
        break;
    case kRightUp:
        editor.rightMouseUp(point, modifiers);
        break;
    case kExit:
        editor.mouseExited();
        break;
    default:
        // Reached only with a headless view open; without one even an unknown kind gets
        // kResultFalse.
        return kInvalidArgument;
    }
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::wheel(float x, float y, int32 delta, int32 modifiers)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    view->editor().mouseWheel({x, y}, delta, modifiers);
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::writePng(const char* path)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr || path == nullptr)
        return kResultFalse;
    return view->writePng(path) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API KXVSTGUIEditor::toolTipAt(float x, float y, char* text, int32 capacity)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    gui::ContainerView* root = view != nullptr ? view->editor().rootView() : nullptr;
    kxmp_sdk::MpString tip;
    if (root != nullptr)
        root->getToolTip({x, y}, &tip);
    // Copied even when there is no tip or no view, so a valid buffer ends up holding an empty
    // string and not stale text. kResultOk still requires a non-empty tip.
    const tresult copied = copyText(tip.str(), text, capacity);
    return copied == kResultOk && !tip.str().empty() ? kResultOk : kResultFalse;
}

tresult PLUGIN_API KXVSTGUIEditor::answerMenu(int32 id)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    // Negative ids dismiss the menu: -1 closes it without a choice, while 0 is passed on as an
    // answer.
    if (id < 0)
        view->dialogs().dismissMenu();
    else
        view->dialogs().answerMenu(id);
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::answerOkCancel(int32 result)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    view->dialogs().answerOkCancel(result);
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::deliverDialogs()
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    // A completion may show the next dialog (an overwrite question), whose answer queues more.
    for (int round = 0; round < 1000 && view->dialogs().pendingCount() > 0; ++round)
        view->dialogs().deliverPending();
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::answerFile(int32 result, const char* path)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    // A path counts only with result 0; any other result, or a null path, passes an empty one.
    view->dialogs().answerFile(result, result == 0 && path != nullptr ? path : "");
    return kResultOk;
}

tresult PLUGIN_API KXVSTGUIEditor::shownDialogs(char* text, int32 capacity)
{
    const auto guard = lock();
    platform::HeadlessEditorView* view = headless();
    if (view == nullptr)
        return kResultFalse;
    std::string lines;
    for (const std::string& line : view->dialogs().shown())
        lines += (lines.empty() ? "" : "\n") + line;
    return copyText(lines, text, capacity);
}

tresult PLUGIN_API KXVSTGUIEditor::showView(int32 viewType)
{
    const auto guard = lock();
    if (viewType != gui::ViewBase::kPanelView && viewType != gui::ViewBase::kStructureView)
        return kInvalidArgument;
    // Checked before anything is closed, so an attached window of another kind is left untouched.
    if (headless() == nullptr)
        return kResultFalse;
    // Kept beyond this view: the next headless attach opens with the same type.
    viewType_ = viewType;
    native_->close();
    native_.reset();
    // No parent or watcher is set, just as attached() creates no watcher for a headless view.
    platform::NativeViewContext context;
    context.controller = setup_.host;
    context.options.registry = setup_.registry;
    context.options.layout = setup_.layout;
    context.options.timers = setup_.timers;
    context.options.viewType = viewType_;
    native_ = platform::createNativeView(platform::kHeadlessPlatformType, std::move(context));
    return native_ ? kResultOk : kResultFalse;
}

} // namespace kx::plugin
