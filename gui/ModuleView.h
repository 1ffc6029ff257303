#pragma once
// A module view: one module's rectangle in the view tree and the host of the module's GUI
// part (the "plug-in"), made through the module registry from the module's type id.
//
//   layout entry ──ModuleViewPanel──> Build: registry Build(2) (or Build(1) for a module
//       without a graphics technology), the six interfaces queried, setHost(this)
//   plug-in ──IMpUserInterfaceHost2 / IMpUserInterfaceHost / IMpGraphicsHost──> this view:
//       pins along the pin connections, redraw and capture to the parent view, dialogs to
//       the frame, "sdk" messages and file names to the controller, resources to the
//       resource manager
//   parent view ──IViewChild──> this view ──plug-in coordinates──> IMpGraphics(2, 3)
//
// GUI pin connections: a multimap keyed by this view's own pin; every connection is entered
// in both views. A value entering on a pin goes to every entry of that pin except the one it
// came from (setPin), depth first. An outside change is an outermost setPin or pinTransmit
// with everything it causes; what bounds it:
//   - at most kMaxForwardingDepth nested deliveries per view, so a chain of distinct views is
//     never cut;
//   - a view passes a given (voice, value) on a pin once per change: every view on that pin
//     was sent it then, so later arrivals reach the plug-in and go no further. A branching
//     cycle of linked controls thus costs one delivery per connection end, not a number that
//     grows with every loop round;
//   - at most kMaxValuesPerPin different (voice, value) pairs pass one view's pin per change,
//     which only plug-ins that make a new value of every value they receive ever reach. A
//     change costs at most that many deliveries per connection end.
// The walk along connections keeps a stack of its own, so the call stack grows only where
// plug-ins transmit from inside a delivery; past kMaxNesting of those, the call waits (with
// a copy of its value) until the outermost one has finished its walk, rather than be lost.
//
// A type the registry does not know gives a view without plug-in and without pins: it draws
// nothing, takes no input and is left out of the wiring.
//
// The host interfaces count no references: the parent view owns the module view.
// UI thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/Module_Info.h"
#include "gui/ViewBase.h"
#include "gui/ViewChild.h"
#include "sdk/gui/mp_gui_api.h"
#include "sdk/mp_ptr.h"

