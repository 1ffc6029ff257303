/*
 * Hosts one plug-in's user interface inside a parent view and stands between the two. Pin values
 * enter through setPin from other views or through pinTransmit from the plug-in, and a PinWalk
 * carries them along the connections, with per-thread state limiting nesting and repeats. Pointer,
 * menu and drag events arrive in the parent's coordinates and are shifted into the plug-in's
 * before it sees them. Requests from the plug-in go the other way, to the parent view, the
 * presenter's controller or the resource manager. The panel variant creates the plug-in in its own
 * constructor, or a sub-view with modules of its own for a container.
 */
#include "gui/ModuleView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/CModuleFactory.h"
#include "foundation/ModifierKeys.h"
#include "foundation/UnicodeConversions.h"
#include "gui/ContextItemsSink2.h"
#include "gui/ISubView.h"
#include "gui/IGuiHost2.h"
#include "gui/LayoutJson.h"
#include "gui/ResizeAdorner.h"
#include "os/FileSystem.h"
#include "sdk/gui/KxmpResourceManager.h"
#include "sdk/gui/ProtectedFile.h"
#include "sdk/mp_registration.h"

namespace kx::gui {
using namespace foundation;
using namespace engine;

namespace {

// Numbers the outside changes of every thread, so a record of one is never taken for another.
std::atomic<uint64_t> lastChange{0};

// A setPin or pinTransmit put off because plug-ins nested too deep; it keeps its own copy of
// the value.
struct Deferred {
    // Borrowed, not owned: the view has to stay alive until the outermost call has run the queue.
    // The sender is only compared, never called.
    ModuleView* view;
    bool isTransmit;
    ModuleView* sender;
    int32_t senderPin;
    int32_t pin;
    int32_t voice;
    std::string bytes;
};

// The calls of this thread's plug-ins into setPin and pinTransmit: how deep they nest, the
// outside change they belong to and what waits for the outermost one.
struct Propagation {
    int32_t nesting = 0;
    uint64_t change = 0;
    std::vector<Deferred> deferred;
};
thread_local Propagation propagation;

// One setPin or pinTransmit on the call stack. The outermost starts a change and, after its
// own walk, runs what deeper calls put off, each as a call of its own within the change.
class Entry {
public:
    // Nested calls keep the number the outermost one took, so the records in passed_ still count
    // when a plug-in sends a value back from inside its own setPin.
    Entry()
    {
        if (propagation.nesting++ == 0)
            propagation.change = ++lastChange;
    }
    ~Entry()
    {
        if (--propagation.nesting == 0)
            propagation.deferred.clear(); // left only when a plug-in threw through us
    }
    // A copy would lower the nesting twice for one entry, and a later call would then be taken for
    // the outermost.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The count includes this entry itself, so kMaxNesting calls are served and the next one is
    // put off.
    bool isTooDeep() const { return propagation.nesting > ModuleView::kMaxNesting; }
    void defer(Deferred call) const { propagation.deferred.push_back(std::move(call)); }
    void runDeferred() const
    {
        // Deeper entries leave the queue alone; running it from there would add to the very
        // nesting that filled it.
        if (propagation.nesting != 1)
            return;
        // Goes by index and reads the size again each round, because a call run here can put off
        // more calls and so grow the vector and move its elements.
        for (std::size_t i = 0; i < propagation.deferred.size(); ++i) {
            // Moved out first, since a reference into the vector would dangle after such growth.
            const Deferred call = std::move(propagation.deferred[i]);
            if (call.isTransmit)
                call.view->pinTransmit(call.pin, static_cast<int32_t>(call.bytes.size()), call.bytes.data(), call.voice);
            else
                call.view->setPin(call.sender, call.senderPin, call.pin, call.voice,
                                  static_cast<int32_t>(call.bytes.size()), call.bytes.data());
        }
        propagation.deferred.clear();
    }
};

std::string bytesOf(int32_t size, const void* data)
{
    // A size of zero gives an empty string without touching data, which may then be null.
    return size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

void remember(std::vector<int32_t>& pins, int32_t pin)
{
    // Keeps the order of first arrival and holds a pin once, however often it passes.
    if (std::find(pins.begin(), pins.end(), pin) == pins.end())
        pins.push_back(pin);
}

CModuleFactory* registryOf(ViewBase* parent)
{
    // Yields null without a parent or presenter; moduleInfo_ is then not looked up.
    IPresenter* presenter = parent != nullptr ? parent->Presenter() : nullptr;
    return presenter != nullptr ? &presenter->Registry() : nullptr;
}

} // namespace

// ---- construction -----------------------------------------------------------------------------

ModuleView::ModuleView(const std::wstring& typeId, ViewBase* parent, int32_t handle) : ViewChild(parent, handle)
{
    // Only looks the type up. Creating the plug-in is left to Build, which the derived class
    // calls.
    if (CModuleFactory* registry = registryOf(parent))
        moduleInfo_ = registry->GetById(typeId);
}

ModuleView::ModuleView(const Json::Value& entry, ViewBase* parent) : ViewChild(&entry, parent)
{
    // Each view type keeps its own rectangle in the entry.
    const bool panel = parent == nullptr || parent->viewType() == ViewBase::kPanelView;
    // For a panel the edges come from pl, pt, pr and pb, for another view from sl, st, sr and sb.
    // A missing parent counts as a panel.
    bounds_ = {layout::floatMember(entry, panel ? "pl" : "sl"), layout::floatMember(entry, panel ? "pt" : "st"),
               layout::floatMember(entry, panel ? "pr" : "sr"), layout::floatMember(entry, panel ? "pb" : "sb")};
    setSelected(layout::boolMember(entry, "selected"));
    const std::string type = layout::textMember(entry, "type");
    // Decides later, in ModuleViewPanel, whether a plug-in or a container's sub-view is created.
    isContainer_ = type == "Container";
    if (CModuleFactory* registry = registryOf(parent))
        moduleInfo_ = registry->GetById(Utf8ToWstring(type));
}

ModuleView::~ModuleView()
{
    // Unlink from every view wired to this one, so nothing forwards into a deleted view.
    for (const auto& [pin, connection] : connections_) {
        // Erasing from our own map here would invalidate the iterator of the loop around it; a
        // wire to itself goes with the clear below.
        if (connection.remote == this)
            continue;
        auto& remote = connection.remote->connections_;
        for (auto it = remote.begin(); it != remote.end();)
            it = it->second.remote == this ? remote.erase(it) : std::next(it);
    }
    connections_.clear();
    // The plug-in was given this view as its host, so its references are dropped while the members
    // of ModuleView still exist.
    graphics3_.reset();
    graphics2_.reset();
    graphics_.reset();
    plugin2B_.reset();
    plugin_.reset();
    legacyPlugin_.reset();
}

// Asks for the newer kind of GUI object first and falls back to the older kind when the window
// type is 0. Whatever fails, the view stays usable without a plug-in: the later methods check
// their pointers.
void ModuleView::Build()
{
    if (moduleInfo_ == nullptr)
        return;
    kxmp::IMpUnknown* object = moduleInfo_->Build(kxmp::kSideGui2, true);
    if (object == nullptr) {
        // Another graphics technology without a class of ours: no plug-in.
        if (moduleInfo_->getWindowType() != 0)
            return;
        object = moduleInfo_->Build(kxmp::kSideGui, true);
        if (object == nullptr)
            return;
    }
    adoptPlugin(object);
}

void ModuleView::adoptPlugin(kxmp::IMpUnknown* object)
{
    // Takes over the reference that came with the object. After this method only the interface
    // pointers queried below keep it, and each stays empty when the object does not offer that
    // interface.
    const auto created = kxmp::MpPtr<kxmp::IMpUnknown>::attach(object);
    plugin_ = kxmp::MpPtr<kxmp::IMpUserInterface2>::query(created, kxmp::MP_IID_GUI_PLUGIN2);
    plugin2B_ = kxmp::MpPtr<kxmp::IMpUserInterface2B>::query(created, kxmp::MP_IID_GUI_PLUGIN2B);
    legacyPlugin_ = kxmp::MpPtr<kxmp::IMpUserInterface>::query(created, kxmp::MP_IID_GUI_PLUGIN);
    graphics_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics>::query(created, kxmp_gui_api::KX_IID_GRAPHICS_MPGUI);
    graphics2_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics2>::query(created, kxmp_gui_api::KX_IID_GRAPHICS_MPGUI2);
    graphics3_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics3>::query(created, kxmp_gui_api::KX_IID_GRAPHICS_MPGUI3);
    // The host is passed once, through the newest interface found. The casts matter: the host
    // interfaces are separate bases, so each has its own pointer within this view.
    if (plugin_) {
        plugin_->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(this));
        return;
    }
    // Older plug-ins take their host through an interface of its own, or, failing that, through a
    // C++ base class that only a dynamic_cast can find.
    if (auto legacy = kxmp::MpPtr<kxmp::IMpLegacyInitialization>::query(created, kxmp::MP_IID_LEGACY_INITIALIZATION))
        legacy->setHost(static_cast<kxmp::IMpUserInterfaceHost*>(this));
    else if (auto* oldSchool = dynamic_cast<IoldSchoolInitialisation*>(created.get()))
        oldSchool->setHost(static_cast<kxmp::IMpUserInterfaceHost*>(this));
}

const std::vector<PatchPoint>& ModuleView::getPatchPoints() const
{
    // The method returns a reference, so a view without module info needs an empty list that
    // outlives the call.
    static const std::vector<PatchPoint> none;
    return moduleInfo_ != nullptr ? moduleInfo_->patchPoints() : none;
}

// ---- GUI pins ---------------------------------------------------------------------------------

void ModuleView::addConnection(int32_t localPin, ModuleView* remote, int32_t remotePin)
{
    // Records one direction only. A wire needs a call on both views: values travel both ways over
    // it, and the destructor finds just the views this one points to. The same pair added twice
    // makes the remote plug-in hear a value twice.
    if (remote != nullptr)
        connections_.emplace(localPin, Connection{remote, localPin, remotePin});
}

bool ModuleView::isPinConnectionActive(int32_t pin)
{
    // One pin can have several connections; a single remote that is not muted is enough. An
    // unconnected pin counts as inactive.
    const auto [first, last] = connections_.equal_range(pin);
    for (auto it = first; it != last; ++it)
        if (!it->second.remote->isMuted())
            return true;
    return false;
}

void ModuleView::deliverToPlugin(int32_t pin, int32_t voice, int32_t size, const void* data, bool setLegacyPin)
{
    if (plugin_) {
        // The value goes in before the notification, which carries only pin and voice, so the
        // plug-in can already read the new value when it hears of the change.
        plugin_->setPin(pin, voice, size, data);
        if (plugin2B_)
            plugin2B_->notifyPin(pin, voice);
    } else if (legacyPlugin_) {
        // The older plug-in keeps what it wrote itself: its own value is only notified.
        if (setLegacyPin)
            legacyPlugin_->setPin(pin, voice, size, const_cast<void*>(data));
        legacyPlugin_->notifyPin(pin, voice);
    }
}

// One value's walk along the pin connections, depth first as a recursion would go, on a stack
// of its own: a long chain of views costs heap, not call stack.
struct PinWalk {
    // One view's turn in the walk. The iterators point into that view's connections_: adding
    // entries leaves them valid, but the entry next stands on must not be erased while the pass is
    // on the stack.
    struct Pass {
        ModuleView* view;
        ModuleView* sender; // its connection to the sender's pin is skipped; null skips none
        int32_t senderPin;
        int32_t pin;
        std::multimap<int32_t, ModuleView::Connection>::const_iterator next, end;
        bool isDelivery; // a setPin: counted in the view's depth
    };

