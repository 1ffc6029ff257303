#pragma once
// Loading and driving a VST3 bundle the way a Linux host does:
//
//   PluginModule    dlopen of <Name>.vst3/Contents/x86_64-linux/<Name>.so, ModuleEntry,
//                   GetPluginFactory; at the end the factory's release, ModuleExit, dlclose
//   PluginInstance  component and controller from the factory, initialised with one host
//                   application object, connected through proxies, the controller given
//                   the component's state; set-up, activation, processing with buffers of
//                   its own, state transfer, and the reverse at the end
//
// UI-thread calls and process() may run on different threads, as in a host.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostObjects.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace kx::host {

struct ClassEntry {
    Steinberg::TUID cid{};
    std::string category, name, subCategories, vendor, version, sdkVersion;
    Steinberg::int32 cardinality = 0;
    Steinberg::uint32 classFlags = 0;
};

class PluginModule {
public:
    // `path`: a bundle folder or the library itself. Null (and `error`) on failure.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    const std::string& libraryPath() const { return libraryPath_; }
    // Every class, read through the richest factory interface offered.
    std::vector<ClassEntry> classes() const;
    Steinberg::PFactoryInfo factoryInfo() const;

    // The library's path inside a bundle folder, or the path itself when it is a file.
    static std::string libraryOf(const std::string& path);

private:
    PluginModule() = default;
    void* handle_ = nullptr;
    Steinberg::IPluginFactory* factory_ = nullptr;
    std::string libraryPath_;
};

struct BusLayout {
    std::string name;
    Steinberg::int32 channels = 0;
    Steinberg::Vst::BusType type = 0;
    Steinberg::uint32 flags = 0;
};

class PluginInstance {
public:
    struct Options {
        bool connect = true;          // wire processor and controller through proxies
        bool createController = true;
        // The host context offers a run loop advanced by hand (runLoop()); without one the
        // plug-in's timers run on a thread of its own.
        bool manualRunLoop = false;
    };
    // The first class of category "Audio Module Class", or `error`.
    static std::unique_ptr<PluginInstance> create(PluginModule& module, std::string& error);
    static std::unique_ptr<PluginInstance> create(PluginModule& module, const Options& options, std::string& error);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    Steinberg::Vst::IComponent* component() const { return component_; }
    // The class id the processor was made from.
    const Steinberg::TUID& processorClassId() const { return processorClassId_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }
    Steinberg::Vst::HostApplication& hostApplication() { return *host_; }
    ComponentHandler& componentHandler() { return handler_; }
    // The host's run loop (Options::manualRunLoop), else null.
    ManualHostRunLoop* runLoop() { return runLoop_.get(); }
    // Taps on the messages each way (null to remove).
    void tapToController(ConnectionProxy::Tap tap);
    void tapToProcessor(ConnectionProxy::Tap tap);
    ConnectionProxy* processorProxy() { return toProcessor_.get(); }
    ConnectionProxy* controllerProxy() { return toController_.get(); }

    std::vector<BusLayout> busses(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) const;

    // setupProcessing, buffers for every audio bus at their current arrangement, all
    // busses active.
    Steinberg::tresult setup(double sampleRate, Steinberg::int32 maxBlock,
                             Steinberg::int32 mode = Steinberg::Vst::kRealtime);
    Steinberg::tresult start();  // setActive(true), setProcessing(true)
    void stop();                 // setProcessing(false), setActive(false)

    // One block of `frames` (at most the set-up's maximum) with the given events and
    // changes; inputs are silent unless filled through input(). Returns process()'s result.
    Steinberg::tresult process(Steinberg::int32 frames, EventList* events = nullptr,
                               ParameterChanges* changes = nullptr, EventList* outputEvents = nullptr,
                               Steinberg::Vst::ProcessContext* context = nullptr);
    // Output channel `c` counted across the output busses; valid after process().
    const float* output(int channel) const;
    float* input(int channel);
    int outputChannels() const { return static_cast<int>(outputChannels_.size()); }
    int inputChannels() const { return static_cast<int>(inputChannels_.size()); }
    Steinberg::Vst::ProcessData& processData() { return data_; }
    std::vector<Steinberg::Vst::AudioBusBuffers>& outputBusses() { return outputBusses_; }
    std::vector<Steinberg::Vst::AudioBusBuffers>& inputBusses() { return inputBusses_; }

    // Output samples the processor found not finite and gave out as 0, as it counts them
    // (kx::plugin::IKxProcessorCounters); -1 when it does not say.
    int64_t nonFiniteOutputSamples() const;

    // The component's state; false when getState failed.
    bool getState(std::string& blob);
    // setState of the component and setComponentState of the controller.
    Steinberg::tresult setState(const std::string& blob, Steinberg::tresult* controllerResult = nullptr);

private:
    PluginInstance() = default;
    void allocateBuffers(Steinberg::int32 maxBlock);

    std::unique_ptr<ManualHostRunLoop> runLoop_;
    Steinberg::TUID processorClassId_{};
    // Counts no references: the host owns it, and it outlives the plug-in objects.
    std::unique_ptr<Steinberg::Vst::HostApplication> host_;
    ComponentHandler handler_;
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    bool controllerIsComponent_ = false;
    std::unique_ptr<ConnectionProxy> toController_;
    std::unique_ptr<ConnectionProxy> toProcessor_;
    bool connected_ = false;
    bool active_ = false;
    bool processing_ = false;

    std::vector<std::vector<float>> inputChannels_, outputChannels_;
    std::vector<std::vector<float*>> inputPointers_, outputPointers_;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBusses_, outputBusses_;
    Steinberg::Vst::ProcessSetup setup_{};
    Steinberg::Vst::ProcessData data_;
};

} // namespace kx::host