namespace kx::gui {

class ModuleView : public ViewChild,
                   public kxmp::IMpUserInterfaceHost2,
                   public kxmp::IMpUserInterfaceHost,
                   public kxmp_gui::IMpGraphicsHost {
public:
    static constexpr int32_t kMaxForwardingDepth = 10;
    static constexpr int32_t kMaxNesting = 256;
    // Room for every voice of a parameter (128) several times over.
    static constexpr int32_t kMaxValuesPerPin = 1024;
    // The host identification text that getHostId copies.
    static constexpr const wchar_t* kHostId = L"Kestrix";
    static constexpr int32_t kHostVersion = 1000;

    struct Connection {
        ModuleView* remote;
        int32_t localPin;
        int32_t remotePin;
    };

    // A hidden module view (no layout entry).
    ModuleView(const std::wstring& typeId, ViewBase* parent, int32_t handle);
    // From a layout entry: handle, rectangle, selection, type.
    ModuleView(const Json::Value& entry, ViewBase* parent);
    ~ModuleView() override;

    // ---- GUI pins -----------------------------------------------------------------------------
    // Delivers a value to a pin and passes it on (sender null: from outside the connections).
    void setPin(ModuleView* sender, int32_t senderPin, int32_t pin, int32_t voice, int32_t size, const void* data);
    bool isPinConnectionActive(int32_t pin);
    void addConnection(int32_t localPin, ModuleView* remote, int32_t remotePin);
    const std::multimap<int32_t, Connection>& connections() const { return connections_; }
    void addInputPin(int32_t pin) { inputPins_.push_back(pin); }
    const std::vector<int32_t>& inputPins() const { return inputPins_; }
    const std::vector<int32_t>& earlyPins() const { return earlyPins_; }
    bool isInitialised() const { return initialised_; }
    // Runs the plug-in's initialisation, then forgets the early pins.
    void initializePlugin();
    void setPinCount(int32_t count) { pinCount_ = count; }

    // ---- what the view tree asks ---------------------------------------------------------------
    engine::Module_Info* getModuleInfo() const { return moduleInfo_; }
    const std::vector<engine::PatchPoint>& getPatchPoints() const;
    bool hasPlugin() const { return plugin_ || legacyPlugin_; }
    kxmp::IMpUserInterface2* plugin() const { return plugin_.get(); }
    kxmp_gui_api::IMpGraphics* graphics() const { return graphics_.get(); }
    RectBase pluginRect() const { return pluginRect_; }
    bool ignoresMouse() const { return ignoreMouse_; }
    // The layout entry's type was "Container" (its pins are those of "ContainerX").
    bool isContainer() const { return isContainer_; }
    // The nested view of a container, or null.
    ViewBase* subView() const { return subView_; }
    // The plug-in's GUI object for our own hidden modules (the automator); null otherwise.
    template <class T>
    T* pluginAs() const
    {
        return plugin_ ? dynamic_cast<T*>(plugin_.get()) : nullptr;
    }

    virtual bool isMuted() { return false; }
    virtual void OnCpuUpdate() {}
    virtual bool isRackModule() { return false; }

    // ---- IViewChild ---------------------------------------------------------------------------
    void setHover(bool mouseIsOver) override;
    bool hitTest(int32_t flags, PointBase point) override;
    using ViewChild::hitTest;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, PointBase point) override;
    int32_t populateContextMenu(PointBase point, ContextItemsSink2* sink) override;
    int32_t onContextMenu(int32_t id) override;
    std::string getToolTip(PointBase point) override;
    void receiveMessageFromAudio(void* message) override;
    void OnMoved(RectBase& rect) override;
    void OnCableDrag(const CableDrag& cable, PointBase dragPoint, float& bestDistanceSquared, IViewChild*& bestChild,
                     int32_t& bestPin) override;
    using ViewChild::OnCableDrag;
    PointBase getConnectionPoint(CableType type, int32_t pin) override;
    ChildKind kind() override { return ChildKind::Module; }

    // ---- IMpUnknown (all three host interfaces) -------------------------------------------------
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // ---- IMpUserInterfaceHost2 ----------------------------------------------------------------
    int32_t pinTransmit(int32_t pin, int32_t size, const void* data, int32_t voice) override;
    int32_t createPinIterator(kxmp::IMpPinIterator**) override { return kxmp::MP_FAIL; }
    int32_t getHandle(int32_t& handle) override;
    int32_t sendMessageToAudio(int32_t id, int32_t size, const void* data) override;
    int32_t ClearResourceUris() override { return kxmp::MP_OK; }
    int32_t RegisterResourceUri(const char* name, const char* type, kxmp::IString* out) override;
    int32_t OpenUri(const char* uri, kxmp::IProtectedFile2** out) override;
    int32_t FindResourceU(const char* name, const char* type, kxmp::IString* out) override;
    int32_t LoadPresetFile_DEPRECATED(const char*) override { return kxmp::MP_OK; }

    // ---- IMpUserInterfaceHost (older) ---------------------------------------------------------
    int32_t pinTransmit(int32_t pin, int32_t size, void* data, int32_t voice) override;
    int32_t sendMessageToAudio(int32_t id, int32_t size, void* data) override;
    int32_t setIdleTimer(int32_t) override { return kxmp::MP_FAIL; }
    // At most capacity - 1 characters and a terminator; nothing at all for capacity <= 0.
    int32_t getHostId(int32_t capacity, wchar_t* out) override;
    int32_t getHostVersion(int32_t& version) override;
    int32_t reserved(int32_t, wchar_t*) override { return kxmp::MP_FAIL; }
    int32_t resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out) override;
    int32_t addContextMenuItem(wchar_t*, int32_t, int32_t) override { return kxmp::MP_FAIL; }
    int32_t getPinCount(int32_t& count) override;
    int32_t openProtectedFile(const wchar_t* name, kxmp::IProtectedFile** out) override;

    // ---- IMpGraphicsHost ----------------------------------------------------------------------
    int32_t createFileDialog(int32_t type, kxmp_gui::IMpFileDialog** out) override;
    int32_t GetDrawingFactory(KxmpDrawing_API::IMpFactory** out) override;
    int32_t invalidateRect(const RectBase* rect) override;
    int32_t invalidateMeasure() override { return kxmp::MP_OK; }
    int32_t setCapture() override;
    int32_t getCapture(int32_t& captured) override;
    int32_t releaseCapture() override;
    int32_t createPlatformMenu(RectBase* rect, kxmp_gui::IMpPlatformMenu** out) override;
    int32_t createPlatformTextEdit(RectBase* rect, kxmp_gui::IMpPlatformText** out) override;
    int32_t createOkCancelDialog(int32_t type, kxmp_gui::IMpOkCancelDialog** out) override;

