#include "gui/ViewBase.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/CModuleFactory.h"
#include "foundation/HostControls.h"
#include "foundation/ModifierKeys.h"
#include "foundation/PatchCables.h"
#include "foundation/PlugDataType.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "gui/ConnectorView.h"
#include "gui/GuiPatchAutomator3.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleView.h"
#include "gui/ViewChildFactory.h"

namespace Kestrix2 {

namespace {

constexpr const wchar_t* kCableNotifierId = L"KX PatchCableChangeNotifier";
constexpr const wchar_t* kAutomatorId = L"PatchAutomator";
constexpr const wchar_t* kContainerGuiId = L"ContainerX";
constexpr int32_t kPatchCablesParameter = ~49; // host control 49 "PatchCables"

// Bits cleared from a press's flags for the move that brings the pointer there first.
constexpr int32_t kMoveBeforePressMask = static_cast<int32_t>(0xffffff0b);

bool overlaps(const RectBase& a, const RectBase& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool isCable(IViewChild* child)
{
    return dynamic_cast<ConnectorViewBase*>(child) != nullptr;
}

// A measured size as the layout may use it: a size that is not a finite number keeps the
// fallback, and sizes stay within the panel's coordinate range.
float usableSize(float measured, float fallback)
{
    if (!std::isfinite(measured))
        return fallback;
    return std::clamp(measured, 0.0f, static_cast<float>(2.0 * layout::kMaxCoordinate));
}

// Byte size of a zero value of a datatype: an empty value for those of varying size.
int32_t zeroSize(int32_t datatype)
{
    return std::max(0, fixedValueSize(datatype));
}

// A pin default as the raw bytes a GUI pin takes (enum pins as 4-byte int).
std::string pinValueFromText(int32_t datatype, const std::wstring& text)
{
    return ParseToRaw(datatype == DT_ENUM ? DT_INT : datatype, text);
}

} // namespace

ViewBase::ViewBase(RectBase layoutRect) : layoutRect_(layoutRect) {}

ViewBase::~ViewBase()
{
    // Children first, while the presenter they may ask is still there.
    clearChildren();
    presenter_.reset();
}

void ViewBase::Init(IPresenter* presenter)
{
    presenter_.reset(presenter);
    if (presenter_)
        presenter_->setView(this);
}

// ---- building ----------------------------------------------------------------------------------

void ViewBase::BuildModules(const Json::Value& level, HandleMap& map)
{
    mouseOverChild_ = nullptr;
    const IViewChildFactory& factory = viewChildFactory(viewType_);
    for (const Json::Value& entry : layout::arrayMember(level, "modules")) {
        std::unique_ptr<IViewChild> child = factory.makeChild(entry, this, map);
        auto* view = dynamic_cast<ModuleView*>(child.get());
        if (view == nullptr) { // a wire: no frame, no handle
            if (child)
                children_.push_back(std::move(child));
            continue;
        }
        if ((view->getSelected() || layout::isPresent(entry, "ignoremouse")) && presenter_ && presenter_->editEnabled()) {
            if (IViewChild* adorner = view->createAdorner(this))
                children_.emplace_back(adorner);
        }
        map.emplace(view->getModuleHandle(), view); // the first view with a handle stays
        children_.push_back(std::move(child));
    }
    // The first entry ends last: drawn in front, hit first.
    std::reverse(children_.begin(), children_.end());
}

void ViewBase::BuildPatchCableNotifier(HandleMap& map)
{
    if (!presenter_)
        return;
    const int32_t handle = presenter_->GenerateTemporaryHandle();
    auto owned = std::make_unique<ModuleViewPanel>(kCableNotifierId, this, handle);
    ModuleView* notifier = owned.get();
    map.emplace(handle, notifier);
    children_.push_back(std::move(owned));

    ModuleView* automatorView = getPatchAutomator(map);
    auto* automator = automatorView != nullptr ? automatorView->pluginAs<GuiPatchAutomator3>() : nullptr;
    if (automator == nullptr)
        return;
    const int32_t pin = automator->Register(-1, kPatchCablesParameter, FT_VALUE);
    if (pin == -1)
        return;
    automatorView->addConnection(pin, notifier, 0);
    notifier->addConnection(0, automatorView, pin);
}

ModuleView* ViewBase::getPatchAutomator(HandleMap& map)
{
    if (patchAutomatorView_ != nullptr || !presenter_)
        return patchAutomatorView_;
    const int32_t handle = presenter_->GenerateTemporaryHandle();
    auto owned = std::make_unique<ModuleViewPanel>(kAutomatorId, this, handle);
    patchAutomatorView_ = owned.get();
    map.emplace(handle, patchAutomatorView_);
    children_.push_back(std::move(owned));
    if (auto* automator = patchAutomatorView_->pluginAs<GuiPatchAutomator3>())
        automator->Sethost(presenter_->GetPatchManager());
    return patchAutomatorView_;
}

void ViewBase::ConnectModules(const Json::Value& level, HandleMap& map)
{
    if (!presenter_)
        return;
    CModuleFactory& registry = presenter_->Registry();
    const int32_t levelHandle = layout::intMember(level, "handle", 0);

    // 1. Wires of the layout, both ways.
    std::vector<std::pair<ModuleView*, int32_t>> destinations;
    for (const Json::Value& connection : layout::arrayMember(level, "connections")) {
        ModuleView* from = presenter_->HandleToObject(layout::intMember(connection, "fMod"));
        ModuleView* to = presenter_->HandleToObject(layout::intMember(connection, "tMod"));
        if (from == nullptr || to == nullptr)
            continue;
        const int32_t fromPin = layout::intMember(connection, "fPin");
        const int32_t toPin = layout::intMember(connection, "tPin");
        from->addConnection(fromPin, to, toPin);
        to->addConnection(toPin, from, fromPin);
        destinations.emplace_back(to, toPin);
    }

    // 2. Each module's pins: layout defaults, module defaults, parameter bindings.
    for (const Json::Value& entry : layout::arrayMember(level, "modules")) {
        const int32_t handle = layout::intMember(entry, "handle", 0);
        std::string type = layout::textMember(entry, "type");
        if (type == "Container") {
            type = "ContainerX";
            ConnectModules(entry, map);
        }
        // Usually the view in the map; a later entry with a taken handle has a view of its own,
        // which gets its own pins though connections cannot name it.
        ModuleView* view = presenter_->HandleToObject(handle);
        if (view == nullptr || view->layoutEntry() != &entry)
            view = findViewBuiltFrom(entry);
        Module_Info* info = registry.GetById(Utf8ToWstring(type));
        if (view == nullptr || info == nullptr)
            continue;

        std::set<int32_t> defaulted;
        layout::forEachPinEntry(entry, [&](int32_t pinId, const Json::Value& pinEntry) {
            if (!layout::member(pinEntry, "default").isString())
                return;
            if (InterfaceObject* pin = info->getGuiPinDescriptionById(pinId)) {
                const std::string raw = pinValueFromText(pin->GetDatatype(), Utf8ToWstring(layout::textMember(pinEntry, "default")));
                view->setPin(nullptr, 0, pinId, 0, static_cast<int32_t>(raw.size()), raw.data());
                defaulted.insert(pinId);
            }
        });

        for (const auto& [id, pin] : info->guiPins()) {
            if (pin->GetDirection() == DR_IN) {
                view->addInputPin(id);
                if (!view->isPinConnectionActive(id) && defaulted.count(id) == 0) {
                    const std::string raw = pinValueFromText(pin->GetDatatype(), pin->GetDefaultVal());
                    view->setPin(nullptr, 0, id, 0, static_cast<int32_t>(raw.size()), raw.data());
                }
            }
            if (!pin->isParameterPlug() && !pin->isHostControlledPlug())
                continue;
            ViewBase* owner = view->parent() != nullptr ? view->parent() : this;
            ModuleView* automatorView = owner->getPatchAutomator(map);
            auto* automator = automatorView != nullptr ? automatorView->pluginAs<GuiPatchAutomator3>() : nullptr;
            if (automator == nullptr)
                continue;
            int32_t automatorPin = -1;
            if (pin->isParameterPlug()) {
                automatorPin = automator->Register(handle, pin->getParameterId(), pin->getParameterFieldId());
            } else {
                const int32_t hostControl = pin->getHostConnect();
                int32_t container = -1;
                if (AttachesToVoiceContainer(hostControl))
                    container = layout::intMember(entry, "VoiceContainer", 0);
                else if (AttachesToParentContainer(hostControl))
                    container = levelHandle;
                automatorPin = automator->Register(container, ~hostControl, pin->getParameterFieldId());
            }
            if (automatorPin == -1)
                continue;
            automatorView->addConnection(automatorPin, view, id);
            view->addConnection(id, automatorView, automatorPin);
        }
        if (layout::member(entry, "PinCount").isInt())
            view->setPinCount(layout::intMember(entry, "PinCount"));
    }

    // 3. A wired input whose source has sent nothing yet gets a zero of its datatype.
    Module_Info* containerInfo = registry.GetById(kContainerGuiId);
    for (const auto& [destination, pin] : destinations) {
        const auto& connections = destination->connections();
        const auto first = connections.find(pin);
        if (first == connections.end())
            continue;
        ModuleView* source = first->second.remote;
        const int32_t sourcePin = first->second.remotePin;
        const auto& early = source->earlyPins();
        if (std::find(early.begin(), early.end(), sourcePin) != early.end())
            continue;
        Module_Info* info = destination->isContainer() ? containerInfo : destination->getModuleInfo();
        if (info == nullptr)
            continue;
        const int32_t position = std::min(info->GuiPlugCount() - 1, pin);
        if (position < 0)
            continue;
        const InterfaceObject* description = info->getGuiPinDescriptionByPosition(position);
        if (description == nullptr)
            continue;
        static constexpr unsigned char kZeros[8] = {};
        destination->setPin(source, sourcePin, pin, 0, zeroSize(description->GetDatatype()), kZeros);
    }
}

ModuleView* ViewBase::findViewBuiltFrom(const Json::Value& entry)
{
    for (const auto& child : children_) {
        auto* view = dynamic_cast<ModuleView*>(child.get());
        if (view == nullptr)
            continue;
        if (view->layoutEntry() == &entry)
            return view;
        if (ViewBase* sub = view->subView())
            if (ModuleView* found = sub->findViewBuiltFrom(entry))
                return found;
    }
    return nullptr;
}

// ---- what the tree asks of the view ------------------------------------------------------------

int32_t ViewBase::setCapture(IViewChild* child)
{
    capturedChild_ = child;
    return graphicsHost_ ? graphicsHost_->setCapture() : kxmp::MP_OK;
}

int32_t ViewBase::releaseCapture()
{
    capturedChild_ = nullptr;
    return graphicsHost_ ? graphicsHost_->releaseCapture() : kxmp::MP_OK;
}

int32_t ViewBase::StartCableDrag(IViewChild* fromView, int32_t pin, PointBase point, bool optionHeld, CableType type)
{
    if (optionHeld || fromView == nullptr)
        return kxmp::MP_OK;
    std::unique_ptr<ConnectorViewBase> cable;
    if (type == CableType::PatchCable)
        cable = std::make_unique<PatchCableView>(this, fromView->getModuleHandle(), pin, -1, -1, -1);
    else
        cable = viewChildFactory(viewType_).makeWire(this, fromView->getModuleHandle(), pin);
    if (!cable)
        return kxmp::MP_OK;
    ConnectorViewBase* made = cable.get();
    made->setFromPoint(point);
    children_.push_back(std::move(cable));
    made->pickup(1, point);
    capturedChild_ = made;
    return kxmp::MP_OK;
}

namespace {

// The patch point nearest to the dragged end within the snap distance that accepts the
// cable, asked of the children from the front.
struct CableTarget {
    float best = ConnectorViewBase::kSnapDistanceSquared;
    IViewChild* child = nullptr;
    int32_t pin = -1;
};

CableTarget findCableTarget(const std::vector<std::unique_ptr<IViewChild>>& children, ConnectorViewBase* cable)
{
    CableTarget target;
    const PointBase point = cable->draggedPoint();
    for (std::size_t i = children.size(); i-- > 0;)
        children[i]->OnCableDrag(cable, point, target.best, target.child, target.pin);
    return target;
}

} // namespace

void ViewBase::OnCableMove(ConnectorViewBase* cable)
{
    if (cable == nullptr)
        return;
    const CableTarget target = findCableTarget(children_, cable);
    if (target.child == nullptr)
        return;
    const PointBase p = target.child->getConnectionPoint(cable->cableType(), target.pin);
    auto* module = dynamic_cast<ViewChild*>(target.child);
    ViewBase* owner = module != nullptr && module->parent() != nullptr ? module->parent() : this;
    cable->setDraggedPoint(owner->MapPointToView(this, p));
}

void ViewBase::EndCableDrag(PointBase point, ConnectorViewBase* cable)
{
    if (cable == nullptr)
        return;
    const std::weak_ptr<void> alive = cable->liveness();
    // Ends the drag on a cable that is still here: capture, drawing and the view itself.
    const auto drop = [this, cable, &alive] {
        if (alive.expired())
            return;
        if (capturedChild_ == cable)
            releaseCapture();
        ChildInvalidateRect(cable->GetClipRect());
        RemoveChild(cable);
    };

    if (cable->cableType() != CableType::PatchCable) {
        for (std::size_t i = children_.size(); i-- > 0;)
            if (children_[i].get() != cable && children_[i]->EndCableDrag(point, cable))
                break;
        drop();
        return;
    }

    const int32_t dragged = cable->draggedEnd();
    const bool fromDragged = dragged == 0;
    const int32_t fixedModule = fromDragged ? cable->toModule() : cable->fromModule();
    const int32_t fixedPin = fromDragged ? cable->toPin() : cable->fromPin();
    const CableTarget target = findCableTarget(children_, cable);
    const int32_t targetHandle = target.child != nullptr ? target.child->getModuleHandle() : -1;

    const int32_t oldFromModule = cable->fromModule();
    const int32_t oldFromPin = cable->fromPin();
    const int32_t oldToModule = cable->toModule();
    const int32_t oldToPin = cable->toPin();
    const auto* patchCable = dynamic_cast<PatchCableView*>(cable);
    const int32_t colour = patchCable != nullptr ? patchCable->colour() : 0;

    // A listed cable is rebuilt, this view deleted, before the call returns.
    if (presenter_)
        presenter_->RemovePatchCable(oldFromModule, oldFromPin, oldToModule, oldToPin);

    if (targetHandle != -1 && fixedModule >= 0 && presenter_) {
        const bool placeAtFront = fromDragged ? (targetHandle == oldFromModule && target.pin == oldFromPin)
                                              : (targetHandle == oldToModule && target.pin == oldToPin);
        if (presenter_->AddPatchCable(fixedModule, fixedPin, targetHandle, target.pin, colour, placeAtFront)) {
            // The list now holds the cable; its view comes back through the notifier. A view
            // that the rebuild did not replace would otherwise keep the pointer forever.
            drop();
            return;
        }
    }
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
    drop();
}

void ViewBase::OnPatchCablesUpdate(RawView list)
{
    for (std::size_t i = 0; i < children_.size();) {
        if (dynamic_cast<PatchCableView*>(children_[i].get()) == nullptr) {
            ++i;
            continue;
        }
        std::unique_ptr<IViewChild> owned = std::move(children_[i]);
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
        owned.reset(); // forgets hover and capture (OnChildDeleted)
    }
    const PatchCables cables(list);
    std::vector<IViewChild*> added;
    for (const PatchCable& c : cables.cables) {
        children_.push_back(std::make_unique<PatchCableView>(this, c.fm, c.fp, c.tm, c.tp, c.c));
        added.push_back(children_.back().get());
    }
    for (IViewChild* view : added) {
        SizeBase desired{};
        view->measure({100000.0f, 100000.0f}, &desired);
        view->arrange({0.0f, 0.0f, desired.width, desired.height});
    }
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
}

void ViewBase::RemoveCables(ConnectorViewBase* cable)
{
    const bool child = std::any_of(children_.begin(), children_.end(), [cable](const auto& c) { return c.get() == cable; });
    if (!child || !presenter_)
        return;
    presenter_->RemovePatchCable(cable->fromModule(), cable->fromPin(), cable->toModule(), cable->toPin());
}

void ViewBase::UpdateCablesBounds()
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (auto* cable = dynamic_cast<ConnectorViewBase*>(children_[i].get()))
            cable->OnModuleMoved();
}

void ViewBase::OnChangedChildHighlight(int32_t handle, int32_t flags)
{
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i]->getModuleHandle() != handle)
            continue;
        if (auto* wire = dynamic_cast<ConnectorViewBase*>(children_[i].get()))
            wire->setHighlightFlags(flags);
        return;
    }
}

