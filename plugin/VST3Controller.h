#pragma once
// VST3Controller: the VST3 edit controller, the controller-side patch manager (MpController)
// in VST3 form.
//
//   host ──IEditController──> parameters by VST3 id and by index (MpParameterVst3; the patch
//        manager owns them): below 10000 a "Parameter" of "parameters.kx.xml" ("Index"),
//        from 10000 on the emulated MIDI controllers (KxLinkProtocol.h)
//   edits made inside the plug-in ──MpParameterVst3──> beginEdit / performEdit / endEdit
//   35 ms timer: the staged frames go to the processor (the link), then the patch manager
//        reads the processor's frames; "ltnc" becomes restartComponent(kLatencyChanged)
//   preset files carry the identity of "factory.kx.xml" (vendor, plug-in name, class id,
//        program ids); the patch manager reads and writes them (presets/PresetFormats.h)
//
// Threads: every host entry point takes the controller's lock (entryMutex); the timers run
// on the host's run loop (asked of the host context, or of the editor's plug frame) or, when
// the host gives none, on a thread of ours that holds the same lock while it ticks. notify
// runs wherever the host delivers messages; the link serialises deliveries itself.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/RunLoop.h"
#include "plugin/IKxControllerAccess.h"
#include "plugin/KxControllerLink.h"
#include "plugin/MyVstPluginFactory.h"
#include "plugin/MpController.h"
#include "plugin/MpParameterVst3.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "pluginterfaces/vst/ivstphysicalui.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace kx::plugin {

