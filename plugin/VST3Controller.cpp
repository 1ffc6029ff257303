/*
 * Joins the host's VST3 controller calls to the parameters and presets of MpController. The
 * constructor reads the plug-in's identity and scans the presets; initialize creates the MIDI
 * controller parameters and starts the run loop and the timer. The host may connect or deliver the
 * processor's state before initialize, so flags remember both until then. Calls that touch
 * parameters or lifecycle state hold the recursive entry mutex, which the run loops and the editor
 * share. Note expression answers come from a constant table and need no lock.
 */
#include "plugin/VST3Controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/CModuleFactory.h"
#include "foundation/BundleInfo.h"
#include "foundation/HostControls.h"
#include "foundation/PlugDataType.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "foundation/it_enum_list.h"
#include "os/ThreadRunLoop.h"
#include "plugin/HostRunLoop.h"
#include "gui/LayoutJson.h"
#include "plugin/KXVSTGUIEditor.h"
#include "plugin/KxLinkProtocol.h"
#include "pluginterfaces/base/ustring.h"

// Interface ids of the plug-in view and the Linux run loop: the SDK subset declares them but
// defines them nowhere, and the SDK's controller base refers to them. Defined here, beside
// the one user of that base, so static linking always finds them.
DEF_CLASS_IID(Steinberg::IPlugView)
DEF_CLASS_IID(Steinberg::IPlugFrame)
DEF_CLASS_IID(Steinberg::Linux::IEventHandler)
DEF_CLASS_IID(Steinberg::Linux::ITimerHandler)
DEF_CLASS_IID(Steinberg::Linux::IRunLoop)

