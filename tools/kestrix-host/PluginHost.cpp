/*
 * Loads a VST3 library, lists its classes and runs one audio processor from it with buffers owned
 * by the host side. PluginModule holds the library and its factory; PluginInstance::create takes
 * the first audio effect class from it and builds component, controller and connections, and its
 * destructor undoes those steps. The module must outlive its instances, because unloading the
 * library removes the code their objects run. A caller goes through setup(), start(), process()
 * for each block and stop(), and setup() is what creates the buffers that process(), input() and
 * output() share.
 */
#include "PluginHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "foundation/UnicodeConversions.h"
#include "plugin/IKxProcessorCounters.h"
#include "public.sdk/source/common/memorystream.h"

namespace kx::host {
using namespace foundation;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using ModuleEntryFn = bool (*)(void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = IPluginFactory* (*)();

// The capacity counts UTF-16 units, not bytes. Reading stops there even without a terminator, as a
// plug-in may fill the whole array.
std::string text16(const char16* s, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && s[n])
        ++n;
    return QdUnicodeConversions::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

std::string text8(const char8* s, size_t capacity) { return std::string(s, strnlen(s, capacity)); }

// A non-null result carries a reference that the caller must release, usually through
// releaseAndClear. Null covers both a null object and an interface that is not offered.
template <class T>
T* query(FUnknown* object)
{
    if (!object)
        return nullptr;
    void* out = nullptr;
    if (object->queryInterface(T::iid, &out) != kResultOk)
        return nullptr;
    return static_cast<T*>(out);
}

template <class T>
void releaseAndClear(T*& p)
{
    if (p)
        p->release();
    p = nullptr;
}

} // namespace

// For /x/Foo.vst3/ the trailing slash goes, the name becomes Foo, and the result is
// /x/Foo.vst3/Contents/x86_64-linux/Foo.so. Only the last dot counts, so A.B.vst3 gives A.B. A
// path that does not exist comes back unchanged, and load() then reports the failure from dlopen.
std::string PluginModule::libraryOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return path;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name.resize(dot);
    return folder + "/Contents/x86_64-linux/" + name + ".so";
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error)
{
    std::unique_ptr<PluginModule> module(new PluginModule);
    module->libraryPath_ = libraryOf(path);
    // RTLD_NOW makes unresolved functions fail here, with a message, rather than at a later call.
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded after it.
    module->handle_ = ::dlopen(module->libraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) {
        const char* why = ::dlerror();
        error = "cannot load " + module->libraryPath_ + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntryFn>(::dlsym(module->handle_, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryFn>(::dlsym(module->handle_, "GetPluginFactory"));
    if (!getFactory) {
        error = module->libraryPath_ + " exports no GetPluginFactory";
        return nullptr;
    }
    // ModuleEntry is optional, but when present it has to succeed before the factory is asked for.
    // On failure the handle is closed and cleared here, so that the destructor does not call
    // ModuleExit for a module that never started.
    if (entry && !entry(module->handle_)) {
        error = "ModuleEntry of " + module->libraryPath_ + " failed";
        ::dlclose(module->handle_);
        module->handle_ = nullptr;
        return nullptr;
    }
    module->factory_ = getFactory();
    // Returning null destroys the module, and its destructor then runs ModuleExit and closes the
    // library.
    if (!module->factory_) {
        error = "GetPluginFactory of " + module->libraryPath_ + " gave no factory";
        return nullptr;
    }
    return module;
}

PluginModule::~PluginModule()
{
    // The factory's code lives in the library, so it is released before ModuleExit, and dlclose
    // comes last.
    if (factory_)
        factory_->release();
    if (handle_) {
        if (auto exit = reinterpret_cast<ModuleExitFn>(::dlsym(handle_, "ModuleExit")))
            exit();
        ::dlclose(handle_);
    }
}

PFactoryInfo PluginModule::factoryInfo() const
{
    // Zeroed first, so a factory that fills in nothing yields empty fields; the call's result is
    // not passed on.
    PFactoryInfo info{};
    factory_->getFactoryInfo(&info);
    return info;
}

// Each class is tried with IPluginFactory3, then IPluginFactory2, then the base interface, so one
// refused entry falls back by itself. The base interface leaves subCategories, vendor and the
// versions empty and classFlags 0. A class that no interface describes is left out, so positions
// in the result can differ from the factory's own indices.
std::vector<ClassEntry> PluginModule::classes() const
{
    std::vector<ClassEntry> out;
    IPluginFactory2* f2 = query<IPluginFactory2>(factory_);
    IPluginFactory3* f3 = query<IPluginFactory3>(factory_);
    const int32 count = factory_->countClasses();
    for (int32 i = 0; i < count; ++i) {
        ClassEntry e;
        PClassInfoW w{};
        PClassInfo2 c2{};
        PClassInfo c{};
        if (f3 && f3->getClassInfoUnicode(i, &w) == kResultOk) {
            std::memcpy(e.cid, w.cid, sizeof(TUID));
            e.category = text8(w.category, sizeof w.category);
            // The wide fields take their capacity from the size constants, because sizeof would
            // count bytes, twice the number of characters.
            e.name = text16(w.name, PClassInfo::kNameSize);
            e.subCategories = text8(w.subCategories, sizeof w.subCategories);
            e.vendor = text16(w.vendor, PClassInfo2::kVendorSize);
            e.version = text16(w.version, PClassInfo2::kVersionSize);
            e.sdkVersion = text16(w.sdkVersion, PClassInfo2::kVersionSize);
            e.cardinality = w.cardinality;
            e.classFlags = w.classFlags;
        } else if (f2 && f2->getClassInfo2(i, &c2) == kResultOk) {
            std::memcpy(e.cid, c2.cid, sizeof(TUID));
            e.category = text8(c2.category, sizeof c2.category);
            e.name = text8(c2.name, sizeof c2.name);
            e.subCategories = text8(c2.subCategories, sizeof c2.subCategories);
            e.vendor = text8(c2.vendor, sizeof c2.vendor);
            e.version = text8(c2.version, sizeof c2.version);
            e.sdkVersion = text8(c2.sdkVersion, sizeof c2.sdkVersion);
            e.cardinality = c2.cardinality;
            e.classFlags = c2.classFlags;
        } else if (factory_->getClassInfo(i, &c) == kResultOk) {
            std::memcpy(e.cid, c.cid, sizeof(TUID));
            e.category = text8(c.category, sizeof c.category);
            e.name = text8(c.name, sizeof c.name);
            e.cardinality = c.cardinality;
        } else {
            continue;
        }
        out.push_back(std::move(e));
    }
    releaseAndClear(f2);
    releaseAndClear(f3);
    return out;
}

// -----------------------------------------------------------------------------------------

std::unique_ptr<PluginInstance> PluginInstance::create(PluginModule& module, std::string& error)
{
    return create(module, Options{}, error);
}

// Every early return drops the unique_ptr, so the destructor also cleans up half-built instances
// and has to cope with null members. A missing controller is no error, but a separate controller
// whose initialize fails is.
std::unique_ptr<PluginInstance> PluginInstance::create(PluginModule& module, const Options& options, std::string& error)
{
    std::unique_ptr<PluginInstance> p(new PluginInstance);
    if (options.manualRunLoop)
        p->runLoop_ = std::make_unique<ManualHostRunLoop>();
    // The context gets a plain pointer to the run loop, null when none was asked for; runLoop_ is
    // declared before host_ and so is destroyed after it.
    p->host_ = std::make_unique<HostContext>(p->runLoop_.get());
    const std::vector<ClassEntry> classes = module.classes();
    const auto it = std::find_if(classes.begin(), classes.end(), [](const ClassEntry& c) { return c.category == kVstAudioEffectClass; });
    if (it == classes.end()) {
        error = "the factory offers no audio processor class";
        return nullptr;
    }
    std::memcpy(p->processorClassId_, it->cid, sizeof(TUID));
    void* made = nullptr;
    if (module.factory()->createInstance(it->cid, IComponent::iid, &made) != kResultOk || !made) {
        error = "the factory did not create the component";
        return nullptr;
    }
    p->component_ = static_cast<IComponent*>(made);
    if (p->component_->initialize(p->host_.get()) != kResultOk) {
        error = "the component's initialize failed";
        return nullptr;
    }
    p->processor_ = query<IAudioProcessor>(p->component_);
    if (!p->processor_) {
        error = "the component is no audio processor";
        return nullptr;
    }
    if (options.createController) {
        // A plug-in may implement component and controller in one object. Then the query adds a
        // second reference to the same object, and the separate initialize, connection, state
        // transfer and terminate are all skipped.
        p->controller_ = query<IEditController>(p->component_);
        p->controllerIsComponent_ = p->controller_ != nullptr;
        TUID controllerId;
        if (!p->controller_ && p->component_->getControllerClassId(controllerId) == kResultOk) {
            // Cleared because it still holds the component's pointer, which the test on made could
            // otherwise take for a controller.
            made = nullptr;
            if (module.factory()->createInstance(controllerId, IEditController::iid, &made) == kResultOk && made) {
                p->controller_ = static_cast<IEditController*>(made);
                if (p->controller_->initialize(p->host_.get()) != kResultOk) {
                    error = "the controller's initialize failed";
                    return nullptr;
                }
            }
        }
        if (p->controller_)
            p->controller_->setComponentHandler(&p->handler_);
    }
    if (options.connect && p->controller_ && !p->controllerIsComponent_) {
        IConnectionPoint* componentPoint = query<IConnectionPoint>(p->component_);
        IConnectionPoint* controllerPoint = query<IConnectionPoint>(p->controller_);
        if (componentPoint && controllerPoint) {
            // Each proxy is named for the side it leads to: the component is connected to the one
            // wrapping the controller's point, and the controller to the one wrapping the
            // component's.
            p->toController_ = std::make_unique<ConnectionProxy>(controllerPoint);
            p->toProcessor_ = std::make_unique<ConnectionProxy>(componentPoint);
            componentPoint->connect(p->toController_.get());
            controllerPoint->connect(p->toProcessor_.get());
            // Set only when both sides have a connection point; the destructor relies on it to
            // know that both proxies exist.
            p->connected_ = true;
        }
        releaseAndClear(componentPoint);
        releaseAndClear(controllerPoint);
    }
    // Gives a separate controller the component's starting values, so that both agree from the
    // beginning. If getState fails, the step is skipped and creation still succeeds.
    if (p->controller_ && !p->controllerIsComponent_) {
        std::string blob;
        if (p->getState(blob)) {
            MemoryStream stream(blob.data(), static_cast<TSize>(blob.size()));
            p->controller_->setComponentState(&stream);
        }
    }
    return p;
}

PluginInstance::~PluginInstance()
{
    // Processing and activation end before anything is taken apart. Then come disconnecting,
    // terminate and the final releases, with host_ and handler_ still alive because members are
    // destroyed only after this body.
    stop();
    if (connected_) {
        IConnectionPoint* componentPoint = query<IConnectionPoint>(component_);
        IConnectionPoint* controllerPoint = query<IConnectionPoint>(controller_);
        if (componentPoint)
            componentPoint->disconnect(toController_.get());
        if (controllerPoint)
            controllerPoint->disconnect(toProcessor_.get());
        releaseAndClear(componentPoint);
        releaseAndClear(controllerPoint);
        toController_->cut();
        toProcessor_->cut();
    }
    if (controller_) {
        // Takes back the pointer to handler_, which is a member and goes away with this instance.
        controller_->setComponentHandler(nullptr);
        // A shared object is terminated once, through the component below.
        if (!controllerIsComponent_)
            controller_->terminate();
    }
    if (component_)
        component_->terminate();

    releaseAndClear(controller_);
    releaseAndClear(processor_);
    releaseAndClear(component_);
}

void PluginInstance::tapToController(ConnectionProxy::Tap tap)
{
    // Without a connection there is no proxy, and the tap is dropped silently.
    if (toController_)
        toController_->setTap(std::move(tap));
}

void PluginInstance::tapToProcessor(ConnectionProxy::Tap tap)
{
    if (toProcessor_)
        toProcessor_->setTap(std::move(tap));
}

std::vector<BusLayout> PluginInstance::busses(MediaType type, BusDirection dir) const
{
    std::vector<BusLayout> out;
    const int32 n = component_->getBusCount(type, dir);
    for (int32 i = 0; i < n; ++i) {
        BusInfo info{};
        if (component_->getBusInfo(type, dir, i, info) != kResultOk)
            continue;
        // The bus name is a String128, hence 128 units. Busses whose getBusInfo fails are left
        // out, so an index here need not be the plug-in's bus index.
        out.push_back({text16(info.name, 128), info.channelCount, info.busType, info.flags});
    }
    return out;
}

// Builds three layers for each direction: samples by channel, numbered across the busses; a list
// of channel pointers for each bus; and the AudioBusBuffers pointing at those lists. Everything is
// rebuilt, so pointers obtained earlier from input() or output() are no longer valid.
void PluginInstance::allocateBuffers(int32 maxBlock)
{
    inputChannels_.clear();
    outputChannels_.clear();
    inputPointers_.clear();
    outputPointers_.clear();
    inputBusses_.clear();
    outputBusses_.clear();
    for (BusDirection dir : {kInput, kOutput}) {
        auto& channels = dir == kInput ? inputChannels_ : outputChannels_;
        auto& pointers = dir == kInput ? inputPointers_ : outputPointers_;
        auto& busses = dir == kInput ? inputBusses_ : outputBusses_;
        const int32 n = component_->getBusCount(kAudio, dir);
        for (int32 b = 0; b < n; ++b) {
            SpeakerArrangement arr = 0;
            int32 width = 0;
            // The arrangement decides the width; the channel count in the bus info serves when the
            // processor does not give one.
            if (processor_->getBusArrangement(dir, b, arr) == kResultOk)
                width = SpeakerArr::getChannelCount(arr);
            else {
                BusInfo info{};
                component_->getBusInfo(kAudio, dir, b, info);
                width = info.channelCount;
            }
            component_->activateBus(kAudio, dir, b, true);
            pointers.emplace_back();
            for (int32 c = 0; c < width; ++c) {
                channels.emplace_back(static_cast<size_t>(maxBlock), 0.0f);
                pointers.back().push_back(channels.back().data());
            }
        }
        // Pointers are taken once the channel vectors no longer move.
        size_t k = 0;
        for (auto& bus : pointers)
            for (float*& p : bus)
                p = channels[k++].data();
        for (auto& bus : pointers) {
            AudioBusBuffers buffers{};
            buffers.numChannels = static_cast<int32>(bus.size());
            // Points into the inner vector, so the pointer lists must not grow after this.
            buffers.channelBuffers32 = bus.data();
            busses.push_back(buffers);
        }
    }
    // Event busses need no sample buffers, only activation.
    for (BusDirection dir : {kInput, kOutput})
        for (int32 b = 0; b < component_->getBusCount(kEvent, dir); ++b)
            component_->activateBus(kEvent, dir, b, true);
}

// Belongs before start(), as VST3 wants setupProcessing while the component is inactive. The
// buffers are made even if the processor refuses the set-up, so the caller must look at the
// result.
tresult PluginInstance::setup(double sampleRate, int32 maxBlock, int32 mode)
{
    setup_.processMode = mode;
    setup_.symbolicSampleSize = kSample32;
    setup_.maxSamplesPerBlock = maxBlock;
    setup_.sampleRate = sampleRate;
    const tresult result = processor_->setupProcessing(setup_);
    // At least one sample a channel, so that the channel pointers are real even for a block size
    // of 0.
    allocateBuffers(std::max(maxBlock, 1));
    return result;
}

tresult PluginInstance::start()
{
    const tresult result = component_->setActive(true);
    // Remembers only a successful activation, so stop() does not deactivate a component that
    // refused. The returned result is that of setActive alone.
    active_ = result == kResultOk;
    processor_->setProcessing(true);
    processing_ = true;
    return result;
}

void PluginInstance::stop()
{
    // Reverses the order of start(). Both flags are cleared, so a second call does nothing; the
    // null checks serve the destructor of an instance whose creation failed early.
    if (processing_ && processor_)
        processor_->setProcessing(false);
    processing_ = false;
    if (active_ && component_)
        component_->setActive(false);
    active_ = false;
}

tresult PluginInstance::process(int32 frames, EventList* events, ParameterChanges* changes, EventList* outputEvents,
                                ProcessContext* context)
{
    // Whatever the processor leaves unwritten is silence rather than the previous block. Inputs
    // are not cleared: samples written through input() stay for later blocks until the caller
    // overwrites them.
    for (auto& c : outputChannels_)
        std::fill(c.begin(), c.end(), 0.0f);
    // A set bit would declare a channel silent, and the caller may have filled any of them.
    for (auto& b : inputBusses_)
        b.silenceFlags = 0;
    for (auto& b : outputBusses_)
        b.silenceFlags = 0;
    data_.processMode = setup_.processMode;
    data_.symbolicSampleSize = kSample32;
    data_.numSamples = frames;
    data_.numInputs = static_cast<int32>(inputBusses_.size());
    data_.numOutputs = static_cast<int32>(outputBusses_.size());
    // An empty vector's data() need not be null, so the absence of busses is stated outright.
    data_.inputs = inputBusses_.empty() ? nullptr : inputBusses_.data();
    data_.outputs = outputBusses_.empty() ? nullptr : outputBusses_.data();
    data_.inputParameterChanges = changes;
    // Parameter changes coming out of the processor are not collected.
    data_.outputParameterChanges = nullptr;
    data_.inputEvents = events;
    data_.outputEvents = outputEvents;
    data_.processContext = context;
    return processor_->process(data_);
}

const float* PluginInstance::output(int channel) const
{
    // Gives null for an index out of range, and for every index before setup(). The test for
    // negatives comes before the cast, which would turn them into huge values.
    return channel >= 0 && channel < outputChannels() ? outputChannels_[static_cast<size_t>(channel)].data() : nullptr;
}

float* PluginInstance::input(int channel)
{
    return channel >= 0 && channel < inputChannels() ? inputChannels_[static_cast<size_t>(channel)].data() : nullptr;
}

int64_t PluginInstance::nonFiniteOutputSamples() const
{
    void* out = nullptr;
    // The -1 keeps a processor without counters apart from one that counted 0. A successful query
    // holds a reference, released once the number has been read.
    if (!component_ || component_->queryInterface(plugin::kKxProcessorCountersIid, &out) != kResultOk || !out)
        return -1;
    auto* counters = static_cast<plugin::IKxProcessorCounters*>(out);
    const auto count = static_cast<int64_t>(counters->nonFiniteOutputSamples());
    counters->release();
    return count;
}

bool PluginInstance::getState(std::string& blob)
{
    MemoryStream stream;
    if (component_->getState(&stream) != kResultOk)
        return false;
    // Copied by length, since the state is binary and may contain zero bytes. On failure the blob
    // keeps its old content.
    blob.assign(stream.getData(), static_cast<size_t>(stream.getSize()));
    return true;
}

tresult PluginInstance::setState(const std::string& blob, tresult* controllerResult)
{
    // MemoryStream takes a writable pointer, and the blob is const. The copy has to outlive both
    // streams, which work directly on its memory.
    std::string copy = blob;
    MemoryStream stream(copy.data(), static_cast<TSize>(copy.size()));
    const tresult result = component_->setState(&stream);
    if (controller_ && !controllerIsComponent_) {
        // A second stream, because the component has moved the position of the first. The
        // controller gets the state even when the component refused it.
        MemoryStream again(copy.data(), static_cast<TSize>(copy.size()));
        const tresult r = controller_->setComponentState(&again);
        // Written only when there is a separate controller; otherwise the caller's variable keeps
        // its value, so it should be initialised beforehand.
        if (controllerResult)
            *controllerResult = r;
    }
    return result;
}

} // namespace kx::host
