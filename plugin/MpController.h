#pragma once
// The controller-side patch manager: the half of the edit controller that knows no host
// format. The VST3 controller derives from it and supplies the native parameters, the
// queues to and from the processor, the host's edit protocol and what preset files carry
// of the plug-in (setPresetFileIdentity).
//
//   Initialize ── "parameters.kx.xml" ──> parameters (private ones here, host-visible ones
//                                         through makeNativeParameter), child controllers
//   editor / child controller ──IGuiHost2::setParameterValue──> parameter ──updateProcessor──>
//       host edit (native) | "ppc" to the DSP (private) | controller command (host control)
//   every change ──notifyObservers──> ControllerManager (first), GUI automators, ...
//   timer (35 ms) ──OnTimer──> messages from the processor ──onQueMessageReady──>
//       parameter.updateFromDsp ("ppc", "lern") | OnLatencyChanged ("ltnc") | presenter ("sdk")
//
// Threads: everything runs on the host's UI thread, or, where the host gives no run loop,
// under entryMutex(), which the run loop's timer thread holds while it ticks and which
// every host entry point of the derived controller takes. The queue from the processor has
// one writer (the thread delivering the processor's messages) and one reader (OnTimer).
//
// Presets:
//
//   user folder ($HOME/.vst3/presets/<vendor>/<plug-in>/) ┐
//   bundle Resources/vst2FactoryPresets/ (preset XML)     ┴─ScanPresets──> the list (sorted)
//       ──refreshPresetLists──> "ProgramNamesList" (2), "ProgramCategoriesList" (52)
//   "Program" (3) chosen ──OnSetHostControl──> the entry's file ──setPreset──> parameters
//       ──updateProcessor──> host edits / "ppc", and "CCID"/"CCSX" for MIDI learn
//   "PatchCommands" (0) ──PresetCommands──> file dialogs of the editor's graphics host
//       (load, save, banks), A/B switches, undo and redo (UndoManager)
//   host's restored state ──setPresetFromDaw──> found in the list by hash or name
//   every preset file ──the preset table (presets/PresetFormats.h)──> its format's reader
//       or writer, chosen by the file's extension
//
// Names from outside (banks, Save As) are checked before they become file names, and every
// preset or bank is written to a temporary file in the same folder and renamed into place.
//
// Files: MpController.cpp builds the parameters and child controllers and answers the
// editor (IGuiHost2, host controls); MpControllerLink.cpp holds the messages to and from the
// processor and the timer; MpControllerPresets.cpp applies, writes and lists presets, banks
// and restored states. Pieces of their own: the parameters (ParameterTable.h), their
// observers (ObserverList.h), the preset commands and their dialogs (PresetCommands.h), undo
// and A/B (UndoManager.h), the preset list and file formats (presets/).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FileWatcher.h"
#include "foundation/interThreadQue.h"
#include "foundation/lock_free_fifo.h"
#include "gui/IGuiHost2.h"
#include "plugin/ControllerManager.h"
#include "plugin/ControllerParameterFile.h"
#include "plugin/MessageLog.h"
#include "plugin/MpParameter.h"
#include "plugin/ObserverList.h"
#include "plugin/ParameterTable.h"
#include "plugin/PresetCommands.h"
#include "plugin/UndoManager.h"
#include "plugin/presets/PresetFormats.h"
#include "plugin/presets/PresetList.h"
#include "sdk/gui/TimerManager.h"

namespace kx::foundation {
class BundleInfo;
}

namespace kx::engine {

class CModuleFactory;
}
namespace tinyxml2 {
class XMLElement;
}
namespace kxmp_gui {
class IMpGraphicsHost;
}

