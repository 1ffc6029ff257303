// The controller's parameters and child controllers, and the controller as the editor sees
// it (IGuiHost2).
#include "plugin/MpController.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/CModuleFactory.h"
#include "foundation/BundleInfo.h"
#include "foundation/FilePaths.h"
#include "foundation/HostControls.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "gui/IPresenter.h"
#include "os/FileSystem.h"
#include "parameters/ParameterMessages.h"
#include "sdk/mp_ptr.h"
#include "sdk/mp_registration.h"

namespace kx::plugin {
using namespace foundation;
using namespace parameters;
using namespace engine;

namespace {

// Menu choices of field 4 ("MenuSelection"): the MIDI learn menu.
constexpr int32_t kMenuLearn = 1;
constexpr int32_t kMenuUnlearn = 2;

// Host controls made when something first asks for them.
bool isMadeOnDemand(int32_t hostControl)
{
    switch (hostControl) {
    case HC_PATCH_COMMANDS:
    case HC_PROGRAM_NAMES_LIST:
    case HC_PROGRAM:
    case HC_PROGRAM_NAME:
    case HC_PROGRAM_CATEGORIES_LIST:
    case HC_PROGRAM_MODIFIED:
    case HC_CAN_UNDO:
    case HC_CAN_REDO:
        return true;
    // Host controls not listed here are not created on request: createHostParameter() returns null
    // for them.
    default:
        return false;
    }
}

std::string wideBytes(const std::string& utf8) { return ToRaw4(Utf8ToWstring(utf8)); }

} // namespace

MpController::MpController(const BundleInfo& bundle, CModuleFactory& registry)
    : TimerClient(&timers_), bundle_(bundle), registry_(registry), controllerManager_(this)
{
    // The child-controller manager is always the first observer.
    RegisterGui2(&controllerManager_);
}

MpController::~MpController()
{
    // The presenter is told first, while the controller's parameters and child controllers still
    // exist.
    if (mainPresenter_ != nullptr)
        mainPresenter_->OnControllerDeleted();
    // Child controllers go while the parameters they might still ask about exist.
    controllerManager_.clear();
    StopTimer();
}

// ---- IGuiHost2 ------------------------------------------------------------------------------

int32_t MpController::RegisterGui2(kxmp::IMpParameterObserver* observer)
{
    observers_.add(observer);
    return kxmp::MP_OK;
}

int32_t MpController::UnRegisterGui2(kxmp::IMpParameterObserver* observer)
{
    observers_.remove(observer);
    return kxmp::MP_OK;
}

RawView MpController::getParameterValue(int32_t handle, int32_t field, int32_t)
{
    MpParameter* parameter = findParameter(handle);
    // An unknown handle gives an empty view. The voice argument is not used: voice 0 is read.
    return parameter != nullptr ? parameter->getValueRaw(field, 0) : RawView();
}

void MpController::setParameterValue(RawView value, int32_t handle, int32_t field, int32_t voice)
{
    MpParameter* parameter = findParameter(handle);
    if (parameter == nullptr)
        return;

    // A menu choice is a command, not a value: it is handled here and returns before anything is
    // stored in the parameter's field. Choices other than learn and unlearn are ignored, as is a
    // value too short to hold an int32.
    if (field == FT_MENU_SELECTION) {
        int32_t choice = 0;
        if (value.size < static_cast<int32_t>(sizeof choice))
            return;
        std::memcpy(&choice, value.data, sizeof choice);
        int32_t automationId = 0;
        if (choice == kMenuLearn) {
            // Learning just sends a request to the processor; the parameter's own MIDI learn id
            // stays as it is here.
            automationId = ParameterMessages::kLearnAutomation;
        } else if (choice == kMenuUnlearn) {
            // Unlearning takes effect on this side at once: the id is cleared and the observers
            // are told, even when there is no queue to the processor.
            parameter->setMidiLearnId(ParameterMessages::kNoAutomation);
            automationId = ParameterMessages::kNoAutomation;
            notifyObservers(handle, FT_AUTOMATION, 0, RawView(&automationId, sizeof automationId));
        } else {
            return;
        }
        if (IWriteableQue* queue = getQueueToDsp())
            ParameterMessages::sendAutomationId(*queue, handle, automationId);
        return;
    }

    const bool changed = parameter->setParameterRaw(field, value.size, value.data, voice);
    // A grab is passed on even unchanged: the flag may have been the emulated one, and the
    // host's edit bracket follows the user's hand, not the flag.
    if (changed || field == FT_GRAB)
        parameter->updateProcessor(field, voice);

    // A grab whose first byte is zero means the user has let go.
    const bool isRelease = field == FT_GRAB && value.size > 0 && *value.bytes() == 0;
    // One gesture counts as one edit. During a drag the parameter is grabbed, so its value changes
    // are not counted one by one, and the release counts once. A value changed without a grab,
    // such as a single click, counts at once. Parameters that are not persistent are left out.
    if (parameter->isPersistent() && ((changed && field == FT_VALUE && !parameter->isGrabbed()) || isRelease))
        onEditCounted(*parameter);
}

void MpController::onEditCounted(MpParameter& parameter)
{
    const std::string name = WStringToUtf8(parameter.name());
    // Written straight to the parameter instead of through setParameterValue(), so that marking
    // the program as modified is not itself handled as an edit. The pointer is null if the
    // parameter does not exist and no handle is free to make it.
    if (MpParameter* modified = getHostParameter(HC_PROGRAM_MODIFIED)) {
        const uint8_t yes = 1;
        modified->setParameterRaw(FT_VALUE, 1, &yes, 0);
    }
    undoSnapshot("Changed parameter: " + name);
}

void MpController::initializeGui(kxmp::IMpParameterObserver* observer, int32_t handle, int32_t field)
{
    MpParameter* parameter = findParameter(handle);
    if (parameter == nullptr || observer == nullptr)
        return;
    // Sends the current value of every voice to one observer, which brings a newly attached view
    // up to date without disturbing the others.
    for (int32_t voice = 0; voice < parameter->getVoiceCount(); ++voice) {
        // Copied before the call, so that an observer that writes to the same parameter in
        // response cannot change the bytes it is being given.
        const std::string copy = parameter->getValueRaw(field, voice).toString();
        observer->setParameter(handle, field, voice, copy.data(), static_cast<int32_t>(copy.size()));
    }
}

int32_t MpController::getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId)
{
    if (moduleParameterId < 0) {
        // Negative ids carry a host control as its bitwise complement: -1 means host control 0 and
        // -3 means 2. Ids from 0 upwards are ordinary parameters of the module, looked up by the
        // index that buildParameter() fills.
        const int32_t hostControl = ~moduleParameterId;
        // One parameter per host control serves every module that asks: making a new one
        // for each asking module would split the control.
        MpParameter* p = parameters_.firstOf(hostControl, moduleHandle);
        if (p == nullptr)
            p = createHostParameter(hostControl);
        // -1 when the control has no parameter and cannot be made on demand, or when no handle is
        // free.
        return p != nullptr ? p->handle() : -1;
    }
    return parameters_.handleOf(moduleHandle, moduleParameterId);
}