    int32_t voice;
    int32_t size;
    const void* data;
    std::vector<Pass> stack;

    // False when the view passed this value on the pin already during this change, or has
    // passed kMaxValuesPerPin others; true (and noted) when it is to pass it now.
    bool isNew(ModuleView* view, int32_t pin) const
    {
        // Without connections there is nothing to forward, so no record is kept for the pin.
        if (view->connections_.count(pin) == 0)
            return false;
        ModuleView::Passed& passed = view->passed_[pin];
        // A record from an earlier change is stale. It is emptied here on first use, which spares
        // a sweep over all views at the start of each change.
        if (passed.change != propagation.change) {
            passed.change = propagation.change;
            passed.values.clear();
        }
        // The voice belongs to the key: the same bytes for voice 0 and voice 1 are two values, and
        // both pass.
        std::pair<int32_t, std::string> value{voice, bytesOf(size, data)};
        // The first test ends a loop that repeats a value. The limit ends one where a plug-in
        // alters it on each round, say 1, 2, 3 and so on, which would never repeat.
        if (passed.values.count(value) != 0 ||
            passed.values.size() >= static_cast<std::size_t>(ModuleView::kMaxValuesPerPin))
            return false;
        passed.values.insert(std::move(value));
        return true;
    }

    void push(ModuleView* view, ModuleView* sender, int32_t senderPin, int32_t pin, bool isDelivery)
    {
        // Takes the connections as they are now; a pass visits them from first to last.
        const auto [first, last] = view->connections_.equal_range(pin);
        stack.push_back({view, sender, senderPin, pin, first, last, isDelivery});
    }