void ViewBase::OnChangedChildSelected(int32_t handle, bool selected)
{
    if (selected) {
        for (std::size_t i = 0; i < children_.size(); ++i) {
            IViewChild* child = children_[i].get();
            if (child->getModuleHandle() != handle || !child->isVisable())
                continue;
            child->setSelected(true);
            if (auto* module = dynamic_cast<ModuleView*>(child))
                if (IViewChild* adorner = module->createAdorner(this)) {
                    children_.emplace_back(adorner);
                    ChildInvalidateRect(adorner->GetClipRect());
                }
            return;
        }
        return;
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        IViewChild* child = children_[i].get();
        if (child->getModuleHandle() != handle)
            continue;
        if (dynamic_cast<ModuleView*>(child) == nullptr && dynamic_cast<ConnectorViewBase*>(child) == nullptr) {
            // The module's selection frame: invalidated, forgotten, deleted.
            ChildInvalidateRect(child->GetClipRect());
            RemoveChild(child);
            return;
        }
        child->setSelected(false);
        if (child->isVisable())
            ChildInvalidateRect(child->GetClipRect());
    }
}

void ViewBase::OnChangedChildNodes(int32_t handle, std::vector<PointBase>& nodes)
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->getModuleHandle() == handle)
            children_[i]->OnNodesMoved(nodes);
}