int32_t MpController::getParameterModuleAndParamId(int32_t handle, int32_t* moduleHandle, int32_t* moduleParameterId)
{
    MpParameter* parameter = findParameter(handle);
    if (parameter == nullptr)
        return kxmp::MP_FAIL;
    // Either output may be null if the caller wants just the other one.
    if (moduleHandle != nullptr)
        *moduleHandle = parameter->moduleHandle();
    if (moduleParameterId != nullptr)
        *moduleParameterId = parameter->moduleParameterId();
    return kxmp::MP_OK;
}

int32_t MpController::resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out)
{
    const std::wstring text = name != nullptr ? name : L"";
    std::wstring result;
    bool refused = false;
    // A name that starts with a slash or contains a scheme separator is passed through as given,
    // without the folder check below.
    if ((!text.empty() && text[0] == L'/') || text.find(L"://") != std::wstring::npos) {
        result = text;
    } else {
        // Relative names resolve inside the bundle's resources and may not climb out.
        const std::wstring folder = bundle_.getImbeddedFileFolder();
        // An empty name is allowed and resolves against the folder itself, but a bundle without a
        // resource folder refuses every relative name.
        refused = folder.empty() || (!text.empty() && !os::isSafeRelativePath(PathToBytes(text)));
        if (!refused)
            result = combine_path_and_file_imp(folder, text);
    }
    if (out == nullptr || capacity <= 0)
        return kxmp::MP_FAIL;
    // The comparison is >= because the terminator needs a place too: a result of 10 characters
    // needs a capacity of 11. On failure the caller's buffer holds an empty string, not a cut-off
    // path.
    if (refused || result.size() >= static_cast<size_t>(capacity)) {
        out[0] = 0;
        return kxmp::MP_FAIL;
    }
    std::copy(result.begin(), result.end(), out);
    out[result.size()] = 0;
    return kxmp::MP_OK;
}

int32_t MpController::getController(int32_t moduleHandle, kxmp::IMpController** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    if (kxmp::IMpController* controller = controllerManager_.firstController(moduleHandle))
        *out = controller;
    return kxmp::MP_OK;
}