namespace kx::plugin {

namespace detail {
// The timer manager of one controller. A base of MpController placed before TimerClient,
// so it is built before and destroyed after every timer client of the controller.
struct ControllerTimers {
    kx_sdk_timers::TimerManager timers_;
};
} // namespace detail

class MpController : private detail::ControllerTimers,
                     public gui::IGuiHost2,
                     public foundation::interThreadQueUser,
                     public kx_sdk_timers::TimerClient {
public:
    static constexpr int32_t kTimerPeriodMs = 35;
    // Timer ticks before the start-up counter expires (on the 58th tick).
    static constexpr int32_t kStartupTicks = 57;
    static constexpr int32_t kMaxValuesPerParameter = ControllerParameterFile::kMaxValuesPerParameter;
    static constexpr const char* kParameterFileName = "parameters.kx.xml";
    // Changes made from inside an observer's callback nest; deeper ones reach no observer.
    static constexpr int kMaxNotifyNesting = ObserverList::kMaxNesting;

    using presetInfo = PresetInfo;

    // The bundle gives "parameters.kx.xml" and the plug-in options; the registry builds
    // child controllers. Both must outlive the controller.
    MpController(const kx::foundation::BundleInfo& bundle, kx::engine::CModuleFactory& registry);
    ~MpController() override;
    MpController(const MpController&) = delete;
    MpController& operator=(const MpController&) = delete;

    // ---- IGuiHost2 ------------------------------------------------------------------------
    int32_t RegisterGui2(kxmp::IMpParameterObserver* observer) override;
    int32_t UnRegisterGui2(kxmp::IMpParameterObserver* observer) override;
    foundation::RawView getParameterValue(int32_t handle, int32_t field, int32_t voice = 0) override;
    void setParameterValue(foundation::RawView value, int32_t handle, int32_t field = 0, int32_t voice = 0) override;
    void initializeGui(kxmp::IMpParameterObserver* observer, int32_t handle, int32_t field) override;
    int32_t sendSdkMessageToAudio(int32_t moduleHandle, int32_t id, int32_t size, const void* data) override;
    int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) override;
    int32_t getParameterModuleAndParamId(int32_t handle, int32_t* moduleHandle, int32_t* moduleParameterId) override;
    int32_t resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out) override;
    int32_t getController(int32_t moduleHandle, kxmp::IMpController** out) override;
    void serviceGuiQueue() override;
    void LoadNativePresetFile(const char*) override {}
    void setMainPresenter(gui::IPresenter* presenter) override { mainPresenter_ = presenter; }

    // ---- what the host-format controller supplies (MpControllerLink.cpp) -------------------
    virtual void OnStartupTimerExpired();
    // Reads the messages from the processor, then counts the start-up ticks down.
    bool OnTimer() override;
    bool onQueMessageReady(int32_t handle, int32_t id, foundation::my_input_stream& stream) override;
    // The queues to and from the processor; null while there are none.
    virtual foundation::IWriteableQue* getQueueToDsp() = 0;
    virtual foundation::interThreadQue* getQueueFromDsp() = 0;
    virtual void ResetProcessor() {}
    virtual void OnStartPresetChange() {}
    // Restarts a running start-up countdown.
    virtual void OnEndPresetChange();
    virtual void OnLatencyChanged() {}
    // A new host-visible parameter (the controller takes ownership).
    virtual std::unique_ptr<MpParameter_native> makeNativeParameter(int32_t id, bool inverted) = 0;
    // Why a host id cannot be given to a parameter of the file (empty when it can); such a
    // parameter is kept, hidden from the host. Negative ids are always refused.
    virtual std::string nativeIdProblem(int32_t id);

    // ---- preset files (MpControllerPresets.cpp) --------------------------------------------
    // The formats this controller reads and writes; a test may add one.
    PresetFormatTable& presetFormats() { return presetFormats_; }
    // The preset XML of a file, read by the format of its extension; empty when it holds
    // none or no format has that extension.
    std::string loadNativePreset(const std::wstring& path);
    // Writes a preset file in the format of its extension (a file of no known type in the
    // native format); false when nothing was written, with the reason in presetMessages().
    bool saveNativePreset(const std::string& path, const std::string& name, const std::string& xml);
    // The presets in the bundle's "vst2FactoryPresets" folder.
    std::vector<presetInfo> scanFactoryPresets();
    // Loads entry `index` of the list by its file (a user preset that bears a factory
    // preset's name is flagged factory, and may be of any format).
    void loadFactoryPreset(int32_t index, bool fromDaw);

    // ---- presets and banks (MpControllerPresets.cpp) ----------------------------------------
    // Rebuilds the list: the user's presets (the listed formats), then the factory's (a
    // user preset of the same name stands in for a factory one), sorted by category
    // (uncategorised last), then index, then name.
    void ScanPresets();
    std::vector<presetInfo> scanNativePresets();

    // Applies a preset document: its "Preset" (or "Parameters"), the preset at
    // `presetIndex` of a bank, or the legacy "Controller" form. With updateProcessor the
    // values also go to the processor (host edits, "ppc", MIDI learn as "CCID"/"CCSX").
    // False, and nothing applied, for a text that is no preset document: then
    // presetMessages() says why, naming `source` (the file) when given.
    bool setPreset(const std::string& xml, bool updateProcessor, int32_t presetIndex, const std::string& source = {});
    void ImportPresetXml(const std::wstring& path, int32_t presetIndex);
    // Applies a state restored by the host (or a native file loaded by the user) and finds
    // its entry in the list: by its XML, else by its name (then marked modified), else as
    // the one "restored" entry at the end. A text that is no preset changes nothing (and
    // says why, as setPreset does).
    void setPresetFromDaw(const std::string& xml, bool updateProcessor, const std::string& source = {});

    // The preset XML of the current values; a non-empty name replaces "ProgramName", a
    // non-empty category "ProgramCategory".
    std::string getPresetXml(const std::string& name = {}, const std::string& category = {});
    // Writers: false when nothing was written (the reason in presetMessages()).
    bool ExportPresetXml(const std::wstring& path, const std::string& name = {});
    // The user folder's native files as a bank (presets/XmlBank.h).
    bool ExportBankXml(const std::wstring& path);
    // Each preset of the bank becomes a native file in the user folder; an existing one is
    // replaced only when the user says so (the editor's OK/Cancel dialog; without an
    // editor it is kept). Unsafe names are refused.
    void ImportBankXml(const std::wstring& path);
    void SavePreset(int32_t index);
    void SavePresetAs(const std::string& name);
    // Deletes a user preset's file; factory presets are kept.
    void DeletePreset(int32_t index);
    presetInfo getPresetInfo(int32_t index) const { return presets_.at(index); }
    // Sets the preset-list parameters (host controls 2 and 52) from the list, the range of
    // "Program" to the list, and tells every observer.
    void refreshPresetLists();

    // ---- preset commands ------------------------------------------------------------------
    // A host-control parameter's value changed: "Program" selects a preset, "PatchCommands"
    // runs a command (PresetCommands.h).
    virtual void OnSetHostControl(int32_t hostControl, int32_t field, int32_t size, const void* data, int32_t voice);
    // An edit that counts for the undo history.
    virtual void undoSnapshot(const std::string& description) { undoManager_.snapshot(*this, description); }
    bool isPresetModified() const { return undoManager_.canUndo(); }
    UndoManager& undoManager() { return undoManager_; }
    // The editor's graphics host: the first observer that answers for one.
    kxmp::MpPtr<kxmp_gui::IMpGraphicsHost> findGraphicsHost();
    // What went wrong with preset files: refused names, failed writes, unreadable files.
    const std::vector<std::string>& presetMessages() const { return presetLog_.messages(); }
    void setPrintPresetMessages(bool print) { presetLog_.setPrint(print); }
    void reportPresetProblem(std::string text) { presetLog_.report(std::move(text)); }

    // ---- operations of the other parts ----------------------------------------------------
    // Once: parameters and child controllers from "parameters.kx.xml".
    void Initialize();
    // The same from the file's text (tools and tests).
    void Initialize(std::string_view parameterFileText);
    // Once: initialises every child controller.
    void initKxmControllers();
    // Sends a private parameter's value of the voice to the DSP as "ppc".
    void ParamToDsp(MpParameter* parameter, int32_t voice);
    // A new parameter for a host control this controller makes on demand, else null.
    MpParameter* createHostParameter(int32_t hostControl);
    // The first parameter of the host control, made when missing (null when it cannot be).
    MpParameter* getHostParameter(int32_t hostControl);
    // Hands every observer a copy of the value (ObserverList.h). Nested deeper than
    // kMaxNotifyNesting, a change is stored but told to nobody.
    void notifyObservers(int32_t handle, int32_t field, int32_t voice, foundation::RawView value)
    {
        observers_.notify(handle, field, voice, value);
    }
    // Appends a parameter made by the host-format controller (the MIDI controller ones).
    MpParameter* addParameter(std::unique_ptr<MpParameter> parameter) { return parameters_.add(std::move(parameter)); }

    MpParameter* findParameter(int32_t handle) const { return parameters_.find(handle); }
    const std::vector<std::unique_ptr<MpParameter>>& parameters() const { return parameters_.all(); }
    const ParameterTable& parameterTable() const { return parameters_; }
    const std::vector<kxmp::IMpParameterObserver*>& observers() const { return observers_.all(); }
    const std::vector<presetInfo>& presets() const { return presets_.entries(); }
    const PresetList& presetList() const { return presets_; }
    // Problems found while reading "parameters.kx.xml" (also printed on standard error
    // unless switched off).
    const std::vector<std::string>& loadMessages() const { return loadLog_.messages(); }
    void setPrintLoadMessages(bool print) { loadLog_.setPrint(print); }
    bool isInitialised() const { return initialised_; }
    bool isIgnoreProgramChangeMode() const { return ignoreProgramChangeMode_; }
    int32_t startupCounter() const { return startupCounter_; }
    ControllerManager& controllerManager() { return controllerManager_; }
    const foundation::BundleInfo& bundle() const { return bundle_; }

    // Timers of this controller (its own and those of its parameters) run on the run loop
    // that the host-format controller gives this manager.
    kx_sdk_timers::TimerManager& timerManager() { return timers_; }
    // Serialises every entry into the controller where the host gives no run loop.
    std::recursive_mutex& entryMutex() { return entryMutex_; }