void ViewBase::OnDragSelectionBox(int32_t flags, RectBase rect)
{
    std::vector<int32_t> handles;
    for (std::size_t i = children_.size(); i-- > 0;)
        if (children_[i]->hitTest(flags, rect))
            handles.push_back(children_[i]->getModuleHandle());
    if (!presenter_)
        return;
    for (const int32_t handle : handles)
        presenter_->ObjectSelect(handle);
}

void ViewBase::MoveToFront(IViewChild* child)
{
    const auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    if (it != children_.end())
        std::rotate(it, it + 1, children_.end());
}

void ViewBase::MoveToBack(IViewChild* child)
{
    const auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    if (it != children_.end())
        std::rotate(children_.begin(), it, it + 1);
}

int32_t ViewBase::ChildInvalidateRect(const RectBase& rect)
{
    return graphicsHost_ ? graphicsHost_->invalidateRect(&rect) : kxmp::MP_FAIL;
}

int32_t ViewBase::ChildCreatePlatformTextEdit(const RectBase* rect, kxmp_gui::IMpPlatformText** out)
{
    if (!graphicsHost_)
        return kxmp::MP_FAIL;
    RectBase copy = rect != nullptr ? *rect : RectBase{};
    return graphicsHost_->createPlatformTextEdit(&copy, out);
}