// Returns the middle of a sentence that buildParameter() completes, as in "Index -4 is negative;
// the host does not see it". An empty string means the id can be used.
std::string MpController::nativeIdProblem(int32_t id)
{
    return id < 0 ? "is negative" : std::string();
}

// ---- building -------------------------------------------------------------------------------

void MpController::Initialize()
{
    // Tested here as well as in the overload, so that a repeated call does not read the resource
    // again.
    if (!initialised_)
        Initialize(bundle_.getResource(kParameterFileName));
}

void MpController::Initialize(std::string_view parameterFileText)
{
    if (initialised_)
        return;
    // Modules are registered before the child controllers are built, because
    // buildChildController() looks their types up in this registry.
    registry_.RegisterExternalPluginsXmlOnce();
    const ControllerParameterFile file = readControllerParameterFile(parameterFileText);
    for (const std::string& message : file.messages)
        loadLog_.report(message);

    std::map<int32_t, int32_t> nativeIds; // host id -> handle of the parameter holding it
    // Parameters come before child controllers, so that a child asking for a handle while it is
    // being set up finds them.
    for (const auto& entry : file.parameters)
        buildParameter(entry, nativeIds);
    for (const auto& entry : file.childControllers)
        buildChildController(entry);

    // The callback does no more than raise a flag; the presets are not reloaded inside it.
    fileWatcher_.Start(bundle_.getUserPresetFolder(), [this] { presetsChanged_ = true; });
    // Taken once the parameters are built, so that the first undo state includes them.
    undoManager_.initial(*this);
    initialised_ = true;
}

void MpController::buildParameter(const ControllerParameterFile::Parameter& entry, std::map<int32_t, int32_t>& nativeIds)
{
    std::unique_ptr<MpParameter> made;
    bool hidden = entry.isPrivate;
    // A parameter that cannot have a host id is still built, but as a private one, so the editor
    // and modules can reach it by handle. If two entries claim Index 7, the first in the file
    // keeps it and the second becomes private, with a report.
    if (!hidden) {
        std::string problem = nativeIdProblem(entry.index);
        if (problem.empty() && nativeIds.count(entry.index) != 0)
            problem = "is taken by the parameter of handle " + std::to_string(nativeIds[entry.index]);
        if (!problem.empty()) {
            loadLog_.report("Parameter \"" + entry.name + "\" (handle " + std::to_string(entry.handle) + "): Index " +
                            std::to_string(entry.index) + " " + problem + "; the host does not see it");
            hidden = true;
        }
    }
    if (hidden) {
        auto priv = std::make_unique<MpParameter_private>(*this);
        priv->setPolyphonic(entry.polyphonic);
        made = std::move(priv);
    } else {
        // The second argument is true for a range that runs backwards, for example from 10 down to
        // 0.
        made = makeNativeParameter(entry.index, entry.rangeMinimum > entry.rangeMaximum);
        if (made == nullptr)
            return;
        // Recorded after the null check, so an entry for which nothing was made does not block its
        // id for a later one.
        nativeIds.emplace(entry.index, entry.handle);
    }

    MpParameter& p = *made;
    p.setHostControl(entry.hostControl);
    p.setRange(entry.rangeMinimum, entry.rangeMaximum);
    p.setMidiLearnId(entry.midiLearnId);
    // The template is used just when a MIDI learn id is assigned; -1 stands for none.
    if (entry.midiLearnId != -1)
        p.setSysexTemplate(Utf8ToWstring(entry.sysexTemplate));
    for (const std::string& value : entry.values)
        p.appendValue(value);
    p.setHandle(entry.handle);
    p.setDatatype(entry.valueType);
    p.setModule(entry.moduleHandle, entry.moduleParameterId);
    // A preset that held the program or a command would select or run it while loading.
    p.setPersistent(entry.hostControl == HC_PROGRAM || entry.hostControl == HC_PATCH_COMMANDS ? 0 : entry.persistent);
    p.setName(Utf8ToWstring(entry.name));
    p.setMetadata(Utf8ToWstring(entry.metadata));
    p.setIgnoreProgramChange(entry.ignoreProgramChange);

    // Ownership moves into the store here and made is empty afterwards, so the handle is read from
    // the returned pointer.
    MpParameter* added = addParameter(std::move(made));
    // Without this entry getParameterHandle() could not find the parameter by its module and id.
    parameters_.addModuleIndex(entry.moduleHandle, entry.moduleParameterId, added->handle());
}

