/*
 * Runs the editor's document: it turns the layout text into views, then serves requests that name
 * modules by handle. RefreshView parses the layout and has the view fill map_, through which
 * lookups, selection, dragging and cable checks find their modules. Patch cables are not kept
 * here; an edit reads the whole list from a controller parameter, changes it and writes it back.
 * The controller points to the presenter from construction until destruction, unless
 * OnControllerDeleted ends the tie first.
 */
#include "gui/JsonDocPresenter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "engine/CModuleFactory.h"
#include "foundation/BundleInfo.h"
#include "foundation/PatchCables.h"
#include "foundation/Vocabulary.h"
#include "gui/ContextItemsSink2.h"
#include "gui/GuiPatchAutomator3.h"
#include "gui/IGuiHost2.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleView.h"

namespace kx::gui {
using namespace foundation;
using namespace engine;

namespace {

// One counter for every presenter of the process; editors of several instances take handles
// at once.
std::atomic<int32_t> nextTemporaryHandle{-100};

// One switch for every presenter of the process; problems are still gathered in layoutProblems_
// when it is off.
std::atomic<bool> printLayoutProblems{true};

std::string bundleLayout()
{
    const BundleInfo* bundle = BundleInfo::instance();
    return bundle != nullptr ? bundle->getResource(layout::kFileName) : std::string();
}

} // namespace

// ---- JsonPresenterBase ------------------------------------------------------------------------

int32_t JsonPresenterBase::GenerateTemporaryHandle()
{
    // A failed exchange reloads handle with the current value, so the loop retries with a fresh
    // number. The value before the step is returned: the first call gives -100 and leaves -101.
    int32_t handle = nextTemporaryHandle.load();
    // Far below any count of editors ever opened; the wrap only keeps the arithmetic defined.
    while (!nextTemporaryHandle.compare_exchange_weak(handle, handle == INT_MIN ? -100 : handle - 1)) {
    }
    return handle;
}

CModuleFactory& JsonPresenterBase::Registry()
{
    return registry_ != nullptr ? *registry_ : CModuleFactory::Instance();
}

// Takes no handle, so another thread may be given this number first.
int32_t JsonPresenterBase::peekTemporaryHandle()
{
    return nextTemporaryHandle.load();
}

void JsonPresenterBase::OnChildDspMessage(void* message)
{
    if (view_ == nullptr || message == nullptr)
        return;
    // The caller must pass a DspModuleMessage; only its module handle is read here, and a handle
    // without a view drops the message.
    const auto* m = static_cast<const DspModuleMessage*>(message);
    if (ModuleView* module = HandleToObject(m->moduleHandle))
        module->receiveMessageFromAudio(message);
}

// ---- JsonDocPresenter -------------------------------------------------------------------------

JsonDocPresenter::JsonDocPresenter(IGuiHost2* controller)
    : JsonDocPresenter(controller, nullptr, &bundleLayout)
{
}

// A null registry means the process's own, and an empty layout function means the bundle's layout.
JsonDocPresenter::JsonDocPresenter(IGuiHost2* controller, CModuleFactory* registry, LayoutSource layout)
    : JsonPresenterBase(registry != nullptr ? *registry : CModuleFactory::Instance()), controller_(controller),
      layoutSource_(layout ? std::move(layout) : LayoutSource(&bundleLayout))
{
    if (controller_ != nullptr)
        controller_->setMainPresenter(this);
}

JsonDocPresenter::~JsonDocPresenter()
{
    // The controller does not own the presenter and would keep a dangling pointer. After
    // OnControllerDeleted the pointer is null and no call is made.
    if (controller_ != nullptr)
        controller_->setMainPresenter(nullptr);
}

void JsonDocPresenter::setPrintLayoutProblems(bool print)
{
    printLayoutProblems = print;
}

void JsonDocPresenter::RefreshView()
{
    layoutProblems_.clear();
    document_ = layout::parseLayout(layoutSource_ ? layoutSource_() : std::string(), layoutProblems_);
    if (printLayoutProblems)
        for (const std::string& problem : layoutProblems_)
            std::fprintf(stderr, "%s: %s\n", layout::kFileName, problem.c_str());
    const Json::Value& gui = layout::member(document_, "gui");
    aboutText_ = layout::textMember(gui, "vst_about_text");
    // The views about to be built replace every earlier one.
    map_.clear();
    // The view enters the modules it builds into map_. Without a view the about text is still set,
    // but the map stays empty.
    if (view_ != nullptr)
        view_->Refresh(&gui, map_);
}

IPresenter* JsonDocPresenter::CreateSubPresenter(int32_t)
{
    // The new presenter refers to this one, so its owner must delete it first.
    return new JsonSubPresenter(*this);
}

ModuleView* JsonDocPresenter::HandleToObject(int32_t handle)
{
    const auto found = map_.find(handle);
    return found != map_.end() ? found->second : nullptr;
}

void JsonDocPresenter::InitializeGuiObjects()
{
    // Goes by ascending handle, so temporary ones come first: -101, -100, then 5.
    for (const auto& [handle, view] : map_)
        view->initializePlugin();
}

void JsonDocPresenter::ObjectClicked(int32_t handle, int32_t heldKeys)
{
    // With heldKeys 0 a click leaves only the clicked module selected; 1 adds it to the selection,
    // 2 or 3 toggles it. A click on empty space (handle -1) with 0 clears the selection and stops
    // at the lookup below.
    if ((heldKeys & 3) == 0)
        for (const auto& [h, view] : map_)
            view->setSelected(false);
    ModuleView* view = HandleToObject(handle);
    if (view == nullptr || !view->isRackModule())
        return;
    view->setSelected((heldKeys & 2) != 0 ? !view->getSelected() : true);
}

void JsonDocPresenter::populateContextMenu(ContextItemsSink2* sink, int32_t, int32_t)
{
    if (sink == nullptr || aboutText_.empty())
        return;
    sink->AddSeparator();
    // AddItem copies the action current at that moment, so it is set first. It holds a bare
    // pointer to the presenter, which must still exist when the item is chosen.
    sink->setCurrentAction([this](int32_t id, KxmpDrawing_API::MP1_POINT) {
        // The action stays current after this method, so items added later without their own would
        // carry it too; the id check keeps them from opening the dialog.
        if (id == kAboutItemId)
            DisplayAboutMessage();
        return 0;
    });
    sink->AddItem("About...", kAboutItemId, 0);
}

void JsonDocPresenter::DisplayAboutMessage()
{
    kxmp_gui::IMpGraphicsHost* host = view_ != nullptr ? view_->getGuiHost() : nullptr;
    if (host == nullptr)
        return;
    host->createOkCancelDialog(0, aboutDialog_.put());
    if (aboutDialog_.isNull())
        return;
    aboutDialog_.SetText(aboutText_);
    // The dialog is held in a member because it stays open after this method returns.
    aboutDialog_.ShowAsync([](int32_t) {});
}

// Gives -1 when the module, its info or the pin is unknown; callers refuse negative values.
int32_t JsonDocPresenter::pinDirection(int32_t moduleHandle, int32_t pin)
{
    ModuleView* view = HandleToObject(moduleHandle);
    Module_Info* info = view != nullptr ? view->getModuleInfo() : nullptr;
    const InterfaceObject* description = info != nullptr ? info->getPinDescriptionById(pin) : nullptr;
    return description != nullptr ? static_cast<int32_t>(description->GetDirection()) : -1;
}

bool JsonDocPresenter::CanConnect(CableType, int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin)
{
    // Either end may be the output; the two directions only have to be known and different.
    const int32_t from = pinDirection(fromModule, fromPin);
    const int32_t to = pinDirection(toModule, toPin);
    return from >= 0 && to >= 0 && from != to;
}

bool JsonDocPresenter::AddPatchCable(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin,
                                     int32_t colour, bool placeAtFront)
{
    if (controller_ == nullptr || HandleToObject(fromModule) == nullptr || HandleToObject(toModule) == nullptr)
        return false;
    const int32_t fromDirection = pinDirection(fromModule, fromPin);
    const int32_t toDirection = pinDirection(toModule, toPin);
    if (fromDirection < 0 || toDirection < 0 || fromDirection == toDirection)
        return false;
    // Cables are stored output first. One dragged from input 7:1 to output 3:0 becomes 3:0 to 7:1,
    // so the duplicate test below catches it whichever way it was drawn.
    if (fromDirection == DR_IN) {
        std::swap(fromModule, toModule);
        std::swap(fromPin, toPin);
    }
    const int32_t handle = controller_->getParameterHandle(-1, kPatchCablesParameter);
    if (handle == -1)
        return false;
    // The controller's view lasts only until the next call on this parameter, so it is read into
    // the list at once.
    foundation::PatchCables list(controller_->getParameterValue(handle, FT_VALUE, 0));
    // Colour is not compared: a second cable between the same pins is refused even in another
    // colour.
    const bool exists = std::any_of(list.cables.begin(), list.cables.end(), [&](const foundation::PatchCable& c) {
        return c.fm == fromModule && c.fp == fromPin && c.tm == toModule && c.tp == toPin;
    });
    if (exists)
        return false;
    // Both modules come before both pins here, unlike in the method's parameters.
    const foundation::PatchCable cable{fromModule, toModule, fromPin, toPin, colour};
    if (placeAtFront)
        list.cables.insert(list.cables.begin(), cable);
    else
        list.cables.push_back(cable);
    controller_->setParameterValue(list.Serialise().view(), handle, FT_VALUE, 0);
    return true;
}

void JsonDocPresenter::RemovePatchCable(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin)
{
    if (controller_ == nullptr)
        return;
    const int32_t handle = controller_->getParameterHandle(-1, kPatchCablesParameter);
    if (handle == -1)
        return;
    foundation::PatchCables list(controller_->getParameterValue(handle, FT_VALUE, 0));
    // The ends are not swapped as in AddPatchCable, so the caller must name the output end first.
    const auto found = std::find_if(list.cables.begin(), list.cables.end(), [&](const foundation::PatchCable& c) {
        return c.fm == fromModule && c.fp == fromPin && c.tm == toModule && c.tp == toPin;
    });
    // An unknown cable writes nothing, so the parameter is not set needlessly.
    if (found == list.cables.end())
        return;
    list.cables.erase(found);
    controller_->setParameterValue(list.Serialise().view(), handle, FT_VALUE, 0);
}

void JsonDocPresenter::DragSelection(KxmpDrawing_API::MP1_SIZE offset)
{
    // The offset is added to the present position, not to where the drag began: two calls of 5
    // move a module from 10 to 20.
    for (const auto& [handle, view] : map_) {
        if (!view->getSelected())
            continue;
        const RectBase old = view->getLayoutRect();
        const RectBase moved{old.left + offset.width, old.top + offset.height, old.right + offset.width,
                             old.bottom + offset.height};
        view->arrange(moved);
        // Repaints the old and new places together: a module from 10 to 50 moved right by 5
        // invalidates 10 to 55.
        if (ViewBase* parent = view->parent())
            parent->ChildInvalidateRect({std::min(old.left, moved.left), std::min(old.top, moved.top),
                                         std::max(old.right, moved.right), std::max(old.bottom, moved.bottom)});
    }
    // Done once after the loop, when both ends of a cable may have moved.
    if (view_ != nullptr)
        view_->UpdateCablesBounds();
}

void JsonDocPresenter::OnControllerDeleted()
{
    controller_ = nullptr;
    // Automators keep their own controller pointer and would otherwise unregister from a deleted
    // controller when destroyed.
    for (const auto& [handle, view] : map_)
        if (auto* automator = view->pluginAs<GuiPatchAutomator3>())
            automator->OnControllerDeleted();
}

// ---- JsonSubPresenter -------------------------------------------------------------------------

JsonSubPresenter::JsonSubPresenter(JsonDocPresenter& parent) : JsonPresenterBase(parent.Registry()), parent_(parent) {}

void JsonSubPresenter::populateContextMenu(ContextItemsSink2* sink, int32_t a, int32_t b)
{
    // The parent accepts a null sink, so the check can follow; its items come first in the menu.
    parent_.populateContextMenu(sink, a, b);
    if (sink == nullptr)
        return;
    sink->setCurrentAction([](int32_t, KxmpDrawing_API::MP1_POINT) { return 0; });
    sink->AddItem("Remove Rack Module", 0, 0);
}

} // namespace kx::gui