int32_t ViewBase::ChildCreatePlatformMenu(const RectBase* rect, kxmp_gui::IMpPlatformMenu** out)
{
    if (!graphicsHost_)
        return kxmp::MP_FAIL;
    RectBase copy = rect != nullptr ? *rect : RectBase{};
    return graphicsHost_->createPlatformMenu(&copy, out);
}

void ViewBase::onSubPanelMadeVisible()
{
    onPointerMove(0, lastPointer_);
}

void ViewBase::OnChildDeleted(IViewChild* child)
{
    if (mouseOverChild_ == child)
        mouseOverChild_ = nullptr;
    if (draggedChild_ == child)
        draggedChild_ = nullptr;
    if (patchAutomatorView_ != nullptr && static_cast<IViewChild*>(patchAutomatorView_) == child)
        patchAutomatorView_ = nullptr;
    // A child that held the pointer is gone: the capture goes with it.
    if (capturedChild_ == child)
        releaseCapture();
}

void ViewBase::OnChildDspMessage(void* message)
{
    if (message == nullptr || !presenter_)
        return;
    const auto* m = static_cast<const DspModuleMessage*>(message);
    if (ModuleView* view = presenter_->HandleToObject(m->moduleHandle))
        view->receiveMessageFromAudio(message);
}

void ViewBase::OnChangedChildPosition(int32_t handle, RectBase& rect)
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->getModuleHandle() == handle)
            children_[i]->OnMoved(rect);
}