class VST3Controller : public Steinberg::Vst::EditController,
                       public Steinberg::Vst::IMidiMapping,
                       public MpController,
                       public Steinberg::Vst::INoteExpressionController,
                       public Steinberg::Vst::INoteExpressionPhysicalUIMapping,
                       public IKxControllerAccess {
public:
    // The process's bundle and module registry.
    VST3Controller();
    // Another bundle and registry (tests); both must outlive the controller.
    VST3Controller(const kx::foundation::BundleInfo& bundle, kx::engine::CModuleFactory& registry);
    ~VST3Controller() override;

    // ---- IPluginBase and IConnectionPoint --------------------------------------------------
    // Answers the base's failure; builds the parameters once, starts the 35 ms timer.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    // Closes open edits, stops the timers (initialize starts them again).
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // ---- IEditController -------------------------------------------------------------------
    // The processor's state blob, applied to the parameters and found in the preset list; a
    // malformed one answers kResultFalse and changes nothing. One that arrives before
    // initialize is applied there.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) SMTG_OVERRIDE;
    // The controller keeps nothing of its own in the host's project.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) SMTG_OVERRIDE { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) SMTG_OVERRIDE { return Steinberg::kResultOk; }
    Steinberg::int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value,
                                                        Steinberg::Vst::String128 text) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* text,
                                                        Steinberg::Vst::ParamValue& value) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue plain) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    // Clamped to [0, 1]; NaN is ignored.
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) SMTG_OVERRIDE;
    // "editor": the editor view (KXVSTGUIEditor.h), sized by "gui.kx.json"; any other name null.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) SMTG_OVERRIDE;

    // ---- IMidiMapping ----------------------------------------------------------------------
    // Bus 0, channels 0-15, controllers 0-129 (128 channel pressure, 129 pitch bend).
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) SMTG_OVERRIDE;

    // ---- note expression (bus 0, channel 0: volume, pan, tuning, brightness) ---------------
    Steinberg::int32 PLUGIN_API getNoteExpressionCount(Steinberg::int32 busIndex, Steinberg::int16 channel) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getNoteExpressionInfo(Steinberg::int32 busIndex, Steinberg::int16 channel, Steinberg::int32 index,
                                                        Steinberg::Vst::NoteExpressionTypeInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getNoteExpressionStringByValue(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                                 Steinberg::Vst::NoteExpressionTypeID id,
                                                                 Steinberg::Vst::NoteExpressionValue value,
                                                                 Steinberg::Vst::String128 text) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getNoteExpressionValueByString(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                                 Steinberg::Vst::NoteExpressionTypeID id,
                                                                 const Steinberg::Vst::TChar* text,
                                                                 Steinberg::Vst::NoteExpressionValue& value) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getPhysicalUIMapping(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                       Steinberg::Vst::PhysicalUIMapList& list) SMTG_OVERRIDE;

    OBJ_METHODS(VST3Controller, EditController)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Vst::IMidiMapping)
        DEF_INTERFACE(Steinberg::Vst::INoteExpressionController)
        DEF_INTERFACE(Steinberg::Vst::INoteExpressionPhysicalUIMapping)
        QUERY_INTERFACE(iid, obj, kKxControllerAccessIid, IKxControllerAccess)
    END_DEFINE_INTERFACES(EditController)
    REFCOUNT_METHODS(EditController)

    // ---- the patch manager's host-format side ----------------------------------------------
    foundation::IWriteableQue* getQueueToDsp() override { return &link_.outgoing(); }
    foundation::interThreadQue* getQueueFromDsp() override { return &link_.incoming(); }
    std::unique_ptr<MpParameter_native> makeNativeParameter(int32_t id, bool inverted) override;
    std::string nativeIdProblem(int32_t id) override;

    // ---- IKxControllerAccess ---------------------------------------------------------------
    gui::IGuiHost2* PLUGIN_API guiHost() override { return this; }
    std::recursive_mutex& PLUGIN_API entryLock() override { return entryMutex(); }
    void OnLatencyChanged() override;
    // Sends the staged frames to the processor, then the patch manager's timer work.
    bool OnTimer() override;

    // The editor's plug frame offers its run loop (null when the editor goes): the timers
    // move to it unless the host context gave one already.
    void useEditorRunLoop(Steinberg::Linux::IRunLoop* loop);

    // Sends the staged frames to the processor (the timer's first duty).
    void flushLink() { link_.flush(getHostContext(), getPeer()); }
    KxControllerLink& link() noexcept { return link_; }
    bool isInitialised() const noexcept { return initialised_; }
    bool isConnected() const noexcept { return connected_; }
    // The preset text of the last state the host handed over.
    const std::string& componentPresetText() const noexcept { return componentPreset_; }
    // The program ids a program file may carry: "PluginID", and one made from the
    // processor's class id (the one written).
    int32_t vst2Id() const noexcept { return identity_.vst2Id; }
    int32_t vst2Id64() const noexcept { return MyVstPluginFactory::vst2Id64Of(identity_.processorId); }

    MpParameterVst3* parameterById(Steinberg::Vst::ParamID id) const;
    const std::vector<MpParameterVst3*>& hostParameters() const { return parametersByIndex_; }
    // Where the timers run now.
    enum class RunLoopKind { none, hostContext, editorFrame, ownThread };
    RunLoopKind runLoopKind() const { return runLoopKind_; }
    // The host's run loop the timers run on (host context or editor frame), else null.
    Steinberg::Linux::IRunLoop* hostRunLoop() const;

private:
    void makeMidiControllerParameters();
    // Chooses and starts the run loop at initialize.
    void startRunLoop(Steinberg::FUnknown* context);
    // Takes the timers off the run loop; the caller destroys the loop it gets back.
    std::unique_ptr<os::RunLoop> stopRunLoop();
    void switchRunLoop(std::unique_ptr<os::RunLoop> loop, RunLoopKind kind);

    KxControllerLink link_;
    // Names and ids that preset files carry, from the bundle's "factory.kx.xml".
    FactoryIdentity identity_;
    std::string componentPreset_;
    bool componentPresetPending_ = false;
    bool initialised_ = false;
    bool connected_ = false;
    bool midiControllersMade_ = false;
    std::map<int32_t, MpParameterVst3*> parametersById_;  // not owning; first id wins
    std::vector<MpParameterVst3*> parametersByIndex_;      // not owning; host index order
    std::unique_ptr<os::RunLoop> runLoop_;
    RunLoopKind runLoopKind_ = RunLoopKind::none;
};

} // namespace kx::plugin
