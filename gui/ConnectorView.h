#pragma once
// Cable views: the user's patch cables on the panel (PatchCableView) and the common base that
// the structure view's wires share (ConnectorViewBase, StructureWires.h); and the gestures
// that start, move and drop cables in a view, which meets its cables only as IViewChild.
//
// The cable list is not the editor's: it is the value of the controller parameter of host
// control "PatchCables". The hidden PatchCableChangeNotifier hands every value of it to the
// root view's cables (replacePatchCables), which replace all its cable views. Gestures end
// in the presenter's AddPatchCable / RemovePatchCable, which write the parameter; the new
// value comes back through the notifier before the call returns, so a call that may write
// the list may delete the cable view that made it. Code that must look at a cable after
// such a call checks its liveness token (liveness) first.
//
//   press on a patch point ──ViewBase::StartCableDrag──> the view type's factory ──>
//       pickUpNewCable: new cable, to end follows the pointer
//   move ──ConnectorViewBase::onPointerMove──> snapDraggedEnd (within 24 pt, the children
//       under the end asked through IViewChild::OnCableDrag)
//   release / next press ──finishCableDrag──> RemovePatchCable, AddPatchCable (a structure
//       wire: IViewChild::EndCableDrag of the child under the end)
//
// The views: UI thread only (or under their controller's lock). The resource caches and the
// colour sequence serve every editor of the process: any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/RawView.h"
#include "gui/ViewChild.h"
#include "sdk/gui/Drawing.h"

namespace kx::gui {

class ConnectorViewBase : public ViewChild {
public:
    static constexpr int32_t kNotDragging = -1;
    // Snapping and drop targets: squared distance within which a patch point is taken (24 pt).
    static constexpr float kSnapDistanceSquared = 576.0f;

    ConnectorViewBase(ViewBase* parent, int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin,
                      CableType type);
    ~ConnectorViewBase() override;

    int32_t measure(SizeBase available, SizeBase* desired) override;
    // Ignores the rectangle: a cable's place follows its modules.
    void arrange(RectBase rect) override;
    int32_t onPointerDown(int32_t, PointBase) override { return kxmp::MP_FAIL; }
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    int32_t onMouseWheel(int32_t, int32_t, PointBase) override { return kxmp::MP_FAIL; }
    int32_t populateContextMenu(PointBase, ContextItemsSink2*) override { return kxmp::MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_OK; }
    void OnMoved(RectBase&) override {}
    ChildKind kind() override { return ChildKind::Cable; }
    // Structure wires: stores the flags; a flagged wire goes to the front of its view.
    void setHighlightFlags(int32_t flags) override;

    virtual bool useDroop() { return false; }
    virtual void CalcBounds() = 0;
    virtual void CreateGeometry() = 0;

    // Recomputes both ends from the module views; leaves them when either module is missing.
    void OnModuleMoved();
    // That end (0 from, 1 to) goes to point and follows the pointer; the cable takes the capture.
    void pickup(int32_t end, PointBase point);
    // The dragged end moves to the nearest patch point within 24 pt that takes the cable.
    void snapDraggedEnd();

    int32_t fromModule() const { return fromModule_; }
    int32_t toModule() const { return toModule_; }
    int32_t fromPin() const { return fromPin_; }
    int32_t toPin() const { return toPin_; }
    int32_t draggedEnd() const { return draggedEnd_; }
    CableType cableType() const { return type_; }
    PointBase fromPoint() const { return from_; }
    PointBase toPoint() const { return to_; }
    void setFromPoint(PointBase p) { from_ = p; }
    // The point of the end that follows the pointer (the to end when none does).
    PointBase draggedPoint() const { return draggedEnd_ == 0 ? from_ : to_; }
    void setDraggedPoint(PointBase p) { (draggedEnd_ == 0 ? from_ : to_) = p; }

    // A token that expires when this view is deleted.
    std::weak_ptr<void> liveness() const { return life_; }

protected:
    // The view's graphics host reports that the pointer is captured.
    bool captureHeld() const;
    void invalidateSelf();
    void invalidateView();
    KxmpDrawing::Factory drawingFactory() const;

    int32_t boundsStrokeWidth_ = 6;
    int32_t fromModule_;
    int32_t toModule_;
    int32_t fromPin_;
    int32_t toPin_;
    uint8_t pinDatatype_ = 5;
    uint8_t pinGuiFlag_ = 0;
    int32_t highlightFlags_ = 0;
    KxmpDrawing::PathGeometry geometry_;
    KxmpDrawing::StrokeStyle strokeStyle_;
    int32_t draggedEnd_ = kNotDragging;
    PointBase from_{};
    PointBase to_{};
    CableType type_;

private:
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The brushes of every patch cable drawn on one drawing factory.
struct sharedGraphicResources_patchcables {
    static constexpr int32_t kColourCount = 5;
    explicit sharedGraphicResources_patchcables(KxmpDrawing::Graphics& g);