void ViewBase::Unload()
{
    clearChildren();
}

void ViewBase::OnChildResize(IViewChild* child)
{
    if (child == nullptr || !child->isVisable() || isCable(child))
        return;
    const RectBase r = child->getLayoutRect();
    const float width = r.right - r.left;
    const float height = r.bottom - r.top;
    const bool unsized = width == 0.0f && height == 0.0f;
    const SizeBase available = unsized ? SizeBase{kUnsizedMeasure, kUnsizedMeasure} : SizeBase{width, height};
    SizeBase desired = available;
    child->measure(available, &desired);
    const float tolerance = viewType_ == kPanelView ? kPanelArrangeTolerance : 0.0f;
    SizeBase size{width, height};
    if (unsized || arranged_ || std::fabs(desired.width - width) > tolerance || std::fabs(desired.height - height) > tolerance)
        size = {std::ceil(usableSize(desired.width, width)), std::ceil(usableSize(desired.height, height))};
    if (size.width == width && size.height == height)
        return;
    RectBase moved{r.left, r.top, r.left + size.width, r.top + size.height};
    child->OnMoved(moved);
}

void ViewBase::calcMouseOverObject(int32_t flags)
{
    updateHover(findHit(flags, lastPointer_));
}

void ViewBase::RemoveChild(IViewChild* child)
{
    const auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return;
    std::unique_ptr<IViewChild> owned = std::move(*it);
    children_.erase(it);
    owned.reset();
}