protected:
    // What preset files carry of the plug-in (vendor and plug-in names, ids).
    void setPresetFileIdentity(PresetFileIdentity identity) { presetIdentity_ = std::move(identity); }

    const kx::foundation::BundleInfo& bundle_;
    kx::engine::CModuleFactory& registry_;

private:
    void buildParameter(const ControllerParameterFile::Parameter& entry, std::map<int32_t, int32_t>& nativeIds);
    void buildChildController(const ControllerParameterFile::ChildController& entry);
    // An edit of a persistent parameter marks the preset modified.
    void onEditCounted(MpParameter& parameter);

    // Presets (MpControllerPresets.cpp).
    void applyPresetElement(const tinyxml2::XMLElement& element, bool updateProcessor);
    void applyLegacyParameters(const tinyxml2::XMLElement& parameters);
    void selectProgram(int32_t index, int32_t voice);
    // Applies the preset of a file by its format (a message when it holds none).
    void applyPresetFile(const std::wstring& path);
    void setModified(bool modified);
    // The preset XML held by the file of a list entry.
    std::string presetXmlOf(const presetInfo& entry);

    ControllerManager controllerManager_;
    foundation::FileWatcher fileWatcher_;
    int32_t startupCounter_ = kStartupTicks;
    bool ignoreProgramChangeMode_ = false;
    bool presetsChanged_ = false;
    bool initialised_ = false;
    ParameterTable parameters_;
    ObserverList observers_;
    gui::IPresenter* mainPresenter_ = nullptr;
    bool childControllersInitialised_ = false;
    MessageLog loadLog_{kParameterFileName};
    std::recursive_mutex entryMutex_;

    UndoManager undoManager_;
    PresetFormatTable presetFormats_;
    PresetFileIdentity presetIdentity_;
    PresetList presets_;
    PresetCommands commands_{*this};
    bool ignoreProgramSelection_ = false;
    // Nonzero while a preset is being applied: a "Program" inside it selects nothing.
    int applyingPreset_ = 0;
    std::string storedStatePresetXml_;
    MessageLog presetLog_{"presets"};
};

} // namespace kx::plugin