protected:
    // Makes the GUI plug-in through the registry.
    void Build();
    // Hosts a container's nested view (a SubView, one reference handed over) and builds the
    // entry's modules into it; nothing when the object is not a view.
    void adoptContainer(const Json::Value& entry, HandleMap& map, kxmp::IMpUnknown* created);
    // setPin and notifyPin on the plug-in (the older one: notifyPin only, unless setLegacyPin).
    void deliverToPlugin(int32_t pin, int32_t voice, int32_t size, const void* data, bool setLegacyPin);
    // Takes the six interfaces of a made object and hands it this view as its host.
    void adoptPlugin(kxmp::IMpUnknown* object);
    PointBase toPluginPoint(PointBase parentPoint) const;
    RectBase toParentRect(const RectBase& pluginRect) const;
    kxmp_gui::IMpGraphicsHost* frame() const;
    std::string skinName() const;

    engine::Module_Info* moduleInfo_ = nullptr;
    bool initialised_ = false;
    std::vector<int32_t> inputPins_;
    bool ignoreMouse_ = false;
    bool isContainer_ = false;
    std::string title_;
    kxmp::MpPtr<kxmp::IMpUserInterface> legacyPlugin_;
    kxmp::MpPtr<kxmp::IMpUserInterface2> plugin_;
    kxmp::MpPtr<kxmp::IMpUserInterface2B> plugin2B_;
    kxmp::MpPtr<kxmp_gui_api::IMpGraphics> graphics_;
    kxmp::MpPtr<kxmp_gui_api::IMpGraphics2> graphics2_;
    kxmp::MpPtr<kxmp_gui_api::IMpGraphics3> graphics3_;
    RectBase pluginRect_{};
    int32_t forwardingDepth_ = 0;
    std::multimap<int32_t, Connection> connections_;
    // The (voice, value) pairs this view passed on a pin during the change numbered `change`.
    struct Passed {
        uint64_t change = 0;
        std::set<std::pair<int32_t, std::string>> values;
    };
    std::map<int32_t, Passed> passed_;
    friend struct PinWalk;
    int32_t pinCount_ = -1;
    std::vector<int32_t> earlyPins_;
    bool capture_ = false;
    ViewBase* subView_ = nullptr; // the plug-in, when it is a container's nested view
};

// The module view of the panel view: lays out and draws its plug-in, builds containers.
class ModuleViewPanel : public ModuleView {
public:
    // A hidden module (automator, cable notifier).
    ModuleViewPanel(const std::wstring& typeId, ViewBase* parent, int32_t handle);
    // A layout entry; a "Container" builds its sub-view and its modules into the map.
    ModuleViewPanel(const Json::Value& entry, ViewBase* parent, HandleMap& map);

    int32_t measure(SizeBase available, SizeBase* desired) override;
    void arrange(RectBase rect) override;
    void OnRender(KxmpDrawing::Graphics& g) override;
    bool isVisable() override { return static_cast<bool>(graphics_); }
    bool isShown() override;
    bool isDraggable(bool editMode) override { return editMode || isRackModule(); }
    bool isRackModule() override { return rackModule_; }
    bool EndCableDrag(PointBase point, const CableDrag& cable) override;
    // The selection frame of edit mode (ResizeAdorner.h), owned by the caller.
    IViewChild* createAdorner(ViewBase* parent) override;

private:
    void BuildContainer(const Json::Value& entry, HandleMap& map);

    bool rackModule_ = false;
};

} // namespace kx::gui