IViewChild* ViewBase::addChild(std::unique_ptr<IViewChild> child)
{
    children_.push_back(std::move(child));
    return children_.back().get();
}

// ---- layout and drawing ------------------------------------------------------------------------

int32_t ViewBase::measure(SizeBase, SizeBase*)
{
    for (std::size_t i = 0; i < children_.size(); ++i) {
        SizeBase ignored{kMeasureAllSize, kMeasureAllSize};
        children_[i]->measure({kMeasureAllSize, kMeasureAllSize}, &ignored);
    }
    return kxmp::MP_OK;
}

int32_t ViewBase::arrange(RectBase rect)
{
    layoutRect_ = rect;
    const float tolerance = viewType_ == kPanelView ? kPanelArrangeTolerance : 0.0f;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        IViewChild* child = children_[i].get();
        if (!child->isVisable() || isCable(child))
            continue;
        const RectBase r = child->getLayoutRect();
        const float width = r.right - r.left;
        const float height = r.bottom - r.top;
        SizeBase size{width, height};
        bool changed = false;
        if (width != 0.0f || height != 0.0f) {
            SizeBase desired{width, height};
            child->measure({width, height}, &desired);
            desired = {usableSize(desired.width, width), usableSize(desired.height, height)};
            if (arranged_ || std::fabs(desired.width - width) > tolerance || std::fabs(desired.height - height) > tolerance) {
                size = {std::ceil(desired.width), std::ceil(desired.height)};
                changed = true;
            }
        } else {
            SizeBase desired{kUnsizedMeasure, kUnsizedMeasure};
            child->measure({kUnsizedMeasure, kUnsizedMeasure}, &desired);
            size = {std::ceil(usableSize(desired.width, kUnsizedMeasure)), std::ceil(usableSize(desired.height, kUnsizedMeasure))};
            changed = true;
        }
        child->arrange({r.left, r.top, r.left + size.width, r.top + size.height});
        if (changed && presenter_)
            presenter_->ResizeModule(child->getModuleHandle(), 2, 2, size);
    }
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (isCable(children_[i].get()))
            children_[i]->arrange({0.0f, 0.0f, 10.0f, 10.0f});
    arranged_ = true;
    return kxmp::MP_OK;
}