    static void leave(ModuleView* view, int32_t pin, bool isDelivery)
    {
        // Until initializePlugin has finished, the pins that had traffic are noted once each in
        // earlyPins_.
        if (!view->initialised_)
            remember(view->earlyPins_, pin);
        // Pairs with the increment in deliver. A transmit never raised the depth, so lowering it
        // would spoil the count.
        if (isDelivery)
            --view->forwardingDepth_;
    }

    void deliver(ModuleView* view, ModuleView* sender, int32_t senderPin, int32_t pin)
    {
        // The depth counts deliveries to this view that are still open, on whatever pin. At the
        // limit the value is dropped before the plug-in hears it.
        if (view->forwardingDepth_ >= ModuleView::kMaxForwardingDepth)
            return;
        // Raised before the plug-in is called, so values it sends back to this view from inside
        // count too. It falls again in leave, at once or when the pass ends.
        ++view->forwardingDepth_;
        view->deliverToPlugin(pin, voice, size, data, true);
        // Asked after the plug-in had it: a value it sends back on the pin from inside (the
        // automator, through the controller) goes everywhere, the original sender too.
        if (isNew(view, pin))
            push(view, sender, senderPin, pin, true);
        else
            leave(view, pin, true);
    }

    void transmit(ModuleView* view, int32_t pin)
    {
        // The plug-in sent this value itself, so it is not called here. The null sender makes the
        // pass skip no connection.
        if (isNew(view, pin))
            push(view, nullptr, 0, pin, false);
        else
            leave(view, pin, false);
    }

