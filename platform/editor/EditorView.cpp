/*
 * Builds a view tree from layout text and carries drawing, pointer and tool-tip traffic between it
 * and a native surface. The constructor reads the layout, connects the root view to the frame and
 * then starts the tick. From there the handlers fetch the client from the frame, so they leave the
 * view tree alone once close() has emptied it. Pointer moves record a position that OnTimer later
 * asks the tree about. Redraw requests go the other way, from the views through DrawingFrame to
 * the surface.
 */
#include "platform/editor/EditorView.h"

#include "foundation/BundleInfo.h"
#include "gui/ContainerView.h"
#include "gui/JsonDocPresenter.h"
#include "gui/LayoutJson.h"

namespace kx::platform {
using namespace foundation;

namespace {

// Masks the caller's modifiers so stray bits cannot alter the button flags: a right press with
// shift gives 0x2425 | 0x10000 = 0x12425.
constexpr int32_t kModifierBits = pointerflag::kShift | pointerflag::kCommand | pointerflag::kOption;

// Returns an empty string when there is no bundle, so the size and the presenter then work from
// empty text.
std::string bundleLayout()
{
    const BundleInfo* bundle = BundleInfo::instance();
    return bundle != nullptr ? bundle->getResource(gui::layout::kFileName) : std::string();
}

} // namespace

// ---- DrawingFrame -----------------------------------------------------------------------------

DrawingFrame::DrawingFrame(INativeSurface& surface, const cairo::DrawingFactory::Options& factoryOptions)
    : factory_(factoryOptions), surface_(surface)
{
}

DrawingFrame::~DrawingFrame()
{
    // The view tree goes while the factory and the surface it may still call are there.
    client_.reset();
}

int32_t DrawingFrame::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // The two interfaces are separate bases with different addresses, so each id needs its own
    // cast. No reference is added, in keeping with addRef and release.
    if (iid == kxmp::MP_IID_UNKNOWN || iid == kxmp_gui::KX_IID_GRAPHICS_HOST ||
        iid == kxmp_gui::KX_IID_GRAPHICS_HOST_BASE)
        *out = static_cast<kxmp_gui::IMpGraphicsHost*>(this);
    else if (iid == kxmp::MP_IID_UI_HOST2)
        *out = static_cast<kxmp::IMpUserInterfaceHost2*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    return kxmp::MP_OK;
}

int32_t DrawingFrame::GetDrawingFactory(KxmpDrawing_API::IMpFactory** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = &factory_;
    return kxmp::MP_OK;
}

int32_t DrawingFrame::invalidateRect(const KxmpDrawing_API::MP1_RECT* rect)
{
    surface_.invalidate(rect);
    return kxmp::MP_OK;
}

// Capture is just a flag that views set and read back; the pointer handlers below forward events
// whether or not it is set.
int32_t DrawingFrame::setCapture()
{
    capture_ = 1;
    return kxmp::MP_OK;
}

int32_t DrawingFrame::getCapture(int32_t& captured)
{
    captured = capture_;
    return kxmp::MP_OK;
}

int32_t DrawingFrame::releaseCapture()
{
    capture_ = 0;
    return kxmp::MP_OK;
}

void DrawingFrame::setClient(kxmp_gui_api::IMpGraphics3* client)
{
    // attach takes over the caller's reference instead of adding one, so the caller must not
    // release it afterwards.
    client_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics3>::attach(client);
}

// ---- EditorView -------------------------------------------------------------------------------

EditorView::EditorView(gui::IGuiHost2* controller, INativeSurface& surface, Options options)
    : TimerClient(options.timers), frame_(surface, options.factory), surface_(surface)
{
    // Read once: the size and the panel come from the same text.
    const std::string text = options.layout ? options.layout() : bundleLayout();
    const gui::layout::EditorSize size = gui::layout::editorSizeOf(text);
    width_ = size.width;
    height_ = size.height;

    // The modules made below start their timers on this editor's manager.
    const kx_sdk_timers::TimerManagerScope timers(options.timers);
    // The lambda holds its own copy of the text, so the presenter can call it after this
    // constructor has returned.
    auto* presenter = new gui::JsonDocPresenter(controller, options.registry, [text] { return text; });
    // The reference from new passes to the frame in the next call; rootView_ stays a plain pointer
    // that is valid only while the frame holds its client.
    rootView_ = new gui::ContainerView({kRootViewSize, kRootViewSize});
    frame_.setClient(static_cast<kxmp_gui_api::IMpGraphics3*>(rootView_));
    rootView_->setHost(static_cast<kxmp_gui::IMpGraphicsHost*>(&frame_));
    // A view type other than the structure view falls back to the panel.
    rootView_->setDocument(presenter, options.viewType == gui::ViewBase::kStructureView
                                          ? gui::ViewBase::kStructureView
                                          : gui::ViewBase::kPanelView);
    // Runs after the host and the document are set, and while the timer scope is still active.
    presenter->RefreshView();
    StartTimer(kToolTipTimerMs);
}

