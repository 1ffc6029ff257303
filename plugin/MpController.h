#pragma once
// The controller-side patch manager: the half of the edit controller that knows no host
// format. The VST3 controller derives from it and supplies the native parameters, the
// queues to and from the processor and the host's edit protocol.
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
// Presets, banks, A/B comparison and the undo history build on the seams marked below
// (OnSetHostControl, OnStartPresetChange/OnEndPresetChange, the preset list, undoSnapshot).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/FileWatcher.h"
#include "foundation/interThreadQue.h"
#include "foundation/lock_free_fifo.h"
#include "gui/IGuiHost2.h"
#include "plugin/ControllerManager.h"
#include "plugin/ControllerParameterFile.h"
#include "plugin/MpParameter.h"
#include "sdk/gui/TimerManager.h"

class BundleInfo;
class CModuleFactory;

namespace kx_plugin_detail {
// The timer manager of one controller. A base of MpController placed before TimerClient,
// so it is built before and destroyed after every timer client of the controller.
struct ControllerTimers {
    kx_sdk_timers::TimerManager timers_;
};
} // namespace kx_plugin_detail

class MpController : private kx_plugin_detail::ControllerTimers,
                     public IGuiHost2,
                     public interThreadQueUser,
                     public kx_sdk_timers::TimerClient {
public:
    static constexpr int32_t kTimerPeriodMs = 35;
    // Timer ticks before the start-up counter expires (on the 58th tick).
    static constexpr int32_t kStartupTicks = 57;
    static constexpr int32_t kMaxValuesPerParameter = ControllerParameterFile::kMaxValuesPerParameter;
    static constexpr const char* kParameterFileName = "parameters.kx.xml";
    // Changes made from inside an observer's callback nest; deeper ones reach no observer.
    static constexpr int kMaxNotifyNesting = 16;

    struct presetInfo {
        std::string name;
        std::string category;
        int32_t index = -1;
        std::wstring path;
        std::size_t hash = 0;
        bool isFactory = false;
        bool isSession = false; // made from the host's restored state
    };

    // The bundle gives "parameters.kx.xml" and the plug-in options; the registry builds
    // child controllers. Both must outlive the controller.
    MpController(const BundleInfo& bundle, CModuleFactory& registry);
    ~MpController() override;
    MpController(const MpController&) = delete;
    MpController& operator=(const MpController&) = delete;

    // ---- IGuiHost2 ------------------------------------------------------------------------
    int32_t RegisterGui2(kxmp::IMpParameterObserver* observer) override;
    int32_t UnRegisterGui2(kxmp::IMpParameterObserver* observer) override;
    RawView getParameterValue(int32_t handle, int32_t field, int32_t voice = 0) override;
    void setParameterValue(RawView value, int32_t handle, int32_t field = 0, int32_t voice = 0) override;
    void initializeGui(kxmp::IMpParameterObserver* observer, int32_t handle, int32_t field) override;
    int32_t sendSdkMessageToAudio(int32_t moduleHandle, int32_t id, int32_t size, const void* data) override;
    int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) override;
    int32_t getParameterModuleAndParamId(int32_t handle, int32_t* moduleHandle, int32_t* moduleParameterId) override;
    int32_t resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out) override;
    int32_t getController(int32_t moduleHandle, kxmp::IMpController** out) override;
    void serviceGuiQueue() override;
    void LoadNativePresetFile(const char*) override {}
    void setMainPresenter(Kestrix2::IPresenter* presenter) override { mainPresenter_ = presenter; }

    // ---- what the host-format controller supplies -----------------------------------------
    virtual void OnStartupTimerExpired();
    // Reads the messages from the processor, then counts the start-up ticks down.
    bool OnTimer() override;
    bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override;
    // The queues to and from the processor; null while there are none.
    virtual IWriteableQue* getQueueToDsp() = 0;
    virtual interThreadQue* getQueueFromDsp() = 0;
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

    // ---- seams for presets and the undo history -------------------------------------------
    // A host-control parameter's value changed.
    virtual void OnSetHostControl(int32_t hostControl, int32_t field, int32_t size, const void* data, int32_t voice);
    // An edit that counts for the undo history.
    virtual void undoSnapshot(const std::string&) {}
    // Rebuilds presets_ (the user's and the factory's presets).
    virtual void ScanPresets() {}
    // Sets the preset-list parameters (host controls 2 and 52) from presets_ and tells
    // every observer.
    void refreshPresetLists();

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
    // Hands every observer a copy of the value. Observers may register or unregister from
    // inside the call; one removed meanwhile is not called. Nested deeper than
    // kMaxNotifyNesting, a change is stored but told to nobody.
    void notifyObservers(int32_t handle, int32_t field, int32_t voice, RawView value);
    // Appends a parameter made by the host-format controller (the MIDI controller ones).
    MpParameter* addParameter(std::unique_ptr<MpParameter> parameter);

    MpParameter* findParameter(int32_t handle) const;
    const std::vector<std::unique_ptr<MpParameter>>& parameters() const { return parameters_; }
    const std::vector<kxmp::IMpParameterObserver*>& observers() const { return observers_; }
    const std::vector<presetInfo>& presets() const { return presets_; }
    // Problems found while reading "parameters.kx.xml" (also printed on standard error
    // unless switched off).
    const std::vector<std::string>& loadMessages() const { return loadMessages_; }
    void setPrintLoadMessages(bool print) { printLoadMessages_ = print; }
    bool isInitialised() const { return initialised_; }
    bool isIgnoreProgramChangeMode() const { return ignoreProgramChangeMode_; }
    int32_t startupCounter() const { return startupCounter_; }
    ControllerManager& controllerManager() { return controllerManager_; }

    // Timers of this controller (its own and those of its parameters) run on the run loop
    // that the host-format controller gives this manager.
    kx_sdk_timers::TimerManager& timerManager() { return timers_; }
    // Serialises every entry into the controller where the host gives no run loop.
    std::recursive_mutex& entryMutex() { return entryMutex_; }

protected:
    // The names (or categories) of the preset list joined with ','.
    std::string presetNamesList() const { return joinPresets(&presetInfo::name); }
    std::string presetCategoriesList() const { return joinPresets(&presetInfo::category); }

    const BundleInfo& bundle_;
    CModuleFactory& registry_;
    std::vector<presetInfo> presets_;

private:
    std::string joinPresets(std::string presetInfo::*field) const;
    void buildParameter(const ControllerParameterFile::Parameter& entry, std::map<int32_t, int32_t>& nativeIds);
    void buildChildController(const ControllerParameterFile::ChildController& entry);
    void reportLoadProblem(std::string text);
    // An edit of a persistent parameter marks the preset modified.
    void onEditCounted(MpParameter& parameter);

    ControllerManager controllerManager_;
    file_watcher::FileWatcher fileWatcher_;
    int32_t startupCounter_ = kStartupTicks;
    bool ignoreProgramChangeMode_ = false;
    bool presetsChanged_ = false;
    bool initialised_ = false;
    std::vector<std::unique_ptr<MpParameter>> parameters_; // creation order
    std::map<std::pair<int32_t, int32_t>, int32_t> moduleParameterIndex_;
    std::map<int32_t, MpParameter*> parameterIndex_;
    std::vector<kxmp::IMpParameterObserver*> observers_;
    int notifyNesting_ = 0;
    Kestrix2::IPresenter* mainPresenter_ = nullptr;
    bool childControllersInitialised_ = false;
    std::vector<std::string> loadMessages_;
    bool printLoadMessages_ = true;
    std::recursive_mutex entryMutex_;
};
