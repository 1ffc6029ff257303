/*
 * Brings one layout level to life by linking pins between module views and giving them their first
 * values. ConnectModules enters the level's wires first, then handles each module's defaults and
 * parameter bindings, and sends zeros last. The order carries meaning: module defaults are held
 * back from inputs that already report a connection, and zeros are held back where the source has
 * already sent something. Parameter and host-control bindings run through a hidden automator view,
 * which is made when first asked for and then remembered by its view. Links are entered at both
 * ends, so either view can find the other.
 */
#include "gui/ModuleWiring.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/CModuleFactory.h"
#include "foundation/HostControls.h"
#include "foundation/PlugDataType.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "gui/GuiPatchAutomator3.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleView.h"
#include "gui/ViewBase.h"

namespace kx::gui {
using namespace foundation;
using namespace engine;

namespace {

constexpr const wchar_t* kCableNotifierId = L"KX PatchCableChangeNotifier";
constexpr const wchar_t* kAutomatorId = L"PatchAutomator";
constexpr const wchar_t* kContainerGuiId = L"ContainerX";
constexpr int32_t kPatchCablesParameter = ~49; // host control 49 "PatchCables"

// An input and the view it belongs to.
using WiredInputs = std::vector<std::pair<ModuleView*, int32_t>>;

// Byte size of a zero value of a datatype: an empty value for those of varying size.
int32_t zeroSize(int32_t datatype)
{
    // The clamp turns a negative fixed size into 0, so setPin gets an empty value and not a
    // negative length.
    return std::max(0, fixedValueSize(datatype));
}

// A pin default as the raw bytes a GUI pin takes (enum pins as 4-byte int).
std::string pinValueFromText(int32_t datatype, const std::wstring& text)
{
    return ParseToRaw(datatype == DT_ENUM ? DT_INT : datatype, text);
}

// A hidden module view of the view, under a temporary handle.
ModuleView* addHiddenView(ViewBase& view, IPresenter& presenter, const wchar_t* typeId, HandleMap& map)
{
    const int32_t handle = presenter.GenerateTemporaryHandle();
    auto owned = std::make_unique<ModuleViewPanel>(typeId, &view, handle);
    // The plain pointer is taken before the move, because the unique_ptr is null afterwards. The
    // view owns the new child; the map only refers to it by handle.
    ModuleView* made = owned.get();
    map.emplace(handle, made);
    view.addChild(std::move(owned));
    return made;
}

// 1. The layout's wires of one level, entered in both views; the inputs they reach.
WiredInputs connectWires(IPresenter& presenter, const Json::Value& level)
{
    WiredInputs destinations;
    for (const Json::Value& connection : layout::arrayMember(level, "connections")) {
        ModuleView* from = presenter.HandleToObject(layout::intMember(connection, "fMod"));
        ModuleView* to = presenter.HandleToObject(layout::intMember(connection, "tMod"));
        // A wire with an unknown end is dropped whole, so neither view is left with half a
        // connection.
        if (from == nullptr || to == nullptr)
            continue;
        const int32_t fromPin = layout::intMember(connection, "fPin");
        const int32_t toPin = layout::intMember(connection, "tPin");
        // A wire from module 5 pin 1 to module 9 pin 0 is stored as 1 to (9, 0) in view 5 and as 0
        // to (5, 1) in view 9. zeroWiredInputs later finds the source through the second entry.
        from->addConnection(fromPin, to, toPin);
        to->addConnection(toPin, from, fromPin);
        destinations.emplace_back(to, toPin);
    }
    return destinations;
}

// 2. One module's pins: layout defaults, module defaults, parameter bindings through the
// automator of the view that holds the module.
void connectPins(ViewBase& view, ModuleView& module, Module_Info& info, const Json::Value& entry, int32_t levelHandle,
                 HandleMap& map)
{
    const int32_t handle = layout::intMember(entry, "handle", 0);
    std::set<int32_t> defaulted;
    layout::forEachPinEntry(entry, [&](int32_t pinId, const Json::Value& pinEntry) {
        // Only a string counts as a layout default; with anything else the pin stays out of the
        // defaulted set and may still get the module's default below.
        if (!layout::member(pinEntry, "default").isString())
            return;
        if (InterfaceObject* pin = info.getGuiPinDescriptionById(pinId)) {
            const std::string raw = pinValueFromText(pin->GetDatatype(), Utf8ToWstring(layout::textMember(pinEntry, "default")));
            // The layout's default is sent whether or not the pin is wired, unlike the module's
            // default below.
            module.setPin(nullptr, 0, pinId, 0, static_cast<int32_t>(raw.size()), raw.data());
            defaulted.insert(pinId);
        }
    });

    for (const auto& [id, pin] : info.guiPins()) {
        if (pin->GetDirection() == DR_IN) {
            module.addInputPin(id);
            // The module's default must not overwrite a layout default or feed an input that has a
            // connection. This is why connectWires has to run before this function.
            if (!module.isPinConnectionActive(id) && defaulted.count(id) == 0) {
                const std::string raw = pinValueFromText(pin->GetDatatype(), pin->GetDefaultVal());
                module.setPin(nullptr, 0, id, 0, static_cast<int32_t>(raw.size()), raw.data());
            }
        }
        if (!pin->isParameterPlug() && !pin->isHostControlledPlug())
            continue;
        // For nested levels ConnectModules still passes the outer view, so the module's own parent
        // decides which automator serves it.
        ViewBase& owner = module.parent() != nullptr ? *module.parent() : view;
        ModuleView* automatorView = getPatchAutomator(owner, map);
        auto* automator = automatorView != nullptr ? automatorView->pluginAs<GuiPatchAutomator3>() : nullptr;
        if (automator == nullptr)
            continue;
        int32_t automatorPin = -1;
        if (pin->isParameterPlug()) {
            automatorPin = automator->Register(handle, pin->getParameterId(), pin->getParameterFieldId());
        } else {
            // Host controls are registered under a container, not under the module: the voice
            // container, the level's own container, or -1 when the control attaches to neither.
            const int32_t hostControl = pin->getHostConnect();
            int32_t container = -1;
            if (AttachesToVoiceContainer(hostControl))
                container = layout::intMember(entry, "VoiceContainer", 0);
            else if (AttachesToParentContainer(hostControl))
                container = levelHandle;
            // The complement keeps host controls apart from ordinary parameter ids of 0 and up:
            // control 0 becomes -1 and control 49 becomes -50.
            automatorPin = automator->Register(container, ~hostControl, pin->getParameterFieldId());
        }
        if (automatorPin == -1)
            continue;
        // The binding is entered after the default check above, so a bound input without another
        // connection may already have received its module default.
        automatorView->addConnection(automatorPin, &module, id);
        module.addConnection(id, automatorView, automatorPin);
    }
    if (layout::member(entry, "PinCount").isInt())
        module.setPinCount(layout::intMember(entry, "PinCount"));
}

// 3. A wired input whose source has sent nothing yet gets a zero of its datatype.
void zeroWiredInputs(CModuleFactory& registry, const WiredInputs& destinations)
{
    Module_Info* containerInfo = registry.GetById(kContainerGuiId);
    for (const auto& [destination, pin] : destinations) {
        // The list of inputs holds only the destination end, so the source is looked up in the
        // connections that connectWires entered.
        const auto& connections = destination->connections();
        const auto first = connections.find(pin);
        if (first == connections.end())
            continue;
        ModuleView* source = first->second.remote;
        const int32_t sourcePin = first->second.remotePin;
        const auto& early = source->earlyPins();
        // A pin listed here has already sent a value, which a zero would overwrite.
        if (std::find(early.begin(), early.end(), sourcePin) != early.end())
            continue;
        Module_Info* info = destination->isContainer() ? containerInfo : destination->getModuleInfo();
        if (info == nullptr)
            continue;
        // Pin ids past the last described pin use the last description: with 3 GUI pins, pin 7 is
        // treated as position 2. Without GUI pins the result is -1 and the input is skipped.
        const int32_t position = std::min(info->GuiPlugCount() - 1, pin);
        if (position < 0)
            continue;
        const InterfaceObject* description = info->getGuiPinDescriptionByPosition(position);
        if (description == nullptr)
            continue;
        // The size passed below must not exceed these 8 bytes, since setPin receives only the
        // pointer and that size.
        static constexpr unsigned char kZeros[8] = {};
        destination->setPin(source, sourcePin, pin, 0, zeroSize(description->GetDatatype()), kZeros);
    }
}

} // namespace

ModuleView* getPatchAutomator(ViewBase& view, HandleMap& map)
{
    IPresenter* presenter = view.Presenter();
    // Without a presenter nothing can be made, so the stored view is returned as it is, and the
    // cast of a null pointer stays null.
    if (view.patchAutomatorView() != nullptr || presenter == nullptr)
        return dynamic_cast<ModuleView*>(view.patchAutomatorView());
    ModuleView* made = addHiddenView(view, *presenter, kAutomatorId, map);
    // The view remembers the automator even if the plug-in lookup below yields null. Callers
    // therefore check the plug-in again before registering pins.
    view.setPatchAutomatorView(made);
    if (auto* automator = made->pluginAs<GuiPatchAutomator3>())
        automator->Sethost(presenter->GetPatchManager());
    return made;
}

void BuildPatchCableNotifier(ViewBase& view, HandleMap& map)
{
    IPresenter* presenter = view.Presenter();
    if (presenter == nullptr)
        return;
    // The notifier view is made before the automator is looked up, so it exists, unwired, even
    // when no automator pin can be had.
    ModuleView* notifier = addHiddenView(view, *presenter, kCableNotifierId, map);

    ModuleView* automatorView = getPatchAutomator(view, map);
    auto* automator = automatorView != nullptr ? automatorView->pluginAs<GuiPatchAutomator3>() : nullptr;
    if (automator == nullptr)
        return;
    const int32_t pin = automator->Register(-1, kPatchCablesParameter, FT_VALUE);
    if (pin == -1)
        return;
    automatorView->addConnection(pin, notifier, 0);
    notifier->addConnection(0, automatorView, pin);
}

void BuildSubViewNotifier(ModuleView& container, HandleMap& map)
{
    ViewBase* sub = container.subView();
    IPresenter* presenter = container.Presenter();
    IPresenter* subPresenter = sub != nullptr ? sub->Presenter() : nullptr;
    // With a shared controller nothing is added; a missing nested view or presenter ends here too.
    if (presenter != nullptr && subPresenter != nullptr && subPresenter->GetPatchManager() != presenter->GetPatchManager())
        BuildPatchCableNotifier(*sub, map);
}

void ConnectModules(ViewBase& view, const Json::Value& level, HandleMap& map)
{
    IPresenter* presenter = view.Presenter();
    if (presenter == nullptr)
        return;
    CModuleFactory& registry = presenter->Registry();
    const int32_t levelHandle = layout::intMember(level, "handle", 0);
    // Kept until the end of the function, because the zeros may go out only after the modules
    // below have had their defaults and bindings.
    const WiredInputs destinations = connectWires(*presenter, level);

    for (const Json::Value& entry : layout::arrayMember(level, "modules")) {
        std::string type = layout::textMember(entry, "type");
        // The nested level is wired completely, its zeros included, before the container's own
        // pins are connected.
        if (type == "Container") {
            type = "ContainerX";
            ConnectModules(view, entry, map);
        }
        // Usually the view in the map; a later entry with a taken handle has a view of its own,
        // which gets its own pins though connections cannot name it.
        ModuleView* module = presenter->HandleToObject(layout::intMember(entry, "handle", 0));
        // Entries are compared by address, so the level must belong to the same JSON tree the
        // views were built from; an equal copy would match nothing.
        if (module == nullptr || module->layoutEntry() != &entry)
            module = findViewBuiltFrom(view, entry);
        Module_Info* info = registry.GetById(Utf8ToWstring(type));
        if (module != nullptr && info != nullptr)
            connectPins(view, *module, *info, entry, levelHandle, map);
    }

    zeroWiredInputs(registry, destinations);
}

ModuleView* findViewBuiltFrom(ViewBase& view, const Json::Value& entry)
{
    // Depth-first: a child is compared before its nested view is searched, and the first match
    // ends the search.
    for (const auto& child : view.children()) {
        auto* module = dynamic_cast<ModuleView*>(child.get());
        if (module == nullptr)
            continue;
        if (module->layoutEntry() == &entry)
            return module;
        if (ViewBase* sub = module->subView())
            if (ModuleView* found = findViewBuiltFrom(*sub, entry))
                return found;
    }
    return nullptr;
}

} // namespace kx::gui
