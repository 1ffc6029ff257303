#pragma once
// ug_container: the module that groups other modules. Every "Container" of the patch
// becomes one, the top container included.
//
//   ug_container = VoiceList (voices, allocator) + ug_base (its own plugs, in its parent)
//     ├─ voice 0: shared modules;  voices 1..n: one note each (cloned at build)
//     ├─ patch manager (owned, when the patch gives the container parameters)
//     └─ engine modules made on demand: parameter setter (and a secondary one), parameter
//        watcher, default setter, patch automator, MIDI Automator Output, voice watcher
//
// Build order (the audio master drives it): Create, SetupPatchManager, Setup, polyphony
// and reserve counts, the modules, PostBuildStuff, BuildAutomationModules; for the top
// container then PostBuildStuff_pass2, which runs delay compensation, voice cloning,
// duplicate-connection removal and the sort over every container, children first.
//
// Threads: building on the building thread; DoVoiceRefresh, OnUiNotify2 and the
// allocator on the audio thread. Nothing is locked.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/FeedbackTrace.h"
#include "engine/IDspPatchManager.h"
#include "engine/IUgContainer.h"
#include "engine/VoiceList.h"
#include "engine/ug_base.h"

class TiXmlElement;

namespace kx::engine {

class ug_container : public VoiceList, public ug_base, public IUgContainer {
public:
    ug_container();
    ~ug_container() override;

    static ug_base* CreateObject() { return new ug_container; }
    ug_base* Create() override { return new ug_container; }

    // --- Set-up ------------------------------------------------------------------------------
    int Setup(IKxAudioMaster* master, TiXmlElement* moduleElement) override;
    // Makes this container its own patch-manager container and builds its manager, with
    // the preset state saved for its handle across a rebuild (the last matching pair).
    void SetupPatchManager(TiXmlElement* patchManagerElement, const std::vector<std::pair<int, std::string>>& savedStates);
    void BuildPatchManager(TiXmlElement* patchManagerElement, const std::string* presetState);
    void setPatchManager(std::unique_ptr<IDspPatchManager> manager);
    bool has_own_patch_manager() const { return patchManager_ != nullptr; }
    void BuildAutomationModules();
    void AddUG(Voice* voice, ug_base* module);

    // --- IUgContainer --------------------------------------------------------------------------
    ug_base* ContainerModule() override { return this; }
    void AddUG(ug_base* module) override;
    ug_base* InsertAdder(kx::foundation::EPlugDataType datatype) override;
    ug_base* GetParameterSetter() override;
    ug_base* GetDefaultSetter() override;
    void ConnectHostControl(int hostControl, UPlug* input) override;
    void ConnectParameter(int moduleHandle, int parameterId, UPlug* input) override;
    void WatchHostControl(int hostControl, UPlug* output) override;
    void WatchParameter(int moduleHandle, int parameterId, UPlug* output) override;
    IDspPatchManager* get_patch_manager() override;
    void suspendVoice(int64_t time, int voiceIndex) noexcept override { VoiceList::suspendVoice(time, voiceIndex); }
    IUgVoice* voiceAt(int voiceIndex) noexcept override { return voice(voiceIndex); }
    VoiceList* voiceList() override { return this; }
    ug_container* asContainer() noexcept override { return this; }

    ug_base* GetParameterSetterSecondary();
    ug_base* GetParameterWatcher();
    ug_base* patchAutomator() const { return patchAutomator_; }
    ug_base* midiAutomatorOutput() const { return midiAutomatorOutput_; }

    // --- Routing ---------------------------------------------------------------------------------
    // The first polyphonic container from here up (through oversamplers), else the topmost.
    ug_container* getVoiceControlContainer();
    // `time` on `from`'s clock, on this container's clock.
    int64_t CalculateOversampledTimestamp(IUgContainer* from, int64_t time);
    // An ordering-only cable from the nearest patch automator to a MIDI input.
    void RouteDummyPinToPatchAutomator(UPlug* plug);
    ug_container* parentContainer() const;

    // --- Passes ----------------------------------------------------------------------------------
    // The build's passes. A per-voice signal reaching a polyphonic source, or a loop no
    // feedback delay breaks, comes back as a trace: the graph cannot run.
    std::unique_ptr<FeedbackTrace> PostBuildStuff(bool setUnusedPlugs);
    std::unique_ptr<FeedbackTrace> PostBuildStuff_pass2();
    // The first trace a container of this tree kept while re-routing, or null.
    std::unique_ptr<FeedbackTrace> takeBuildError();
    void ConnectPatchCables();
    void SetupSecondaryPatchParameterSetter();
    void ReRoutePlugs() override;
    // Numbers this container's modules (nested ones first). Null, or the loop found.
    std::unique_ptr<FeedbackTrace> SortOrderSetup3(int& counter);
    void IterateContainersDepthFirst(std::function<void(IUgContainer*)>& visit) override;
    void CloneContainerVoices() override;
    int calcDelayCompensation() override;
    void SetPPVoiceNumber(int n) override;
    ug_base* Copy(IKxAudioMaster* master, CUGLookupList& lookup) override;
    void CloneConnectorsFrom(ug_base* source, CUGLookupList& lookup) override;

    // --- Running ---------------------------------------------------------------------------------
    int Open() override;
    int Close() override;
    void OnUiNotify2(int id, kx::foundation::my_input_stream& stream) override;
    void OnCpuMeasure() override;
    // Audio thread: one parameter-setter tick; wakes the suspended voices one at a time.
    void DoVoiceRefresh() noexcept;

    static constexpr int kRefreshCycle = 251;

protected:
    // VoiceList hooks.
    void onModuleAdded(Voice& voice, ug_base* module) override;
    VoiceList* parentVoiceList() const override;
    bool insidePolyphonicOversampler() const override;
    float allocatorSampleRate() const noexcept override;
    int64_t nextBlockStartTime() const noexcept override;
    bool isContainerOpen() const noexcept override { return (ug_base::flags & ugflag::kOpen) != 0; }
    float initializeVoiceParameters(int64_t time, Voice& voice, bool retrigger) noexcept override;
    void sendGlideStartPitch(int64_t time, int key, float value) noexcept override;
    void requestPlayWaitingNotes() noexcept override;
    int64_t timeForPlug(const UPlug* plug, int64_t time) const noexcept override;

private:
    ug_base* engineModule(ug_base*& slot, const wchar_t* id);
    void setupDelayCompensation();

    std::unique_ptr<IDspPatchManager> patchManager_;
    ug_base* patchAutomator_ = nullptr;
    ug_base* midiAutomatorOutput_ = nullptr;
    ug_base* parameterSetter_ = nullptr;
    ug_base* secondarySetter_ = nullptr;
    ug_base* parameterWatcher_ = nullptr;
    ug_base* defaultSetter_ = nullptr;
    int voiceRefreshCounter_ = -1;
    std::unique_ptr<FeedbackTrace> buildError_;
};

// The voice list a voice-suspended event (type 20) carries.
VoiceList* voiceListOfEvent(const KestrixEvent* event) noexcept;
// The container module that a module (or a container of an oversampler) belongs to.
ug_container* containerOf(const ug_base* module);

} // namespace kx::engine