    // With A pin 1 wired to B pin 2, and B pin 2 also to C pin 0, a transmit on A delivers to B.
    // B's pass skips the wire back to A pin 1 and delivers to C, whose only wire leads back to B
    // and is skipped. Then C, B and A are popped, and both B and C have heard the value once.
    void run()
    {
        while (!stack.empty()) {
            Pass& top = stack.back();
            while (top.next != top.end && top.next->second.remote == top.sender &&
                   top.next->second.remotePin == top.senderPin)
                ++top.next; // no echo back to where the value came from
            // What was reached from this pass lay above it on the stack and is finished by now, so
            // its delivery can be closed.
            if (top.next == top.end) {
                leave(top.view, top.pin, top.isDelivery);
                stack.pop_back();
                continue;
            }
            // View, pin and connection are copied, and next is advanced, before the delivery:
            // deliver may push onto the stack and leave the reference top dangling.
            ModuleView* const from = top.view;
            const int32_t fromPin = top.pin;
            const ModuleView::Connection to = (top.next++)->second;
            deliver(to.remote, from, fromPin, to.remotePin);
        }
    }
};

void ModuleView::setPin(ModuleView* sender, int32_t senderPin, int32_t pin, int32_t voice, int32_t size,
                        const void* data)
{
    // An empty value with null data is valid and passes; a negative size, or a missing buffer for
    // a positive one, is dropped.
    if (size < 0 || (size > 0 && data == nullptr))
        return;
    const Entry entry;
    if (entry.isTooDeep()) {
        entry.defer({this, false, sender, senderPin, pin, voice, bytesOf(size, data)});
        return;
    }
    PinWalk walk{voice, size, data, {}};
    walk.deliver(this, sender, senderPin, pin);
    walk.run();
    // Must come after the walk, so that values put off by plug-ins run once this value has reached
    // its views.
    entry.runDeferred();
}

int32_t ModuleView::pinTransmit(int32_t pin, int32_t size, const void* data, int32_t voice)
{
    if (size < 0 || (size > 0 && data == nullptr))
        return kxmp::MP_FAIL;
    const Entry entry;
    if (entry.isTooDeep()) {
        entry.defer({this, true, nullptr, 0, pin, voice, bytesOf(size, data)});
        // Success here means the value is queued; it reaches the other views when the outermost
        // call runs what was put off.
        return kxmp::MP_OK;
    }
    PinWalk walk{voice, size, data, {}};
    walk.transmit(this, pin);
    walk.run();
    // The plug-in wrote one of its own inputs: it hears the value back, once.
    if (std::find(inputPins_.begin(), inputPins_.end(), pin) != inputPins_.end() &&
        forwardingDepth_ < kMaxForwardingDepth) {
        ++forwardingDepth_;
        deliverToPlugin(pin, voice, size, data, false);
        --forwardingDepth_;
    }
    entry.runDeferred();
    return kxmp::MP_OK;
}

int32_t ModuleView::pinTransmit(int32_t pin, int32_t size, void* data, int32_t voice)
{
    // The cast picks the const overload; without it this method would call itself without end.
    return pinTransmit(pin, size, static_cast<const void*>(data), voice);
}

void ModuleView::initializePlugin()
{
    if (plugin_)
        plugin_->initialize();
    else if (legacyPlugin_)
        legacyPlugin_->initialize();
    // Set after the plug-in's own initialize, so pins it sends from inside are still noted as
    // early. The swap below then drops the list together with its memory.
    initialised_ = true;
    std::vector<int32_t>().swap(earlyPins_);
}

// ---- coordinates ------------------------------------------------------------------------------

PointBase ModuleView::toPluginPoint(PointBase parentPoint) const
{
    // With bounds_.left 100 and pluginRect_.left 5, a parent x of 120 becomes 15. toParentRect
    // adds the same offsets back.
    return {parentPoint.x - bounds_.left - pluginRect_.left, parentPoint.y - bounds_.top - pluginRect_.top};
}

RectBase ModuleView::toParentRect(const RectBase& r) const
{
    const float dx = bounds_.left + pluginRect_.left;
    const float dy = bounds_.top + pluginRect_.top;
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

kxmp_gui::IMpGraphicsHost* ModuleView::frame() const
{
    return parent_ != nullptr ? parent_->getGuiHost() : nullptr;
}

std::string ModuleView::skinName() const
{
    return parent_ != nullptr ? parent_->getSkinName() : std::string();
}

// ---- IViewChild -------------------------------------------------------------------------------

void ModuleView::setHover(bool mouseIsOver)
{
    if (graphics3_)
        graphics3_->setHover(mouseIsOver);
}

bool ModuleView::hitTest(int32_t flags, PointBase point)
{
    if (!isVisable() || !ViewChild::hitTest(flags, point))
        return false;
    // Only on a panel does the plug-in decide about its shape. Elsewhere, or with older graphics,
    // the checks above are enough.
    if (!graphics2_ || parent_ == nullptr || parent_->viewType() != ViewBase::kPanelView)
        return true;
    PointBase local = toPluginPoint(point);
    // A plug-in that offers ISubView is asked through that interface, which also receives the
    // flags.
    if (auto sub = kxmp::MpPtr<ISubView>::query(graphics_, KX_IID_SUBVIEW))
        return sub->hitTest(flags, &local);
    return graphics2_->hitTest(local) == kxmp::MP_OK;
}

int32_t ModuleView::onPointerDown(int32_t flags, PointBase point)
{
    // Fails before the module is selected, so a click on such a view has no effect here.
    if (ignoreMouse_)
        return kxmp::MP_FAIL;
    IPresenter* presenter = Presenter();
    const int32_t heldKeys = foundation::modifier_keys::getHeldKeys();
    const bool panel = parent_ == nullptr || parent_->viewType() == ViewBase::kPanelView;
    // Newer plug-ins on a panel, and modules in other views, are reported as clicked before the
    // plug-in sees the event. Older graphics on a panel wait for the plug-in's answer further
    // down.
    if ((graphics2_ || !panel) && presenter != nullptr)
        presenter->ObjectClicked(handle_, heldKeys);

    bool hit = false;
    int32_t result = kxmp::MP_FAIL;
    const PointBase local = toPluginPoint(point);
    // The right and bottom edges are outside: with a width of 100, x from 0 up to but not
    // including 100 counts.
    const bool insidePlugin = local.x >= 0.0f && local.y >= 0.0f && local.x < pluginRect_.right - pluginRect_.left &&
                              local.y < pluginRect_.bottom - pluginRect_.top;
    if (graphics_ && insidePlugin) {
        if ((flags & kxmp_gui_api::kPointerFirstButton) != 0) {
            // Patch points come before the plug-in: a first-button press on one starts a cable and
            // the plug-in never hears of it.
            for (const PatchPoint& p : getPatchPoints()) {
                const float dx = local.x - static_cast<float>(p.centerX);
                const float dy = local.y - static_cast<float>(p.centerY);
                const float r = static_cast<float>(p.radius);
                // Compares squares to save a root. For radius 5, an offset of 3 and 4 gives 25 <=
                // 25 and still hits.
                if (dx * dx + dy * dy <= r * r && parent_ != nullptr) {
                    // The cable starts at the centre of the point, not under the pointer; an empty
                    // rectangle is enough to convert that one position.
                    const RectBase c = toParentRect({static_cast<float>(p.centerX), static_cast<float>(p.centerY),
                                                     static_cast<float>(p.centerX), static_cast<float>(p.centerY)});
                    parent_->StartCableDrag(this, p.pinId, {c.left, c.top}, (flags & kxmp_gui_api::kPointerOption) != 0,
                                            CableType::PatchCable);
                    return 1;
                }
            }
        }
        if (graphics2_ && panel) {
            result = graphics_->onPointerDown(flags, local);
            hit = true;
        } else if (graphics2_) {
            if (hitTest(flags, point)) {
                result = graphics_->onPointerDown(flags, local);
                hit = true;
            }
        } else {
            result = graphics_->onPointerDown(flags, local);
            // The older interface has no hit test, so the plug-in's answer to the press itself
            // tells whether it was hit.
            if (result == 0 || result == 1) {
                hit = true;
                if (panel && presenter != nullptr)
                    presenter->ObjectClicked(handle_, heldKeys);
            }
        }
        // A result of 1 ends the event here, so no context menu opens over something the plug-in
        // has dealt with.
        if (hit && result == 1)
            return 1;
    }
    if ((flags & kxmp_gui_api::kPointerSecondButton) != 0) {
        ContextItemsSink2 sink;
        if (presenter != nullptr)
            presenter->populateContextMenu(&sink, handle_, -1);
        sink.AddSeparator();
        // The plug-in adds its own entries only when the press reached it; the presenter's entries
        // appear either way.
        if (hit)
            populateContextMenu(point, &sink);
        sink.ShowMenuAsync(static_cast<kxmp_gui::IMpGraphicsHost*>(this), local);
        return 1;
    }
    return hit ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t ModuleView::onPointerMove(int32_t flags, PointBase point)
{
    // Unlike a press, a move has no inside check, so the plug-in can get negative coordinates or
    // ones beyond its size during a drag.
    return graphics_ ? graphics_->onPointerMove(flags, toPluginPoint(point)) : kxmp::MP_FAIL;
}

int32_t ModuleView::onPointerUp(int32_t flags, PointBase point)
{
    return graphics_ ? graphics_->onPointerUp(flags, toPluginPoint(point)) : kxmp::MP_FAIL;
}

int32_t ModuleView::onMouseWheel(int32_t flags, int32_t delta, PointBase point)
{
    return graphics3_ ? graphics3_->onMouseWheel(flags, delta, toPluginPoint(point)) : kxmp::MP_FAIL;
}

int32_t ModuleView::populateContextMenu(PointBase point, ContextItemsSink2* sink)
{
    if (!plugin_ || sink == nullptr)
        return kxmp::MP_FAIL;
    // The callback holds a reference of its own, so the plug-in is still there when an entry is
    // chosen later, even if this view has let go of it.
    kxmp::MpPtr<kxmp::IMpUserInterface2> plugin = plugin_;
    sink->setCurrentAction([plugin](int32_t id, PointBase) { return plugin->onContextMenu(id); });
    const PointBase local = toPluginPoint(point);
    return plugin_->populateContextMenu(local.x, local.y, static_cast<kxmp::IMpContextItemSink*>(sink));
}

int32_t ModuleView::onContextMenu(int32_t id)
{
    return plugin_ ? plugin_->onContextMenu(id) : kxmp::MP_FAIL;
}

std::string ModuleView::getToolTip(PointBase point)
{
    if (!graphics2_)
        return {};
    kxmp_sdk::MpString text;
    // Anything but MP_OK means no tip, whatever the plug-in may have written into the text.
    if (graphics2_->getToolTip(toPluginPoint(point), &text) != kxmp::MP_OK)
        return {};
    return text.str();
}

void ModuleView::receiveMessageFromAudio(void* message)
{
    if (message == nullptr)
        return;
    // The pointer must be to a DspModuleMessage; nothing here can check that. Its size and data
    // follow the same rule as a pin value.
    const auto* m = static_cast<const DspModuleMessage*>(message);
    if (m->size < 0 || (m->size > 0 && m->data == nullptr))
        return;
    if (plugin_)
        plugin_->receiveMessageFromAudio(m->id, m->size, m->data);
    if (legacyPlugin_)
        legacyPlugin_->receiveMessageFromAudio(m->id, m->size, const_cast<void*>(m->data));
}

void ModuleView::OnMoved(RectBase& rect)
{
    // Read before arrange, which changes the bounds; afterwards the old area could no longer be
    // repainted.
    const RectBase oldClip = GetClipRect();
    const float width = rect.right - rect.left;
    const float height = rect.bottom - rect.top;
    // A pure move keeps the size, so the plug-in need not be measured again.
    if (width == bounds_.right - bounds_.left && height == bounds_.bottom - bounds_.top) {
        arrange(rect);
    } else {
        SizeBase desired{width, height};
        // The plug-in may settle on another size. Asked for 200 by 100 and answering 150 by 100,
        // it keeps its left and top edges and the right one lands at left + 150.
        measure({width, height}, &desired);
        arrange({rect.left, rect.top, rect.left + desired.width, rect.top + desired.height});
    }
    const RectBase newClip = GetClipRect();
    if (parent_ != nullptr) {
        // The smallest rectangle around the old and new areas, so the place left behind is redrawn
        // along with the new one.
        parent_->ChildInvalidateRect({std::min(oldClip.left, newClip.left), std::min(oldClip.top, newClip.top),
                                      std::max(oldClip.right, newClip.right), std::max(oldClip.bottom, newClip.bottom)});
        parent_->OnChildMoved();
    }
}

void ModuleView::OnCableDrag(const CableDrag& cable, PointBase point, float& best, IViewChild*& bestChild,
                             int32_t& bestPin)
{
    if (cable.type != CableType::PatchCable || !hitTest(0, point))
        return;
    const PointBase local = toPluginPoint(point);
    // A sub-view searches its own modules, with the point in its coordinates, and writes the best
    // match straight into the caller's variables.
    if (auto sub = kxmp::MpPtr<ISubView>::query(graphics_, KX_IID_SUBVIEW)) {
        sub->OnCableDrag(cable, local, best, bestChild, bestPin);
        return;
    }
    IPresenter* presenter = Presenter();
    if (presenter == nullptr)
        return;
    // The end not being dragged is the fixed one, which a candidate pin must be able to connect
    // to.
    const bool fromDragged = cable.draggedEnd == 0;
    const int32_t fixedModule = fromDragged ? cable.toModule : cable.fromModule;
    const int32_t fixedPin = fromDragged ? cable.toPin : cable.fromPin;
    for (const PatchPoint& p : getPatchPoints()) {
        const float dx = local.x - static_cast<float>(p.centerX);
        const float dy = local.y - static_cast<float>(p.centerY);
        const float d = dx * dx + dy * dy;
        // best is a squared distance carried from child to child, so a pin must be strictly closer
        // and the first of two equals wins. There is no radius test: an offset of 3 and 4 counts
        // as 25. The cable's own fixed pin is left out.
        if (!(best > d) || (fixedModule == handle_ && fixedPin == p.pinId))
            continue;
        if (!presenter->CanConnect(cable.type, fixedModule, fixedPin, handle_, p.pinId))
            continue;
        best = d;
        bestChild = this;
        bestPin = p.pinId;
    }
}

PointBase ModuleView::getConnectionPoint(CableType, int32_t pin)
{
    // Adds the same offsets as toParentRect. A pin without a patch point gives 0, 0, which a
    // caller cannot tell from a real position.
    for (const PatchPoint& p : getPatchPoints())
        if (p.pinId == pin)
            return {bounds_.left + pluginRect_.left + static_cast<float>(p.centerX),
                    bounds_.top + pluginRect_.top + static_cast<float>(p.centerY)};
    return {0.0f, 0.0f};
}

// ---- host interfaces --------------------------------------------------------------------------

int32_t ModuleView::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // Each host interface is a different base with its own address, so the cast has to match the
    // id asked for. The unknown interface is answered through the graphics host, which gives one
    // and the same pointer each time.
    if (iid == kxmp::MP_IID_UI_HOST2)
        *out = static_cast<kxmp::IMpUserInterfaceHost2*>(this);
    else if (iid == kxmp::MP_IID_UI_HOST)
        *out = static_cast<kxmp::IMpUserInterfaceHost*>(this);
    else if (iid == kxmp_gui::KX_IID_GRAPHICS_HOST || iid == kxmp_gui::KX_IID_GRAPHICS_HOST_BASE ||
             iid == kxmp::MP_IID_UNKNOWN)
        *out = static_cast<kxmp_gui::IMpGraphicsHost*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    return kxmp::MP_OK;
}

int32_t ModuleView::getHandle(int32_t& handle)
{
    handle = handle_;
    return kxmp::MP_OK;
}

int32_t ModuleView::sendMessageToAudio(int32_t id, int32_t size, const void* data)
{
    IPresenter* presenter = Presenter();
    IGuiHost2* controller = presenter != nullptr ? presenter->GetPatchManager() : nullptr;
    // The controller is reached through the presenter, and handle_ tells it which module the
    // message belongs to.
    if (controller == nullptr || size < 0 || (size > 0 && data == nullptr))
        return kxmp::MP_FAIL;
    return controller->sendSdkMessageToAudio(handle_, id, size, data);
}

int32_t ModuleView::sendMessageToAudio(int32_t id, int32_t size, void* data)
{
    // As in pinTransmit, the cast selects the const overload and prevents endless recursion.
    return sendMessageToAudio(id, size, static_cast<const void*>(data));
}

int32_t ModuleView::RegisterResourceUri(const char* name, const char* type, kxmp::IString* out)
{
    return KxmpResourceManager::Instance().RegisterResourceUri(handle_, skinName(), name, type, out, true);
}

int32_t ModuleView::OpenUri(const char* uri, kxmp::IProtectedFile2** out)
{
    return KxmpResourceManager::Instance().OpenUri(uri, out);
}

int32_t ModuleView::FindResourceU(const char* name, const char* type, kxmp::IString* out)
{
    return KxmpResourceManager::Instance().FindResourceU(handle_, skinName(), name, type, out);
}

int32_t ModuleView::getHostId(int32_t capacity, wchar_t* out)
{
    if (out == nullptr || capacity <= 0)
        return kxmp::MP_FAIL;
    // The capacity includes the closing zero: with 4, at most three characters are copied. A
    // longer id is cut short and still reported as MP_OK.
    const std::size_t length = std::min<std::size_t>(std::wcslen(kHostId), static_cast<std::size_t>(capacity) - 1);
    std::copy(kHostId, kHostId + length, out);
    out[length] = 0;
    return kxmp::MP_OK;
}

int32_t ModuleView::getHostVersion(int32_t& version)
{
    version = kHostVersion;
    return kxmp::MP_OK;
}

int32_t ModuleView::resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out)
{
    IPresenter* presenter = Presenter();
    IGuiHost2* controller = presenter != nullptr ? presenter->GetPatchManager() : nullptr;
    // A relative name is a resource: it may not climb out of the bundle's resources.
    const std::wstring text = name != nullptr ? name : L"";
    // Names that start with a slash go to the controller unchecked here, and an empty one is not
    // refused either.
    const bool refused = !text.empty() && text[0] != L'/' && !os::isSafeRelativePath(PathToBytes(text));
    if (controller == nullptr || refused) {
        // Leaves an empty string on failure, so a caller that ignores the result does not read an
        // old buffer.
        if (out != nullptr && capacity > 0)
            out[0] = 0;
        return kxmp::MP_FAIL;
    }
    return controller->resolveFilename(name, capacity, out);
}

int32_t ModuleView::getPinCount(int32_t& count)
{
    // A negative count means none is known; the caller's variable is then left as it was.
    if (pinCount_ < 0)
        return kxmp::MP_FAIL;
    count = pinCount_;
    return kxmp::MP_OK;
}

int32_t ModuleView::openProtectedFile(const wchar_t* name, kxmp::IProtectedFile** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    static constexpr int32_t kCapacity = 512;
    wchar_t resolved[kCapacity] = {};
    // Goes through the method above, so a name it refuses cannot be opened this way either.
    if (resolveFilename(name, kCapacity, resolved) != kxmp::MP_OK)
        return kxmp::MP_FAIL;
    const std::string path = PathToBytes(resolved);
    if (path.empty() || !os::isRegularFile(path))
        return kxmp::MP_FAIL;
    // The smart pointer holds the file until the wrapper takes it over; the caller receives the
    // new wrapper.
    auto file = kxmp::MpPtr<ProtectedFile2>::attach(ProtectedFile2::open(path));
    if (!file)
        return kxmp::MP_FAIL;
    *out = new LegacyProtectedFile(std::move(file));
    return kxmp::MP_OK;
}

int32_t ModuleView::createFileDialog(int32_t type, kxmp_gui::IMpFileDialog** out)
{
    kxmp_gui::IMpGraphicsHost* host = frame();
    return host != nullptr ? host->createFileDialog(type, out) : kxmp::MP_FAIL;
}

int32_t ModuleView::GetDrawingFactory(KxmpDrawing_API::IMpFactory** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // Without a frame the result is still MP_OK and *out stays null, so callers have to look at
    // the pointer.
    if (kxmp_gui::IMpGraphicsHost* host = frame())
        host->GetDrawingFactory(out);
    return kxmp::MP_OK;
}

int32_t ModuleView::invalidateRect(const RectBase* rect)
{
    if (parent_ == nullptr)
        return kxmp::MP_FAIL;
    // bounds_ is already in the parent's coordinates; a rectangle from the plug-in has to be
    // shifted first.
    return parent_->ChildInvalidateRect(rect == nullptr ? bounds_ : toParentRect(*rect));
}

int32_t ModuleView::setCapture()
{
    // The flag is this view's own record and is what getCapture reports; the parent is told
    // separately and its answer returned.
    capture_ = true;
    return parent_ != nullptr ? parent_->setCapture(this) : kxmp::MP_FAIL;
}

int32_t ModuleView::getCapture(int32_t& captured)
{
    captured = capture_ ? 1 : 0;
    return kxmp::MP_OK;
}

int32_t ModuleView::releaseCapture()
{
    capture_ = false;
    return parent_ != nullptr ? parent_->releaseCapture() : kxmp::MP_FAIL;
}

int32_t ModuleView::createPlatformMenu(RectBase* rect, kxmp_gui::IMpPlatformMenu** out)
{
    if (parent_ == nullptr)
        return kxmp::MP_FAIL;
    // Without a rectangle, a default one is placed relative to the plug-in's origin.
    const RectBase moved = toParentRect(rect != nullptr ? *rect : RectBase{});
    return parent_->ChildCreatePlatformMenu(&moved, out);
}

int32_t ModuleView::createPlatformTextEdit(RectBase* rect, kxmp_gui::IMpPlatformText** out)
{
    if (parent_ == nullptr)
        return kxmp::MP_FAIL;
    const RectBase moved = toParentRect(rect != nullptr ? *rect : RectBase{});
    return parent_->ChildCreatePlatformTextEdit(&moved, out);
}

int32_t ModuleView::createOkCancelDialog(int32_t type, kxmp_gui::IMpOkCancelDialog** out)
{
    kxmp_gui::IMpGraphicsHost* host = frame();
    return host != nullptr ? host->createOkCancelDialog(type, out) : kxmp::MP_FAIL;
}

// ---- the panel's module view ------------------------------------------------------------------

ModuleViewPanel::ModuleViewPanel(const std::wstring& typeId, ViewBase* parent, int32_t handle)
    : ModuleView(typeId, parent, handle)
{
    // Building hands this view to the plug-in, which may call back at once. From here virtual
    // calls reach ModuleViewPanel's overrides; from the base constructor they would not.
    Build();
}

ModuleViewPanel::ModuleViewPanel(const Json::Value& entry, ViewBase* parent, HandleMap& map) : ModuleView(entry, parent)
{
    ignoreMouse_ = layout::isPresent(entry, "ignoremouse");
    if (!isContainer_) {
        Build();
        return;
    }
    rackModule_ = layout::isPresent(entry, "isRackModule");
    // An entry with this mark gets neither a plug-in nor a sub-view, so the container keeps only
    // its bounds and flags.
    if (!layout::isPresent(entry, "isTarnwellView"))
        BuildContainer(entry, map);
}

void ModuleViewPanel::BuildContainer(const Json::Value& entry, HandleMap& map)
{
    CModuleFactory* registry = registryOf(parent_);
    Module_Info* info = registry != nullptr ? registry->GetById(L"ContainerX") : nullptr;
    // A missing type or a failed build passes null on, and adoptContainer then leaves the view
    // empty.
    adoptContainer(entry, map, info != nullptr ? info->Build(kxmp::kSideGui2, true) : nullptr);
}

void ModuleView::adoptContainer(const Json::Value& entry, HandleMap& map, kxmp::IMpUnknown* object)
{
    const auto created = kxmp::MpPtr<kxmp::IMpUnknown>::attach(object);
    // The object has to be a ViewBase as well as a plug-in. Null gives null here, and on the early
    // return the object's reference is released.
    auto* sub = dynamic_cast<ViewBase*>(created.get());
    IPresenter* presenter = Presenter();
    // Without the sub-view class the container shows nothing, as a container with its own view.
    if (sub == nullptr || presenter == nullptr)
        return;
    plugin_ = kxmp::MpPtr<kxmp::IMpUserInterface2>::query(created, kxmp::MP_IID_GUI_PLUGIN2);
    plugin2B_ = kxmp::MpPtr<kxmp::IMpUserInterface2B>::query(created, kxmp::MP_IID_GUI_PLUGIN2B);
    graphics3_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics3>::query(created, kxmp_gui_api::KX_IID_GRAPHICS_MPGUI3);
    graphics2_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics2>::query(created, kxmp_gui_api::KX_IID_GRAPHICS_MPGUI2);
    graphics_ = kxmp::MpPtr<kxmp_gui_api::IMpGraphics>::query(created, kxmp_gui_api::KX_IID_GRAPHICS_MPGUI);
    if (plugin_)
        plugin_->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(this));
    // Module views find the registry through their parent's Presenter(), so the sub-view must have
    // its presenter before its modules are built.
    sub->Init(presenter->CreateSubPresenter(handle_));
    sub->BuildModules(entry, map);
    // A plain pointer for access; the interface pointers taken above are what keeps the object
    // alive.
    subView_ = sub;
}