int32_t ViewBase::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    if (!dc)
        return kxmp::MP_FAIL;
    KxmpDrawing::Graphics g(dc.get());
    const RectBase clip = g.GetAxisAlignedClip();
    const KxmpDrawing_API::MP1_MATRIX_3X2 base = g.GetTransform();
    for (std::size_t i = 0; i < children_.size(); ++i) {
        IViewChild* child = children_[i].get();
        if (!overlaps(child->GetClipRect(), clip))
            continue;
        if (isCable(child)) {
            g.SetTransform(base);
        } else {
            const RectBase r = child->getLayoutRect();
            KxmpDrawing_API::MP1_MATRIX_3X2 moved = base;
            moved._31 = r.left * base._11 + r.top * base._21 + base._31;
            moved._32 = r.left * base._12 + r.top * base._22 + base._32;
            g.SetTransform(moved);
        }
        child->OnRender(g);
    }
    g.SetTransform(base);
    return kxmp::MP_OK;
}

// ---- pointer input -----------------------------------------------------------------------------

IViewChild* ViewBase::findHit(int32_t flags, PointBase point)
{
    hitTesting_ = true;
    IViewChild* hit = nullptr;
    for (std::size_t i = children_.size(); i-- > 0;) {
        if (children_[i]->hitTest(flags, point)) {
            hit = children_[i].get();
            break;
        }
    }
    hitTesting_ = false;
    return hit;
}

void ViewBase::updateHover(IViewChild* hit)
{
    if (hit == mouseOverChild_)
        return;
    if (IViewChild* old = mouseOverChild_)
        old->setHover(false);
    mouseOverChild_ = hit;
    if (hit != nullptr)
        hit->setHover(true);
}

int32_t ViewBase::onPointerDown(int32_t flags, PointBase point)
{
    if (point.x != lastPointer_.x || point.y != lastPointer_.y)
        onPointerMove(flags & kMoveBeforePressMask, point);
    if (capturedChild_ != nullptr)
        return capturedChild_->onPointerDown(flags, point);

    IViewChild* hit = findHit(flags, lastPointer_);
    updateHover(hit);
    if (hit != nullptr) {
        const int32_t result = hit->onPointerDown(flags, point);
        if (capturedChild_ != nullptr)
            return kxmp::MP_OK;
        if (result == 1)
            return 1;
        if (result == 0 && mouseOverChild_ != nullptr) {
            const bool edit = presenter_ && presenter_->editEnabled();
            if ((flags & kxmp_gui_api::kPointerFirstButton) != 0 && (flags & 0x01) != 0 &&
                mouseOverChild_->getSelected() && mouseOverChild_->isDraggable(edit)) {
                dragStart_ = point;
                draggedChild_ = mouseOverChild_;
            }
            return kxmp::MP_OK;
        }
    }
    if ((flags & kxmp_gui_api::kPointerFirstButton) != 0 && presenter_) {
        presenter_->ObjectClicked(-1, kxmp::modifier_keys::getHeldKeys());
        // The rubber band of edit mode (never entered by this editor's presenters).
        if (presenter_->editEnabled()) {
            if (std::unique_ptr<IViewChild> band = viewChildFactory(viewType_).makeSelectionBox(this, point)) {
                children_.push_back(std::move(band));
                setCapture(children_.back().get());
            }
        }
    }
    return kxmp::MP_FAIL;
}