    KxmpDrawing::SolidColorBrush opaque[kColourCount];
    KxmpDrawing::SolidColorBrush halfTransparent[kColourCount];
    KxmpDrawing::SolidColorBrush white;
    KxmpDrawing::SolidColorBrush black;
};

// Resource sets shared per drawing factory; a set lives as long as some view holds it.
// Factories are known by address, and an address comes back when one editor closes and the
// next opens. Each entry therefore keeps a small resource of its factory as a witness: it
// answers a null factory once its factory is gone, so the set of a dead factory is never
// handed out for a new one at the same address. Views ask on every draw and keep the answer.
// Any thread: editors of several instances draw on threads of their own at once (each set
// is used by its factory's editor only).
template <class T>
class GraphicsResourceCache {
public:
    // A set made with the context's device (brushes).
    std::shared_ptr<T> get(KxmpDrawing::Graphics& g)
    {
        return find(g.GetFactory(), [&g] { return std::make_shared<T>(g); });
    }
    // A set made with the factory alone (text formats).
    std::shared_ptr<T> get(const KxmpDrawing::Factory& factory)
    {
        return find(factory, [&factory] { return std::make_shared<T>(factory); });
    }
    std::size_t liveSets() const
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        std::size_t n = 0;
        for (const auto& [key, entry] : sets_)
            n += entry.set.expired() ? 0 : 1;
        return n;
    }

private:
    struct Entry {
        std::weak_ptr<T> set;
        KxmpDrawing::PathGeometry witness;
    };

    static bool madeBy(const KxmpDrawing::PathGeometry& witness, KxmpDrawing_API::IMpFactory* factory)
    {
        if (!witness || factory == nullptr)
            return false;
        KxmpDrawing_API::IMpFactory* owner = nullptr;
        witness.get()->GetFactory(&owner);
        return owner == factory;
    }

    template <class Make>
    std::shared_ptr<T> find(const KxmpDrawing::Factory& factory, Make make)
    {
        KxmpDrawing_API::IMpFactory* key = factory.get();
        const std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = sets_.begin(); it != sets_.end();)
            it = it->second.set.expired() || !madeBy(it->second.witness, it->first) ? sets_.erase(it) : std::next(it);
        if (auto found = sets_.find(key); found != sets_.end())
            if (auto live = found->second.set.lock())
                return live;
        std::shared_ptr<T> made = make();
        if (key != nullptr)
            sets_[key] = Entry{made, factory.CreatePathGeometry()};
        return made;
    }

    mutable std::mutex mutex_;
    std::unordered_map<KxmpDrawing_API::IMpFactory*, Entry> sets_;
};

extern GraphicsResourceCache<sharedGraphicResources_patchcables> drawingResourcesCachePatchCables;

class PatchCableView final : public ConnectorViewBase {
public:
    // The five cable colours, sRGB.
    static constexpr uint8_t kColours[5][3] = {{0, 181, 110}, {237, 54, 74}, {255, 180, 55}, {54, 149, 239}, {139, 74, 222}};
    static constexpr float kGrabDistanceSquared = 400.0f; // 20 pt from an end
    static constexpr float kHitStrokeWidth = 7.0f;
    static constexpr float kDroop = 20.0f;

    // colour >= 0 as given; -1 the next colour of the process; other negatives the current one.
    PatchCableView(ViewBase* parent, int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin,
                   int32_t colour);
    ~PatchCableView() override;

    void setHover(bool mouseIsOver) override;
    void OnRender(KxmpDrawing::Graphics& g) override;
    bool hitTest(int32_t flags, PointBase point) override;
    using ViewChild::hitTest;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    int32_t populateContextMenu(PointBase point, ContextItemsSink2* sink) override;
    int32_t onContextMenu(int32_t id) override;
    bool isShown() override;
    bool useDroop() override { return true; }
    void CalcBounds() override;
    void CreateGeometry() override;
    void OnVisibilityUpdate();

    int32_t colour() const { return colour_; }
    // The colour index drawn: a stored index beyond the table (from a preset or host state)
    // is clamped into it.
    int32_t drawnColour() const;
    bool hovered() const { return hovered_; }
    bool shown() const { return shown_; }

    // The process-wide colour sequence (tests start it again).
    static int32_t nextColourIndex();
    static void resetColourSequence();

private:
    std::shared_ptr<sharedGraphicResources_patchcables> getDrawingResources(KxmpDrawing::Graphics& g);

    bool hovered_ = false;
    bool shown_ = true;
    std::shared_ptr<sharedGraphicResources_patchcables> resources_;
    int32_t colour_ = 0;
};

// ---- cable gestures in a view ------------------------------------------------------------------
// A new cable from its from end at point, added to the view and picked up by its to end (it
// takes the capture); the cable as the view holds it.
IViewChild* pickUpNewCable(ViewBase& view, std::unique_ptr<ConnectorViewBase> cable, PointBase point);
// Commits or drops a drag. The cable may be deleted inside: callers must not use it after.
void finishCableDrag(ViewBase& view, PointBase point, ConnectorViewBase* cable);
// Replaces every patch-cable view of the view by one per cable of the list value.
void replacePatchCables(ViewBase& view, foundation::RawView list);

} // namespace kx::gui