namespace kx::plugin {
using namespace foundation;
using namespace engine;
using namespace Steinberg;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Copies wide text into a host string of 128 units: at most 127, never half a surrogate pair.
void copyToString128(const std::wstring& text, Vst::String128 out)
{
    const std::u16string utf16 = QdUnicodeConversions::ToUtf16(text);
    // The 128th unit is kept for the terminating zero. If the text is cut right after a high
    // surrogate, that unit goes too and 126 remain; a text that fits is copied whole.
    size_t n = std::min<size_t>(utf16.size(), 127);
    if (n > 0 && n < utf16.size() && utf16[n - 1] >= 0xD800 && utf16[n - 1] <= 0xDBFF)
        --n;
    std::copy(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
}

std::wstring fromHostText(const Vst::TChar* text)
{
    return text != nullptr ? ToWstring(reinterpret_cast<const char16_t*>(text)) : std::wstring();
}

// A number from host text, in the "C" locale; false when the text holds none.
bool parseNumber(const std::wstring& text, double& value)
{
    // from_chars ignores the locale but accepts neither leading blanks nor a plus sign, so both
    // are skipped by hand. Text after the number is ignored: " +12.5 st" gives 12.5.
    const std::string utf8 = WStringToUtf8(text);
    const char* first = utf8.c_str();
    const char* last = first + utf8.size();
    while (first < last && (*first == ' ' || *first == '\t'))
        ++first;
    if (first < last && *first == '+')
        ++first;
    return std::from_chars(first, last, value).ec == std::errc();
}

// Steps between the lowest and highest integer value of a range, saturating.
int32 integerSteps(double minimum, double maximum)
{
    // Both ends are rounded to the nearest integer first: 0.4 to 3.6 becomes 0 to 4, four steps.
    // fabs lets the ends come in either order. NaN and values too large for int32 are caught
    // below, since casting them would be undefined.
    const double steps = std::fabs(std::floor(maximum + 0.5) - std::floor(minimum + 0.5));
    if (std::isnan(steps))
        return 0;
    return steps >= 2147483647.0 ? 2147483647 : static_cast<int32>(steps);
}

bool isIntegerType(int32_t datatype) { return datatype == DT_INT || datatype == DT_INT64; }

// One note expression as the host is told of it. The values are normalized: Tuning's 0.4 to 0.6 is
// -24 to +24 half tones by the formula 240 * value - 120.
struct NoteExpressionRow {
    Vst::NoteExpressionTypeID type;
    const wchar_t* title;
    const wchar_t* shortTitle;
    const wchar_t* units;
    double defaultValue;
    double minimum;
    double maximum;
    int32 flags;
};
constexpr Vst::NoteExpressionTypeInfo::NoteExpressionTypeFlags kBipolar = Vst::NoteExpressionTypeInfo::kIsBipolar;
constexpr Vst::NoteExpressionTypeInfo::NoteExpressionTypeFlags kAbsolute = Vst::NoteExpressionTypeInfo::kIsAbsolute;
const NoteExpressionRow kNoteExpressions[] = {
    {Vst::kVolumeTypeID, L"Volume", L"Vol", L"", 1.0, 0.0, 1.0, 0},
    {Vst::kPanTypeID, L"Pan", L"Pan", L"", 0.5, 0.0, 1.0, kBipolar | kAbsolute},
    {Vst::kTuningTypeID, L"Tuning", L"Tun", L"Half Tone", 0.5, 0.4, 0.6, kBipolar},
    {Vst::kBrightnessTypeID, L"Brightness", L"Brt", L"", 0.5, 0.0, 1.0, kAbsolute},
};

} // namespace

VST3Controller::VST3Controller() : VST3Controller(*BundleInfo::instance(), CModuleFactory::Instance()) {}

VST3Controller::VST3Controller(const BundleInfo& bundle, CModuleFactory& registry)
    : MpController(bundle, registry), identity_(FactoryIdentity::parse(bundle.getResource("factory.kx.xml")))
{
    PresetFileIdentity preset;
    preset.vendor = identity_.vendorName;
    preset.pluginName = identity_.pluginName;
    std::copy(std::begin(identity_.processorId), std::end(identity_.processorId), preset.classId.begin());
    preset.programId = vst2Id64();
    preset.otherProgramId = vst2Id();
    setPresetFileIdentity(std::move(preset));
    ScanPresets();
}

VST3Controller::~VST3Controller()
{
    // Declared outside the guarded block so that the loop is destroyed after the lock is released.
    // A timer thread waiting for the lock could not be joined while this thread holds it. After a
    // terminate there is no loop left and this does nothing.
    std::unique_ptr<os::RunLoop> loop;
    {
        const Guard guard(entryMutex());
        loop = stopRunLoop();
    }
}

// ---- lifecycle and link ---------------------------------------------------------------------

tresult PLUGIN_API VST3Controller::initialize(FUnknown* context)
{
    const Guard guard(entryMutex());
    // The base class goes first; if it refuses, nothing of ours has been set up.
    const tresult result = EditController::initialize(context);
    if (result != kResultOk)
        return result;
    MpController::Initialize();
    refreshPresetLists();
    // terminate keeps these parameters, so a second initialize must not make them again.
    if (!midiControllersMade_) {
        makeMidiControllerParameters();
        // Each parameter's own initial value is what the host is told as its default.
        for (MpParameterVst3* p : parametersByIndex_)
            p->setDefaultNormalized(p->toHost(static_cast<double>(p->getNormalized())));
    }
    initialised_ = true;
    // Whichever of initialize and connect comes second makes this call, as it needs both to have
    // happened.
    if (connected_)
        initKxmControllers();
    // The timer manager gets its run loop before the timer is started on it.
    startRunLoop(context);
    StartTimer(kTimerPeriodMs);
    // A state that came before initialize is applied only now, when the parameters exist. The flag
    // is cleared first, so it is applied once.
    if (componentPresetPending_) {
        componentPresetPending_ = false;
        setPresetFromDaw(componentPreset_, false);
    }
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::terminate()
{
    std::unique_ptr<os::RunLoop> loop;
    tresult result = kResultOk;
    {
        const Guard guard(entryMutex());
        // Every bracket the host saw open is closed while the host's handler is still set.
        for (MpParameterVst3* p : parametersByIndex_)
            p->closeEdit();
        loop = stopRunLoop();
        // From here a new component state waits for the next initialize, and useEditorRunLoop does
        // nothing.
        initialised_ = false;
        result = EditController::terminate();
    }
    // Our own timer thread is joined outside the lock.
    loop.reset();
    return result;
}

tresult PLUGIN_API VST3Controller::connect(Vst::IConnectionPoint* other)
{
    const Guard guard(entryMutex());
    const tresult result = EditController::connect(other);
    if (result == kResultOk) {
        // Remembered even before initialize, which then starts the controllers itself.
        connected_ = true;
        if (initialised_)
            initKxmControllers();
    }
    return result;
}

tresult PLUGIN_API VST3Controller::disconnect(Vst::IConnectionPoint* other)
{
    const Guard guard(entryMutex());
    const tresult result = EditController::disconnect(other);
    if (result == kResultOk)
        connected_ = false;
    return result;
}

tresult PLUGIN_API VST3Controller::notify(Vst::IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    tresult result = kResultFalse;
    // The link sees each message first, before the entry lock is taken. When it claims one, it
    // also supplies the result; the rest go to the base class under the lock, provided they have
    // attributes.
    if (link_.onMessage(message, result))
        return result;
    if (!message->getAttributes())
        return kResultFalse;
    const Guard guard(entryMutex());
    return EditController::notify(message);
}

tresult PLUGIN_API VST3Controller::setComponentState(IBStream* stream)
{
    // Read in full before the lock is taken and before any member changes, so a stream that cannot
    // be read leaves the controller as it was.
    std::string text;
    if (link::readStateBlob(stream, text) != link::StateReadResult::ok)
        return kResultFalse;
    const Guard guard(entryMutex());
    componentPreset_ = std::move(text);
    // The processor has the state already: the controller follows without sending it back.
    if (initialised_)
        setPresetFromDaw(componentPreset_, false);
    else
        componentPresetPending_ = true;
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::setComponentHandler(Vst::IComponentHandler* handler)
{
    const Guard guard(entryMutex());
    return EditController::setComponentHandler(handler);
}

IPlugView* PLUGIN_API VST3Controller::createView(FIDString name)
{
    // Only the editor view exists; a null name or another view type gets none.
    if (name == nullptr || std::strcmp(name, Vst::ViewType::kEditor) != 0)
        return nullptr;
    const Guard guard(entryMutex());
    KXVSTGUIEditor::Setup setup;
    setup.host = this;
    setup.lock = &entryMutex();
    setup.timers = &timerManager();
    setup.registry = &registry_;
    // The layout callback holds the bundle's address and not a copy, so the bundle must outlive
    // any use the editor makes of it.
    const BundleInfo* bundle = &bundle_;
    setup.layout = [bundle] { return bundle->getResource(gui::layout::kFileName); };
    return new KXVSTGUIEditor(this, std::move(setup));
}

bool VST3Controller::OnTimer()
{
    flushLink();
    return MpController::OnTimer();
}

void VST3Controller::OnLatencyChanged()
{
    // The handler is null until the host sets one.
    if (componentHandler != nullptr)
        componentHandler->restartComponent(Vst::kLatencyChanged);
}

// ---- run loops ------------------------------------------------------------------------------

void VST3Controller::startRunLoop(FUnknown* context)
{
    if (runLoop_)
        return;
    // A host context that offers the Linux run loop interface drives the timers itself. Otherwise
    // a thread of our own does, under the same entry lock.
    FUnknownPtr<Linux::IRunLoop> hostLoop(context);
    if (hostLoop)
        switchRunLoop(std::make_unique<HostRunLoop>(hostLoop, entryMutex()), RunLoopKind::hostContext);
    else
        switchRunLoop(std::make_unique<os::ThreadRunLoop>(entryMutex()), RunLoopKind::ownThread);
}

std::unique_ptr<os::RunLoop> VST3Controller::stopRunLoop()
{
    // The timer stops and the manager lets go of the loop before the loop is handed out. The
    // caller destroys it, after releasing the entry lock. The member is left null, so a later
    // startRunLoop can begin again.
    StopTimer();
    timerManager().setRunLoop(nullptr);
    runLoopKind_ = RunLoopKind::none;
    return std::move(runLoop_);
}

void VST3Controller::switchRunLoop(std::unique_ptr<os::RunLoop> loop, RunLoopKind kind)
{
    // The manager moves every timer onto the new loop before the old one goes.
    timerManager().setRunLoop(loop.get());
    // The old loop is kept alive until the members describe the new one, and is destroyed last.
    std::unique_ptr<os::RunLoop> old = std::move(runLoop_);
    runLoop_ = std::move(loop);
    runLoopKind_ = kind;
    old.reset();
}

Linux::IRunLoop* VST3Controller::hostRunLoop() const
{
    // Only these two kinds wrap a loop that belongs to the host; our own thread has none to give.
    if (runLoopKind_ != RunLoopKind::hostContext && runLoopKind_ != RunLoopKind::editorFrame)
        return nullptr;
    const auto* loop = dynamic_cast<const HostRunLoop*>(runLoop_.get());
    return loop != nullptr ? loop->hostLoop() : nullptr;
}

void VST3Controller::useEditorRunLoop(Linux::IRunLoop* loop)
{
    const Guard guard(entryMutex());
    // A loop from the host's context takes precedence over the editor's, so an editor opening or
    // closing changes nothing then.
    if (!initialised_ || runLoopKind_ == RunLoopKind::hostContext)
        return;
    // An editor that opens brings its frame's loop. Null takes that loop away again, and the
    // timers move to a thread of our own, but only if the editor's loop was the one in use.
    if (loop != nullptr)
        switchRunLoop(std::make_unique<HostRunLoop>(loop, entryMutex()), RunLoopKind::editorFrame);
    else if (runLoopKind_ == RunLoopKind::editorFrame)
        switchRunLoop(std::make_unique<os::ThreadRunLoop>(entryMutex()), RunLoopKind::ownThread);
}

// ---- parameters -----------------------------------------------------------------------------

std::unique_ptr<MpParameter_native> VST3Controller::makeNativeParameter(int32_t id, bool inverted)
{
    // The index passed here is the position the parameter takes in parametersByIndex_ two lines
    // below, so the two must stay together. Both lookups hold plain pointers while the caller gets
    // the ownership, so it must keep the parameter alive as long as this controller uses them. If
    // an id is used twice, the id lookup keeps the first.
    auto parameter = std::make_unique<MpParameterVst3>(*this, *this, static_cast<int32_t>(parametersByIndex_.size()), id, inverted);
    parametersById_.emplace(id, parameter.get());
    parametersByIndex_.push_back(parameter.get());
    return parameter;
}

std::string VST3Controller::nativeIdProblem(int32_t id)
{
    // Keeps the ids from kMidiControllerBase upwards free for makeMidiControllerParameters, whose
    // ids would otherwise clash with declared ones.
    if (id >= static_cast<int32_t>(link::kMidiControllerBase))
        return "is not below " + std::to_string(link::kMidiControllerBase) + ", where the MIDI controller ids begin";
    return MpController::nativeIdProblem(id);
}

void VST3Controller::makeMidiControllerParameters()
{
    midiControllersMade_ = true;
    const BundleInfo::pluginInformation& info = bundle_.getPluginInfo();
    // A plug-in without MIDI input gets no such parameters, so getMidiControllerAssignment finds
    // none to offer.
    if (info.numMidiIn == 0)
        return;
    for (int channel = 0; channel < 16; ++channel) {
        for (int c = 0; c < link::kControllersPerChannel; ++c) {
            // Channel 0 gets every controller. Unless vst316ChanCc is set, the other fifteen get
            // only controller 74, channel pressure and pitch bend.
            if (channel != 0 && !info.vst316ChanCc && c != 74 && c != link::kChannelPressureController &&
                c != link::kPitchBendController)
                continue;
            auto made = makeNativeParameter(static_cast<int32_t>(link::midiControllerId(channel, c)), false);
            char name[16];
            std::snprintf(name, sizeof name, "MIDI CC  %3d", c);
            made->setName(Utf8ToWstring(name));
            made->setDatatype(DT_FLOAT);
            made->setRange(0.0, 1.0);
            // These parameters stand for no host control, handle or module parameter; the host
            // reaches them by their native id.
            made->setHostControl(-1);
            made->setHandle(-1);
            made->setModule(-1, -1);
            made->setPersistent(0);
            // Pitch bend rests at its centre.
            const float initial = c == link::kPitchBendController ? 0.5f : 0.0f;
            // The value is stored as the raw bytes of a float, matching the datatype set above.
            made->appendValue(std::string(reinterpret_cast<const char*>(&initial), sizeof initial));
            addParameter(std::move(made));
        }
    }
}

MpParameterVst3* VST3Controller::parameterById(Vst::ParamID id) const
{
    // The host's ids are unsigned and the map's keys signed. getParameterInfo casts the other way,
    // so an id makes the round trip unchanged.
    const auto it = parametersById_.find(static_cast<int32_t>(id));
    return it != parametersById_.end() ? it->second : nullptr;
}

int32 PLUGIN_API VST3Controller::getParameterCount()
{
    const Guard guard(entryMutex());
    return static_cast<int32>(parametersByIndex_.size());
}

tresult PLUGIN_API VST3Controller::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info)
{
    const Guard guard(entryMutex());
    if (paramIndex < 0 || static_cast<size_t>(paramIndex) >= parametersByIndex_.size())
        return kInvalidArgument;
    MpParameterVst3& p = *parametersByIndex_[static_cast<size_t>(paramIndex)];
    info = {};
    info.id = static_cast<Vst::ParamID>(p.getNativeTag());
    copyToString128(p.name(), info.title);
    copyToString128(p.name(), info.shortTitle);
    info.units[0] = 0;
    info.defaultNormalizedValue = p.defaultNormalized();
    info.unitId = Vst::kRootUnitId;
    info.flags = Vst::ParameterInfo::kCanAutomate;
    const int32_t datatype = p.datatype();
    // The host may offer the preset list as programs through a "Program" parameter.
    if (p.getHostControl() == HC_PROGRAM)
        info.flags |= Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsList;
    if (datatype == DT_BOOL) {
        // Two states are one step. A switch named exactly "BYPASS" is also offered to the host as
        // its bypass control.
        info.stepCount = 1;
        if (p.name() == L"BYPASS")
            info.flags |= Vst::ParameterInfo::kIsBypass;
    } else if (isIntegerType(datatype) && !p.metadata().empty()) {
        // The step count is one less than the number of entries: three names give 2. An empty list
        // gives 0 and not -1.
        info.stepCount = std::max(it_enum_list(p.metadata()).size() - 1, 0);
        info.flags |= Vst::ParameterInfo::kIsList;
    } else if (isIntegerType(datatype)) {
        // A range of -12 to 12 gives 24 steps. The remaining types keep the count of 0, which
        // means continuous in VST3.
        info.stepCount = integerSteps(p.rangeMinimum(), p.rangeMaximum());
    }
    return kResultOk;
}

Vst::ParamValue PLUGIN_API VST3Controller::getParamNormalized(Vst::ParamID id)
{
    const Guard guard(entryMutex());
    MpParameterVst3* p = parameterById(id);
    // toHost converts in both directions in this class, here towards the host and in
    // setParamNormalized from it, so it must be its own inverse.
    return p != nullptr ? p->toHost(static_cast<double>(p->getNormalized())) : 0.0;
}

tresult PLUGIN_API VST3Controller::setParamNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    const Guard guard(entryMutex());
    MpParameterVst3* p = parameterById(id);
    // An unknown id or NaN is accepted and changes nothing. NaN needs its own test because clamp
    // would let it through.
    if (p == nullptr || std::isnan(value))
        return kResultOk;
    // Clamped before the conversion, then narrowed to float, because the normalized field is set
    // from the four raw bytes of one.
    const auto x = static_cast<float>(p->toHost(std::clamp(value, 0.0, 1.0)));
    p->setParameterRaw(FT_NORMALIZED, sizeof x, &x, 0);
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::getParamStringByValue(Vst::ParamID id, Vst::ParamValue value, Vst::String128 text)
{
    const Guard guard(entryMutex());
    MpParameterVst3* p = parameterById(id);
    if (p == nullptr || text == nullptr)
        return kInvalidArgument;
    copyToString128(p->normalisedToString(p->toHost(value)), text);
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::getParamValueByString(Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value)
{
    const Guard guard(entryMutex());
    MpParameterVst3* p = parameterById(id);
    if (p == nullptr)
        return kInvalidArgument;
    // A null text reads as empty. The result is turned to the host's direction last, the reverse
    // of getParamStringByValue.
    value = p->toHost(p->stringToNormalised(fromHostText(text)));
    return kResultOk;
}

Vst::ParamValue PLUGIN_API VST3Controller::normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue value)
{
    const Guard guard(entryMutex());
    MpParameterVst3* p = parameterById(id);
    // The host's value is converted to the parameter's own direction first and scaled to its range
    // second. plainParamToNormalized does the same two steps in the opposite order.
    return p != nullptr ? p->normalisedToReal(p->toHost(value)) : 0.0;
}

Vst::ParamValue PLUGIN_API VST3Controller::plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plain)
{
    const Guard guard(entryMutex());
    MpParameterVst3* p = parameterById(id);
    return p != nullptr ? p->toHost(p->RealToNormalized(plain)) : 0.0;
}

tresult PLUGIN_API VST3Controller::getMidiControllerAssignment(int32 busIndex, int16 channel, Vst::CtrlNumber controller,
                                                               Vst::ParamID& id)
{
    const Guard guard(entryMutex());
    if (busIndex != 0 || channel < 0 || channel > 15 || controller < 0 || controller >= link::kControllersPerChannel)
        return kResultFalse;
    // The id is computed for any valid pair but given out only if that parameter was made.
    // Controller 7 on channel 3, for example, is refused unless vst316ChanCc is set.
    const Vst::ParamID candidate = link::midiControllerId(channel, controller);
    if (parameterById(candidate) == nullptr)
        return kResultFalse;
    id = candidate;
    return kResultTrue;
}

// ---- note expression ------------------------------------------------------------------------

int32 PLUGIN_API VST3Controller::getNoteExpressionCount(int32 busIndex, int16 channel)
{
    // Note expression is offered on the first bus and channel only, and the other note expression
    // methods make the same test.
    return busIndex == 0 && channel == 0 ? static_cast<int32>(std::size(kNoteExpressions)) : 0;
}

tresult PLUGIN_API VST3Controller::getNoteExpressionInfo(int32 busIndex, int16 channel, int32 index,
                                                         Vst::NoteExpressionTypeInfo& info)
{
    if (busIndex != 0 || channel != 0 || index < 0 || index >= static_cast<int32>(std::size(kNoteExpressions)))
        return kResultFalse;
    const NoteExpressionRow& row = kNoteExpressions[index];
    info = {};
    info.typeId = row.type;
    copyToString128(row.title, info.title);
    copyToString128(row.shortTitle, info.shortTitle);
    copyToString128(row.units, info.units);
    info.unitId = -1;
    info.valueDesc.defaultValue = row.defaultValue;
    info.valueDesc.minimum = row.minimum;
    info.valueDesc.maximum = row.maximum;
    // Zero steps makes the value continuous.
    info.valueDesc.stepCount = 0;
    info.associatedParameterId = Vst::kNoParamId;
    info.flags = row.flags;
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::getNoteExpressionStringByValue(int32 busIndex, int16 channel, Vst::NoteExpressionTypeID id,
                                                                  Vst::NoteExpressionValue value, Vst::String128 text)
{
    if (busIndex != 0 || channel != 0 || text == nullptr)
        return kResultFalse;
    // Pan is shown as -1 to 1, so 0.25 reads -0.5. Tuning is shown in half tones, so 0.55 reads
    // 12. Other types show the normalized value, all with two decimals.
    double shown = value;
    if (id == Vst::kPanTypeID)
        shown = 2.0 * value - 1.0;
    else if (id == Vst::kTuningTypeID)
        shown = 240.0 * value - 120.0;
    copyToString128(Utf8ToWstring(FloatToString(static_cast<float>(shown), 2)), text);
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::getNoteExpressionValueByString(int32 busIndex, int16 channel, Vst::NoteExpressionTypeID id,
                                                                  const Vst::TChar* text, Vst::NoteExpressionValue& value)
{
    if (busIndex != 0 || channel != 0)
        return kResultFalse;
    double v = 0.0;
    if (!parseNumber(fromHostText(text), v))
        return kResultOk;
    // The inverse of the display formulas: a pan of -0.5 gives 0.25 and a tuning of 12 gives 132 /
    // 240 = 0.55.
    if (id == Vst::kPanTypeID)
        value = (v + 1.0) * 0.5;
    else if (id == Vst::kTuningTypeID)
        value = (v + 120.0) / 240.0;
    else
        value = v;
    return kResultOk;
}

tresult PLUGIN_API VST3Controller::getPhysicalUIMapping(int32 busIndex, int16 channel, Vst::PhysicalUIMapList& list)
{
    if (busIndex != 0 || channel != 0)
        return kResultFalse;
    // The host supplies the list with the physical types filled in, and each entry is answered in
    // place. Sideways movement plays Tuning and forward movement Brightness; the others are marked
    // invalid so that the host sees they have no mapping. A null map is skipped.
    for (uint32 i = 0; list.map != nullptr && i < list.count; ++i) {
        Vst::PhysicalUIMap& entry = list.map[i];
        if (entry.physicalUITypeID == Vst::kPUIXMovement)
            entry.noteExpressionTypeID = Vst::kTuningTypeID;
        else if (entry.physicalUITypeID == Vst::kPUIYMovement)
            entry.noteExpressionTypeID = Vst::kBrightnessTypeID;
        else
            entry.noteExpressionTypeID = Vst::kInvalidTypeID;
    }
    return kResultOk;
}

} // namespace kx::plugin