int32_t ViewBase::onPointerMove(int32_t flags, PointBase point)
{
    lastPointer_ = point;
    if (capturedChild_ != nullptr) {
        capturedChild_->onPointerMove(flags, point);
        return kxmp::MP_OK;
    }
    if (draggedChild_ != nullptr) {
        const int32_t snap = std::max(1, presenter_ ? presenter_->GetSnapSize() : 1);
        const PointBase step{point.x - dragStart_.x, point.y - dragStart_.y};
        if (step.x == 0.0f && step.y == 0.0f)
            return kxmp::MP_OK;
        const RectBase r = draggedChild_->getLayoutRect();
        const float g = static_cast<float>(snap);
        const float half = static_cast<float>(snap / 2);
        const SizeBase q{std::floor((r.left + step.x + half) / g) * g - r.left,
                         std::floor((r.top + step.y + half) / g) * g - r.top};
        dragStart_.x += q.width;
        dragStart_.y += q.height;
        if ((q.width != 0.0f || q.height != 0.0f) && presenter_)
            presenter_->DragSelection(q);
        return kxmp::MP_OK;
    }
    IViewChild* hit = findHit(flags, point);
    updateHover(hit);
    if (hit != nullptr)
        hit->onPointerMove(flags, point);
    return kxmp::MP_OK;
}

int32_t ViewBase::onPointerUp(int32_t flags, PointBase point)
{
    if (capturedChild_ != nullptr)
        capturedChild_->onPointerUp(flags, point);
    if (draggedChild_ != nullptr) {
        releaseCapture();
        draggedChild_ = nullptr;
    }
    return kxmp::MP_OK;
}

int32_t ViewBase::onMouseWheel(int32_t flags, int32_t delta, PointBase point)
{
    if (draggedChild_ != nullptr)
        return kxmp::MP_FAIL;
    // The child under the last pointer position, not under the wheel event's own point.
    IViewChild* hit = findHit(flags, lastPointer_);
    updateHover(hit);
    return hit != nullptr ? hit->onMouseWheel(flags, delta, point) : kxmp::MP_FAIL;
}

int32_t ViewBase::getToolTip(PointBase point, kxmp::IString* text)
{
    IViewChild* hit = findHit(0, point);
    if (hit == nullptr)
        return kxmp::MP_NOSUPPORT;
    const std::string tip = hit->getToolTip(point);
    if (tip.empty() || text == nullptr)
        return kxmp::MP_NOSUPPORT;
    text->setData(tip.data(), static_cast<int32_t>(tip.size()));
    return kxmp::MP_OK;
}

int32_t ViewBase::setHover(bool mouseIsOver)
{
    if (mouseIsOver || mouseOverChild_ == nullptr)
        return kxmp::MP_FAIL;
    IViewChild* child = mouseOverChild_;
    child->setHover(false);
    mouseOverChild_ = nullptr;
    return kxmp::MP_OK;
}

void ViewBase::clearChildren()
{
    if (capturedChild_ != nullptr)
        releaseCapture();
    draggedChild_ = nullptr;
    patchAutomatorView_ = nullptr;
    mouseOverChild_ = nullptr;
    // Last first; each child reports its own deletion.
    while (!children_.empty()) {
        std::unique_ptr<IViewChild> child = std::move(children_.back());
        children_.pop_back();
        child.reset();
    }
}

} // namespace Kestrix2