int32_t ModuleViewPanel::measure(SizeBase available, SizeBase* desired)
{
    if (desired == nullptr)
        return kxmp::MP_FAIL;
    if (!graphics_) {
        *desired = available;
        return kxmp::MP_OK;
    }
    return graphics_->measure(available, desired);
}

void ModuleViewPanel::arrange(RectBase rect)
{
    bounds_ = rect;
    if (!graphics_)
        return;
    const float width = rect.right - rect.left;
    const float height = rect.bottom - rect.top;
    // The plug-in sees itself at the origin: {10, 20, 110, 70} in the parent becomes {0, 0, 100,
    // 50}. On a panel the offsets of pluginRect_ are therefore zero.
    pluginRect_ = {0.0f, 0.0f, width, height};
    graphics_->arrange(pluginRect_);
}

void ModuleViewPanel::OnRender(KxmpDrawing::Graphics& g)
{
    if (graphics_)
        graphics_->OnRender(g.get());
}

IViewChild* ModuleViewPanel::createAdorner(ViewBase* parent)
{
    return new ResizeAdorner(parent, this, ignoreMouse_);
}

bool ModuleViewPanel::isShown()
{
    return parent_ != nullptr ? parent_->isShown() : true;
}

bool ModuleViewPanel::EndCableDrag(PointBase point, const CableDrag& cable)
{
    IPresenter* presenter = Presenter();
    if (presenter == nullptr || !hitTest(0, point))
        return false;
    // Subtracting bounds_ is enough, because arrange keeps the plug-in at the view's origin.
    const float x = point.x - bounds_.left;
    const float y = point.y - bounds_.top;
    for (const PatchPoint& p : getPatchPoints()) {
        const float dx = x - static_cast<float>(p.centerX);
        const float dy = y - static_cast<float>(p.centerY);
        const float r = static_cast<float>(p.radius);
        // Unlike OnCableDrag, the drop must fall within a point's radius, and the first such point
        // in the list takes the cable. False means no cable was added.
        if (dx * dx + dy * dy > r * r)
            continue;
        presenter->AddPatchCable(cable.fromModule, cable.fromPin, handle_, p.pinId, cable.colour, false);
        return true;
    }
    return false;
}

} // namespace kx::gui