EditorView::~EditorView()
{
    close();
}

void EditorView::close()
{
    // The tick stops first, so OnTimer cannot run against a tree that is being released.
    StopTimer();
    // The view tree's GUI modules leave this editor's timers as they go.
    frame_.releaseClient();
    // The frame held the owning reference, so this pointer would dangle if it were kept.
    rootView_ = nullptr;
}

void EditorView::draw(KxmpDrawing_API::IMpDeviceContext* context, const KxmpDrawing_API::MP1_RECT& dirty)
{
    kxmp_gui_api::IMpGraphics3* client = frame_.client();
    if (client == nullptr || context == nullptr)
        return;
    context->PushAxisAlignedClip(&dirty);
    client->OnRender(context);
    context->PopAxisAlignedClip();
}

void EditorView::mouseDown(KxmpDrawing_API::MP1_POINT point, int32_t modifiers)
{
    // The commit comes before the client is fetched, so the view sees the press after the entry's
    // value has been handed over.
    surface_.commitTextEntry();
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onPointerDown(pointerflag::kLeftDown | (modifiers & kModifierBits), point);
}

void EditorView::mouseUp(KxmpDrawing_API::MP1_POINT point, int32_t modifiers)
{
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onPointerUp(pointerflag::kLeftUp | (modifiers & kModifierBits), point);
}

void EditorView::rightMouseDown(KxmpDrawing_API::MP1_POINT point, int32_t modifiers)
{
    surface_.commitTextEntry();
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onPointerDown(pointerflag::kRightDown | (modifiers & kModifierBits), point);
}

void EditorView::rightMouseUp(KxmpDrawing_API::MP1_POINT point, int32_t modifiers)
{
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onPointerUp(pointerflag::kRightUp | (modifiers & kModifierBits), point);
}

void EditorView::mouseDragged(KxmpDrawing_API::MP1_POINT point, int32_t modifiers)
{
    // Unlike mouseMoved, a drag leaves a shown tool tip and the countdown as they are.
    mousePos_ = point;
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onPointerMove(pointerflag::kMove | (modifiers & kModifierBits), mousePos_);
}

void EditorView::mouseMoved(KxmpDrawing_API::MP1_POINT point, int32_t modifiers)
{
    mousePos_ = point;
    onMouseActivity();
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onPointerMove(pointerflag::kMove | (modifiers & kModifierBits), mousePos_);
}

void EditorView::mouseWheel(KxmpDrawing_API::MP1_POINT point, int32_t delta, int32_t modifiers)
{
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->onMouseWheel(pointerflag::kMove | (modifiers & kModifierBits), delta, point);
}

void EditorView::mouseExited()
{
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client())
        client->setHover(false);
}

void EditorView::onMouseActivity()
{
    // Movement before a tip has been fetched does not restart the countdown; the position is still
    // updated by the caller.
    if (!toolTipShown_)
        return;
    toolTip_.clear();
    surface_.setToolTip(toolTip_);
    toolTipShown_ = false;
    toolTipTimer_ = kToolTipDelayTicks;
}

bool EditorView::OnTimer()
{
    // The value before the decrement decides. After a hide the counter is 2: the ticks see 2, 1
    // and 0, and the third one fetches. The counter then rests at -1, which blocks further fetches
    // until onMouseActivity sets it again.
    const int32_t was = toolTipTimer_;
    if (toolTipTimer_ >= 0)
        --toolTipTimer_;
    if (was != 0 || toolTipShown_)
        return true;
    toolTip_.clear();
    if (kxmp_gui_api::IMpGraphics3* client = frame_.client()) {
        kxmp_sdk::MpString text;
        client->getToolTip(mousePos_, &text);
        toolTip_ = text.str();
    }
    surface_.setToolTip(toolTip_);
    // Set even when the text is empty, so the next mouse move rearms the countdown and a new
    // position gets asked about.
    toolTipShown_ = true;
    return true;
}

} // namespace kx::platform