void MpController::buildChildController(const ControllerParameterFile::ChildController& entry)
{
    if (!entry.hasType)
        return;
    Module_Info* info = registry_.GetById(Utf8ToWstring(entry.type));
    if (info == nullptr) {
        loadLog_.report("ChildController \"" + entry.type + "\" is not a registered module");
        return;
    }
    // attach takes over the reference that Build() returns instead of adding one. Both smart
    // pointers let go at the end of this function, so the controller lives on through the
    // reference the manager holds.
    auto object = kxmp::MpPtr<kxmp::IMpUnknown>::attach(info->Build(kxmp::kSideController, true));
    auto controller = kxmp::MpPtr<kxmp::IMpController>::query(object, kxmp::MP_IID_CONTROLLER);
    if (!controller)
        return;
    controllerManager_.addController(entry.moduleHandle, controller.get());
    // The defaults from the file are set during building, before initKxmControllers() starts the
    // controllers.
    for (const auto& pin : entry.pins)
        controller->setPinDefault(pin.type, pin.index, pin.defaultValue.c_str());
}

void MpController::initKxmControllers()
{
    if (childControllersInitialised_)
        return;
    // Set before the call, so that a controller that leads back here while starting does not begin
    // a second round.
    childControllersInitialised_ = true;
    controllerManager_.initializeControllers();
}

// ---- host controls --------------------------------------------------------------------------

MpParameter* MpController::createHostParameter(int32_t hostControl)
{
    const std::optional<int32_t> handle = parameters_.unusedHandle();
    // Both conditions end in null, so callers must check the result even for a control that can be
    // made on demand.
    if (!isMadeOnDemand(hostControl) || !handle)
        return nullptr;

    auto made = std::make_unique<KxParameter_vst3_hostControl>(*this);
    KxParameter_vst3_hostControl& p = *made;
    p.setName(GetHostControlName(hostControl));
    p.setDatatype(GetHostControlDatatype(hostControl));
    // The parameter belongs to no module and gets no module index; it is found again by its host
    // control.
    p.setModule(-1, -1);
    p.setRange(0.0, 1.0);
    // The starting value is as many zero bytes as the datatype takes, for example four for a
    // 32-bit integer. A negative size is raised to 0 and gives an empty value; cast to size_t it
    // would ask for an enormous string.
    p.appendValue(std::string(static_cast<size_t>(std::max(MpParameter::fixedSize(p.datatype()), 0)), '\0'));
    // Keeps the control out of presets, and also keeps setParameterValue() from counting a change
    // to it as an edit.
    p.setPersistent(0);
    p.setHandle(*handle);
    p.setHostControl(hostControl);
    // p stays valid after the move, since the object itself does not change place. The values
    // below are therefore set on a parameter that is already in the store.
    addParameter(std::move(made));

    // Controls without a case here, such as the modified, undo and redo flags, keep the zero value
    // given above.
    switch (hostControl) {
    case HC_PATCH_COMMANDS:
        p.setMetadata(L"Load Preset=2,Save Preset,Import Bank,Export Bank");
        break;
    case HC_PROGRAM_NAMES_LIST: {
        const std::string list = wideBytes(presets_.namesList());
        p.setParameterRaw(FT_VALUE, static_cast<int32_t>(list.size()), list.data(), 0);
        break;
    }
    case HC_PROGRAM: {
        // The range covers the preset indexes: 128 presets give 0 to 127. With no presets it is 0
        // to 0, not 0 to -1.
        p.setRange(0.0, presets_.size() == 0 ? 0.0 : static_cast<double>(presets_.size() - 1));
        // -1 lies outside that range on purpose: it says that no preset has been chosen yet, which
        // 0 could not, being the first preset.
        const int32_t none = -1;
        p.setParameterRaw(FT_VALUE, sizeof none, &none, 0);
        break;
    }
    case HC_PROGRAM_NAME: {
        std::string name = wideBytes("Factory");
        name.append(4, '\0'); // one terminating unit, as the value has always been stored
        p.setParameterRaw(FT_VALUE, static_cast<int32_t>(name.size()), name.data(), 0);
        break;
    }
    case HC_PROGRAM_CATEGORIES_LIST: {
        const std::string list = wideBytes(presets_.categoriesList());
        p.setParameterRaw(FT_VALUE, static_cast<int32_t>(list.size()), list.data(), 0);
        break;
    }
    default:
        break;
    }
    return &p;
}

// Finds the control whichever module it belongs to and makes it if needed. The result can still be
// null, as onEditCounted() allows for.
MpParameter* MpController::getHostParameter(int32_t hostControl)
{
    MpParameter* p = parameters_.firstOf(hostControl);
    return p != nullptr ? p : createHostParameter(hostControl);
}

} // namespace kx::plugin
