/*
 * Runs one module by itself, with small doubles standing in for the engine's master and container,
 * so a test can script its inputs and read back what it produced. Input calls queue events in
 * `pending` and, for audio, add segments that describe the samples; nothing reaches the module
 * until it runs. The first run opens the bench: plugs are connected, then buffers given out, then
 * the module opened. After that time is cut into pieces, and each piece delivers its due events,
 * fills the input buffers, processes the module if it is awake, records the outputs and moves the
 * clock. The master's clock is shared by all these steps and stands at the start of the piece
 * until the last of them.
 */
#include "support/ModuleBench.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include <tinyxml.h>

#include "common/AllocationCounter.h"
#include "engine/IKxAudioMaster.h"
#include "engine/IModuleHostServices.h"
#include "engine/IUgContainer.h"
#include "engine/KestrixEventPool.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "modules/KxBuiltInModules.h"

using namespace kx::foundation;

using namespace kx::modules;

namespace kxtest {

namespace {

// The master of a one-module graph: the block clock, the active list (one entry), pin
// buffers and messages.
class BenchMaster final : public IKxAudioMaster, public IModuleHostServices {
public:
    BenchMaster(float sampleRate, int blockSize, std::wstring resourceFolder)
        : sampleRate_(sampleRate), blockSize_(blockSize), resourceFolder_(std::move(resourceFolder))
    {
    }

    // IModuleHostServices: no controller; latencies are kept; names resolve as the runtime
    // resolves them, relative ones inside the resource folder.
    IWriteableQue* MessageQueToGui() noexcept override { return nullptr; }
    void SetModuleLatency(int32_t, int32_t samples) noexcept override { latencies.push_back(samples); }
    std::wstring ResolveFilename(const std::wstring& name, const std::wstring& extension) override
    {
        std::wstring full = name;
        const size_t slash = full.find_last_of(L'/');
        const size_t dot = full.find_last_of(L'.');
        // A dot counts as an extension only after the last slash: with extension "wav", "a.b/kick"
        // becomes "a.b/kick.wav", while "kick.ogg" stays as it is.
        if (!extension.empty() && (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)))
            full += L"." + extension;
        // An empty name stays empty and an absolute one is left alone, and without a resource
        // folder a relative name stays relative.
        if (!full.empty() && full.front() != L'/' && !resourceFolder_.empty())
            full = resourceFolder_ + (resourceFolder_.back() == L'/' ? L"" : L"/") + full;
        return full;
    }

    float SampleRate() override { return sampleRate_; }
    int BlockSize() override { return blockSize_; }
    int64_t SampleClock() override { return clock; }
    int getBlockPosition() override { return static_cast<int>(clock - blockStart); }
    // runPiece sets this before it delivers events or processes, so the module sees the end of the
    // piece being run, which may come before the end of the block.
    int64_t NextGlobalStartClock() override { return pieceEnd; }
    int64_t BlockStartClock() override { return blockStart; }
    int latencyCompensationMax() override { return 0; }
    bool SilenceOptimisation() override { return true; }

    void InsertBlockDev(EventProcessor* module) override
    {
        // Drivers, probe and container may call in here too; the list has room for the tested
        // module alone, so the others are ignored.
        if (module != watched)
            return;
        // The first insertion is not logged, since the module was not asleep before it. A wake is
        // logged at the start of its piece: with blocks of 64, an event at 300 is delivered when
        // the clock is 256, so the entry says 256.
        if (listed && suspended)
            sleepLog.push_back({clock, false});
        listed = true;
        suspended = false;
        // As the engine's master: the module takes up the clock of the piece being run.
        module->SetClockRescheduleEvents(clock);
    }
    void SuspendModule(EventProcessor* module) override
    {
        // A repeated suspension changes nothing, so the entries of the log alternate between
        // asleep and awake, starting with asleep.
        if (module != watched || suspended || !listed)
            return;
        suspended = true;
        // The time comes from the module's own clock, because the master's still stands at the
        // start of the piece while DoProcess runs.
        sleepLog.push_back({module->sampleClock, true});
    }
    void Wake(EventProcessor* module) override
    {
        if (module->sleeping)
            InsertBlockDev(module);
    }

    void RegisterDspMsgHandle(dsp_msg_target* target, int handle) override
    {
        handles_.emplace(handle, target);
        target->SetHandle(handle);
    }
    void UnRegisterDspMsgHandle(int handle) override { handles_.erase(handle); }
    // Temporary handles count down from -100 (-100, -101, ...).
    void AssignTemporaryHandle(dsp_msg_target* target) override { RegisterDspMsgHandle(target, nextTemporary_--); }
    dsp_msg_target* HandleToObject(int handle) override
    {
        const auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : it->second;
    }
    KestrixEventPool& eventPool() override { return pool_; }

    void RegisterPin(UPlug* plug) override
    {
        // A plug registered twice keeps its one entry, and so gets one buffer.
        if (plug && std::find(bufferPlugs_.begin(), bufferPlugs_.end(), plug) == bufferPlugs_.end())
            bufferPlugs_.push_back(plug);
    }
    void UnRegisterPin(UPlug* plug) override
    {
        // Both collections hold plain pointers that assignBuffers follows, so a plug that goes
        // away has to leave both of them.
        std::erase(bufferPlugs_, plug);
        constants_.erase(plug);
    }
    // Constant plugs (a module's own constant outputs) get a buffer of their own, filled with
    // the value when the buffers are given out; the bench's drivers never use them.
    void RegisterConstantPin(UPlug* plug, float value) override
    {
        if (!plug)
            return;
        RegisterPin(plug);
        constants_[plug] = value;
        // Before the buffers exist the value is just remembered, and assignBuffers writes it;
        // afterwards it goes straight into the plug's buffer, if it has one.
        if (float* buffer = plug->GetSamplePtr(); buffer && !buffers_.empty())
            std::fill_n(buffer, blockSize_, value);
    }
    void RegisterConstantPin(UPlug* plug, const char* volts) override
    {
        // Ten volts are 1.0 in a buffer, so "5" is stored as 0.5. A null text is read as an empty
        // one.
        RegisterConstantPin(plug, static_cast<float>(StringToDouble(volts ? volts : "") * 0.1));
    }
    float getConstantPinVal(UPlug* plug) override
    {
        const auto it = constants_.find(plug);
        return it == constants_.end() ? 0.0f : it->second;
    }
    void ugmessage(const std::wstring& text, int type) override { messages.emplace_back(text, type); }

    // One buffer per registered plug, with room past the end for modules that may write a
    // few samples beyond a span.
    void assignBuffers()
    {
        // The block size is rounded up to a multiple of 4 and 8 samples are added: 64 gives 72, 33
        // gives 44.
        const size_t stride = static_cast<size_t>((blockSize_ + 3) / 4 * 4 + 8);
        // One allocation serves every plug registered so far, and the addresses are taken after
        // it. Running this again may move the storage, so every plug must then take its new
        // address, as the loop below makes it do.
        buffers_.assign(bufferPlugs_.size() * stride, 0.0f);
        for (size_t i = 0; i < bufferPlugs_.size(); ++i)
            bufferPlugs_[i]->AssignBuffer(buffers_.data() + i * stride);
        // Comes after the zero fill above, which would otherwise wipe the constants.
        for (const auto& [plug, value] : constants_)
            std::fill_n(plug->GetSamplePtr(), blockSize_, value);
    }

    // The one module whose listing and sleep are tracked. Once listed it stays listed; from then
    // on `suspended` alone decides whether runPiece processes it.
    EventProcessor* watched = nullptr;
    bool listed = false;
    bool suspended = false;
    int64_t clock = 0;
    // Moved by run() when a new internal block begins; the distance from here to `clock` is the
    // offset into every buffer.
    int64_t blockStart = 0;
    int64_t pieceEnd = 0;
    std::vector<SleepChange> sleepLog;
    std::vector<std::pair<std::wstring, int>> messages;
    std::vector<int32_t> latencies;

private:
    KestrixEventPool pool_{128};  // grows on demand; a small start keeps benches cheap to make
    float sampleRate_;
    int blockSize_;
    std::wstring resourceFolder_;
    std::map<int, dsp_msg_target*> handles_;
    int nextTemporary_ = -100;
    std::vector<UPlug*> bufferPlugs_;
    std::map<UPlug*, float> constants_;
    std::vector<float> buffers_;
};

// The module's container: records what the module binds, makes no engine modules.
class BenchContainer final : public ug_base, public IUgContainer {
public:
    ug_base* Create() override { return nullptr; }
    ug_base* ContainerModule() override { return this; }
    void AddUG(ug_base* module) override
    {
        // The module takes over the container's master, so that pointer has to be set on the
        // container before this is called.
        module->setParentContainer(this);
        module->audioMaster = audioMaster;
    }
    ug_base* InsertAdder(EPlugDataType) override { return nullptr; }
    ug_base* GetParameterSetter() override { return nullptr; }
    ug_base* GetDefaultSetter() override { return nullptr; }
    // Inputs bound here and outputs watched through WatchHostControl go into the same list, in the
    // order the module asks for them.
    void ConnectHostControl(int hostControl, UPlug* input) override { hostControls.emplace_back(hostControl, input); }
    void ConnectParameter(int, int, UPlug*) override {}
    void WatchHostControl(int hostControl, UPlug* output) override { hostControls.emplace_back(hostControl, output); }
    void WatchParameter(int, int, UPlug*) override {}
    IDspPatchManager* get_patch_manager() override { return manager; }
    void suspendVoice(int64_t, int) noexcept override {}
    IUgVoice* voiceAt(int) noexcept override { return nullptr; }

    IDspPatchManager* manager = nullptr;
    std::vector<std::pair<int, UPlug*>> hostControls;
};

// Sends the scripted inputs: one output plug per module input. The default driver stands in
// for the engine's default setter (inputs the test left alone), so those inputs count as
// unconnected.
class BenchDriver final : public ug_base {
public:
    ug_base* Create() override { return nullptr; }
};

// Listens on the module's outputs and keeps every event it is sent.
class BenchProbe final : public ug_base {
public:
    ug_base* Create() override { return nullptr; }
    // Takes every pending event, calling record(plug index, event) for each.
    template <class Record>
    void drain(Record&& record)
    {
        while (KestrixEvent* e = popFirst()) {
            record(e->pinIndex(), *e);
            // The event goes back to its pool here, so `record` must copy whatever it wants to
            // keep, payload bytes included.
            KestrixEventPool::release(e);
        }
    }
};

// One planned stretch of an audio input, in force from `from` until the next segment begins.
// `signal` wins over `samples`, and `value` counts when both are empty, which also marks the
// segment as constant.
struct Segment {
    int64_t from = 0;
    float value = 0.0f;
    std::function<float(int64_t)> signal;
    std::vector<float> samples;
};

struct InputState {
    UPlug* driver = nullptr;
    std::vector<Segment> segments;  // audio inputs: in time order
    // Set by schedule(). connectInputs reads it to tell inputs the test drives from those left at
    // their defaults.
    bool touched = false;
    // Points into `segments`, so any change to that vector has to clear it.
    const Segment* heldSegment = nullptr;  // a constant the whole buffer already holds
};

// `samples` is filled for audio outputs and has one entry per frame run, so an index into it is a
// time on the bench's clock. The other two come from the events the probe receives.
struct OutputRecord {
    std::vector<float> samples;
    std::vector<StateSent> states;
    std::vector<ValueSent> values;
};

// A scripted event waiting for its piece. `send` is handed the driver at delivery, because the
// drivers do not exist until the bench is opened.
struct Pending {
    int64_t time;
    uint64_t order;
    int input;
    std::function<void(UPlug& driver)> send;
};

// Copies the bytes, so the result may outlive a local variable it was made from.
std::vector<uint8_t> bytesOf(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

} // namespace

// ---------------------------------------------------------------------------------------

float ValueSent::asFloat() const
{
    // Missing bytes stay zero and surplus ones are ignored, so an empty payload reads as 0.
    // Copying also avoids any demand on the alignment of the bytes.
    float v = 0.0f;
    if (!bytes.empty())
        std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
    return v;
}

int32_t ValueSent::asInt() const
{
    // The bits are taken as they stand, without conversion: the payload of the float 1.0 reads as
    // 1065353216 here.
    int32_t v = 0;
    if (!bytes.empty())
        std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
    return v;
}

double ValueSent::asDouble() const
{
    // Needs an 8-byte payload to mean anything; a 4-byte float is not widened but fills half of
    // the double.
    double v = 0.0;
    if (!bytes.empty())
        std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
    return v;
}

std::wstring ValueSent::asText() const
{
    // Bytes that do not make up a whole character are dropped: where wchar_t has 4 bytes, 10 bytes
    // give 2 characters.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

// Holds the whole graph. The parts keep plain pointers to one another, above all to `master`, so
// an Impl must stay where it was made; ModuleBench keeps it behind a pointer.
struct ModuleBench::Impl {
    Impl(const std::wstring& id, Options o) : options(o), master(o.sampleRate, o.blockSize, o.resourceFolder)
    {
        initialiseBuiltInModules();
        // All parts get their master before any plug is made on them and before AddUG passes the
        // container's on to the module.
        container.audioMaster = &master;
        patchDriver.audioMaster = &master;
        defaultDriver.audioMaster = &master;
        defaultDriver.flags |= ugflag::kDefaultSetter;
        probe.audioMaster = &master;

        Module_Info* type = findModuleType(id);
        module.reset(type ? buildModule(type) : nullptr);
        if (!module)
            throw std::runtime_error("ModuleBench: no module registered as \"" + WStringToUtf8(id) + "\"");
        container.AddUG(module.get());
        // The master ignores requests about a module it does not watch, so this comes before the
        // module is set up.
        master.watched = module.get();
        // Without plug entries the setup steps are made one by one and the handle is registered
        // here. With entries, the module sets itself up from a small patch text and finds its
        // handle in the "Id" attribute.
        if (o.patchPlugs.empty()) {
            master.RegisterDspMsgHandle(module.get(), o.handle);
            module->AddFixedPlugs();
            module->SetupDynamicPlugs();
            module->HookUpParameters();
        } else {
            TiXmlDocument patch;
            patch.Parse(("<Module Id=\"" + std::to_string(o.handle) + "\"><Plugs>" + o.patchPlugs + "</Plugs></Module>").c_str());
            if (patch.Error() || module->Setup(&master, patch.RootElement()) != 0)
                throw std::runtime_error("ModuleBench: the plug entries do not parse: " + o.patchPlugs);
        }
        // These tables are sized once and indexed by plug number from now on, so setup must
        // already have made all the plugs: one added later would have no entry.
        inputs.resize(module->plugs.size());
        outputs.resize(module->plugs.size());
        unconnected.assign(module->plugs.size(), false);
    }

    ~Impl()
    {
        // Close is the counterpart of Open, so a bench that was built but never run skips it.
        if (module && module->hasFlags(ugflag::kOpen))
            module->Close();
        // Destroyed by hand while the master, container, drivers and probe are all still alive.
        module.reset();
    }

    std::wstring nameOf(int index) const
    {
        UPlug* p = module->plugAt(index);
        Module_Info* type = module->getModuleType();
        // Names come from the type's pin descriptions, found by the plug's id, not from the plug.
        // If the plug, its type or its description is missing, the name is empty.
        InterfaceObject* d = p && type ? type->getPinDescriptionById(p->pinId) : nullptr;
        return d ? d->GetName() : std::wstring();
    }

    int resolve(const Pin& pin, EDirection direction) const
    {
        // An empty name means the pin was given by index, which must exist and have the wanted
        // direction.
        if (pin.name.empty()) {
            UPlug* p = module->plugAt(pin.index);
            if (!p || p->direction != direction)
                throw std::runtime_error("ModuleBench: pin " + std::to_string(pin.index) + " is not an " +
                                         (direction == DR_IN ? "input" : "output"));
            return pin.index;
        }
        // The direction is part of the match, so an input and an output may share a name. Among
        // equals the first plug wins.
        for (size_t i = 0; i < module->plugs.size(); ++i)
            if (module->plugs[i]->direction == direction && nameOf(static_cast<int>(i)) == pin.name)
                return static_cast<int>(i);
        throw std::runtime_error("ModuleBench: no " + std::string(direction == DR_IN ? "input" : "output") + " named \"" +
                                 WStringToUtf8(pin.name) + "\"");
    }

    int64_t at(int64_t time) const
    {
        // A negative time means now. With the clock at 128, -1 gives 128 and 150 stays 150, while
        // 100 is refused, as the samples up to 127 have already been run.
        const int64_t t = time < 0 ? master.clock : time;
        if (t < master.clock)
            throw std::runtime_error("ModuleBench: an input change at " + std::to_string(t) + " lies before now (" +
                                     std::to_string(master.clock) + ")");
        return t;
    }

    void schedule(int input, int64_t time, std::function<void(UPlug&)> send)
    {
        // This decides the driver when the bench opens; set later, it no longer changes how the
        // input is connected.
        inputs[static_cast<size_t>(input)].touched = true;
        // After everything due at or before its time: in time order, then in the order given.
        const auto at = std::upper_bound(pending.begin(), pending.end(), time,
                                         [](int64_t t, const Pending& p) { return t < p.time; });
        pending.insert(at, {time, nextOrder++, input, std::move(send)});
    }

    void addSegment(int input, Segment segment)
    {
        InputState& state = inputs[static_cast<size_t>(input)];
        // A new signal replaces whatever was planned from its time on.
        std::erase_if(state.segments, [&](const Segment& s) { return s.from >= segment.from; });
        state.segments.push_back(std::move(segment));
        state.heldSegment = nullptr;
    }

    UPlug& audioInput(int input)
    {
        // The plug is not checked for null, so callers resolve the index first. Most callers use
        // this for the exception alone and ignore the plug.
        UPlug* p = module->plugAt(input);
        if (p->datatype != DT_FSAMPLE)
            throw std::runtime_error("ModuleBench: \"" + WStringToUtf8(nameOf(input)) + "\" is not an audio input");
        return *p;
    }

    void setStatic(int input, float value, int64_t time)
    {
        audioInput(input);
        // The value itself reaches the module through the buffer, which fillInputs writes from
        // this segment; the event scheduled next carries just the state and its time.
        addSegment(input, {time, value, {}, {}});
        schedule(input, time, [time](UPlug& d) { d.TransmitState(time, STATE_ONE_CHANGE); });
    }

    void connectInputs()
    {
        for (size_t i = 0; i < module->plugs.size(); ++i) {
            UPlug* in = module->plugs[i];
            if (!in->isIn())
                continue;
            InputState& state = inputs[i];
            // MIDI and host-controlled inputs take the patch driver even if the test left them
            // alone, and they are sent no default below.
            const bool isDefault = !state.touched && in->datatype != DT_MIDI2 && (in->flags & plugflag::kHostControlled) == 0;
            ug_base& driver = isDefault ? defaultDriver : patchDriver;
            auto* out = new UPlug(&driver, DR_OUT, in->datatype);
            driver.AddPlug(out);
            // Connected before it has storage, as the engine's setters are: the module's
            // variables keep their values until the first event.
            module->connect(out, in);
            out->CreateBuffer();
            state.driver = out;
            // A change planned for time 0 takes the place of the default. One planned for later
            // does not: an input set at 100 runs on its default until then, though its driver is
            // already the patch driver.
            const bool setAtStart = std::any_of(pending.begin(), pending.end(), [i](const Pending& p) {
                return p.time == 0 && p.input == static_cast<int>(i);
            });
            if (!setAtStart && in->datatype != DT_MIDI2 && (in->flags & plugflag::kHostControlled) == 0)
                sendDefault(static_cast<int>(i));
        }
    }

    // What the engine's default setter sends an unconnected input at the start.
    void sendDefault(int input)
    {
        UPlug* in = module->plugAt(input);
        Module_Info* type = module->getModuleType();
        InterfaceObject* d = type ? type->getPinDescriptionById(in->pinId) : nullptr;
        const std::string text = d ? WStringToUtf8(d->GetDefaultVal()) : std::string();
        if (in->datatype == DT_FSAMPLE) {
            // Before whatever the test planned for later.
            InputState& state = inputs[static_cast<size_t>(input)];
            // A default of "8" volts becomes 0.8. It starts at 0 and goes to the front, because
            // the list must stay in time order.
            state.segments.insert(state.segments.begin(), Segment{0, static_cast<float>(StringToDouble(text.c_str()) * 0.1), {}, {}});
            state.heldSegment = nullptr;
            // Scheduling marks the input as touched, so connectInputs has to pick the driver
            // before it calls this.
            schedule(input, 0, [](UPlug& d) { d.TransmitState(0, STATE_ONE_CHANGE); });
            return;
        }
        // The text is put into the driver plug's own storage at delivery and sent from there, so
        // the plug needs its CreateBuffer call first.
        schedule(input, 0, [text](UPlug& driver) {
            driver.SetBufferValue(text.c_str());
            driver.owner->SendPinsCurrentValue(0, &driver);
        });
    }

    void connectOutputs()
    {
        for (size_t i = 0; i < module->plugs.size(); ++i) {
            UPlug* out = module->plugs[i];
            // An output left unconnected gets no listener, so its states and values stay empty;
            // its samples are still recorded, as those are read from the buffer.
            if (!out->isOut() || unconnected[i])
                continue;
            auto* listener = new UPlug(&probe, DR_IN, out->datatype);
            probe.AddPlug(listener);
            module->connect(out, listener);
            // Maps the probe's plug number back to the module's: with outputs at 2 and 5 and
            // listeners 0 and 1, the table reads {2, 5}. Gaps hold -1.
            probeToOutput.resize(static_cast<size_t>(listener->pinIndex) + 1, -1);
            probeToOutput[static_cast<size_t>(listener->pinIndex)] = static_cast<int>(i);
        }
    }

    void deliverUntil(int64_t end)
    {
        size_t n = 0;
        // The end is exclusive: a piece from 64 to 128 takes an event at 127 and leaves one at 128
        // to the next piece.
        while (n < pending.size() && pending[n].time < end)
            ++n;
        // The due events leave the queue before any is sent, so a send that schedules something
        // new cannot disturb the loop below.
        std::vector<Pending> due(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(n)));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        for (Pending& p : due)
            if (UPlug* driver = inputs[static_cast<size_t>(p.input)].driver)
                p.send(*driver);
    }

    void fillInputs(int position, int frames)
    {
        const int64_t start = master.clock;
        for (size_t i = 0; i < inputs.size(); ++i) {
            InputState& in = inputs[i];
            if (!in.driver || in.driver->datatype != DT_FSAMPLE || in.segments.empty())
                continue;
            float* buffer = in.driver->GetSamplePtr();
            if (!buffer)
                continue;
            // A constant over the whole piece: the buffer is filled once.
            const Segment* covering = nullptr;
            // Leaves the last segment that starts at or before the piece, or null if another one
            // begins inside it.
            for (const Segment& s : in.segments)
                if (s.from <= start)
                    covering = &s;
                else if (s.from < start + frames)
                    covering = nullptr;
            // The shortcut needs one plain value for the whole piece. With segments from 0 and
            // 150, the piece from 128 to 192 fails this test and is written sample by sample.
            if (covering && !covering->signal && covering->samples.empty() && !std::any_of(in.segments.begin(), in.segments.end(), [&](const Segment& s) {
                    return s.from > start && s.from < start + frames;
                })) {
                // The whole block is filled, not just this piece, so later pieces at any position
                // find the value in place and skip the work.
                if (in.heldSegment != covering) {
                    std::fill_n(buffer, options.blockSize, covering->value);
                    in.heldSegment = covering;
                }
                continue;
            }
            // Writing single samples spoils a constant the buffer held, so the next constant piece
            // has to fill it again.
            in.heldSegment = nullptr;
            for (int k = 0; k < frames; ++k) {
                const int64_t t = start + k;
                const Segment* s = nullptr;
                for (const Segment& candidate : in.segments)
                    if (candidate.from <= t)
                        s = &candidate;
                // Times before the first segment give silence.
                float v = 0.0f;
                // A signal is given the absolute time. Samples count from the start of their
                // segment, and the last one repeats after the end: with three samples from 10 on,
                // time 15 reads index min(5, 2) = 2.
                if (s) {
                    if (s->signal)
                        v = s->signal(t);
                    else if (!s->samples.empty())
                        v = s->samples[static_cast<size_t>(std::min<int64_t>(t - s->from, static_cast<int64_t>(s->samples.size()) - 1))];
                    else
                        v = s->value;
                }
                buffer[position + k] = v;
            }
        }
    }

    void record(int position, int frames)
    {
        // The buffers are read even when the module was asleep in this piece, so a test can see
        // whether a sleeping module's output holds still.
        for (size_t i = 0; i < module->plugs.size(); ++i) {
            UPlug* p = module->plugs[i];
            if (!p->isOut() || p->datatype != DT_FSAMPLE)
                continue;
            const float* buffer = p->GetSamplePtr();
            auto& samples = outputs[i].samples;
            // An output without a buffer is recorded as zeros, to keep the index equal to the
            // time.
            if (buffer)
                samples.insert(samples.end(), buffer + position, buffer + position + frames);
            else
                samples.insert(samples.end(), static_cast<size_t>(frames), 0.0f);
        }
        probe.drain([this](int listener, KestrixEvent& e) {
            if (listener < 0 || static_cast<size_t>(listener) >= probeToOutput.size() || probeToOutput[static_cast<size_t>(listener)] < 0)
                return;
            OutputRecord& out = outputs[static_cast<size_t>(probeToOutput[static_cast<size_t>(listener)])];
            switch (e.type()) {
            case EV_STREAM_START:
                out.states.push_back({e.timeStamp, STATE_STREAMING});
                break;
            case EV_STREAM_STOP:
                // The end of streaming is recorded as STATE_ONE_CHANGE, so the log knows these two
                // states.
                out.states.push_back({e.timeStamp, STATE_ONE_CHANGE});
                break;
            case EV_PIN_VALUE:
            case EV_MIDI: {
                const void* data = e.data();
                out.values.push_back({e.timeStamp, e.type() == EV_MIDI,
                                      data ? bytesOf(data, static_cast<size_t>(std::max(e.size(), 0))) : std::vector<uint8_t>{}});
                break;
            }
            default:
                break;
            }
        });
    }

    void runPiece(int frames)
    {
        const int position = static_cast<int>(master.clock - master.blockStart);
        master.pieceEnd = master.clock + frames;
        // Events come first: they may wake the module, and the test for sleep below has to see
        // that in the same piece.
        deliverUntil(master.pieceEnd);
        fillInputs(position, frames);
        if (master.listed && !master.suspended) {
            alloc_counter::AudioThreadScope audioThread;
            // Counted around DoProcess alone, so what the bench allocates to deliver events and
            // record outputs stays out of the total.
            const size_t before = alloc_counter::count();
            module->DoProcess(position, frames);
            allocations += alloc_counter::count() - before;
        }
        record(position, frames);
        // Last, because delivery, filling and sleep entries all use the clock as the start of this
        // piece.
        master.clock += frames;
    }

    Options options;
    BenchMaster master;  // first: its event pool outlives every module below
    BenchContainer container;
    BenchDriver patchDriver;
    BenchDriver defaultDriver;
    BenchProbe probe;
    std::unique_ptr<ug_base> module;
    std::vector<InputState> inputs;    // by plug index
    std::vector<OutputRecord> outputs; // by plug index
    std::vector<bool> unconnected;
    std::vector<int> probeToOutput;
    // Kept in time order by schedule(), which deliverUntil relies on when it takes events from the
    // front.
    std::vector<Pending> pending;
    uint64_t nextOrder = 0;
    size_t allocations = 0;
    bool opened = false;
};

ModuleBench::ModuleBench(const std::wstring& moduleId) : ModuleBench(moduleId, Options{}) {}

ModuleBench::ModuleBench(const std::wstring& moduleId, Options options) : impl_(std::make_unique<Impl>(moduleId, options)) {}

ModuleBench::~ModuleBench() = default;

void ModuleBench::leaveUnconnected(Pin output)
{
    // Read once, when the outputs are connected, so this has an effect only before the bench is
    // opened.
    impl_->unconnected[static_cast<size_t>(impl_->resolve(output, DR_OUT))] = true;
}

// The bench keeps the plain pointer and does not own the manager, which must therefore live as
// long as the module may ask for it.
void ModuleBench::setPatchManager(IDspPatchManager* manager) { impl_->container.manager = manager; }

void ModuleBench::setVolts(Pin input, double volts, int64_t time)
{
    // 3 V becomes 0.3, the scale of the audio buffers.
    setAudio(std::move(input), static_cast<float>(volts * 0.1), time);
}

void ModuleBench::setAudio(Pin input, float value, int64_t time)
{
    impl_->setStatic(impl_->resolve(input, DR_IN), value, impl_->at(time));
}

void ModuleBench::streamAudio(Pin input, std::function<float(int64_t)> signal, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    // Refuses an input that does not carry audio before anything is planned for it.
    impl_->audioInput(i);
    impl_->addSegment(i, {t, 0.0f, std::move(signal), {}});
    impl_->schedule(i, t, [t](UPlug& d) { d.TransmitState(t, STATE_STREAMING); });
}

void ModuleBench::streamAudio(Pin input, std::vector<float> samples, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    impl_->audioInput(i);
    // A segment with neither a signal nor samples would count as a constant; one zero keeps it on
    // the per-sample path.
    if (samples.empty())
        samples.push_back(0.0f);
    impl_->addSegment(i, {t, 0.0f, {}, std::move(samples)});
    impl_->schedule(i, t, [t](UPlug& d) { d.TransmitState(t, STATE_STREAMING); });
}

void ModuleBench::sendState(Pin input, state_type state, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    // Sends the state without touching the planned samples, so a test can announce something other
    // than what the buffer does. Any state but STATE_STREAMING goes out as STATE_ONE_CHANGE.
    impl_->schedule(i, t, [t, state](UPlug& d) { d.TransmitState(t, state == STATE_STREAMING ? STATE_STREAMING : STATE_ONE_CHANGE); });
}

void ModuleBench::setValue(Pin input, double value, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    std::vector<uint8_t> bytes;
    // The payload must have the width of the pin's type, so the number is converted first. Integer
    // types drop the fraction: 2.9 is sent as 2.
    switch (impl_->module->plugAt(i)->datatype) {
    case DT_ENUM:
    case DT_INT:
    case DT_BOOL: {
        const int32_t v = static_cast<int32_t>(value);
        bytes = bytesOf(&v, sizeof v);
        break;
    }
    case DT_FLOAT: {
        const float v = static_cast<float>(value);
        bytes = bytesOf(&v, sizeof v);
        break;
    }
    case DT_DOUBLE:
        bytes = bytesOf(&value, sizeof value);
        break;
    case DT_INT64: {
        const int64_t v = static_cast<int64_t>(value);
        bytes = bytesOf(&v, sizeof v);
        break;
    }
    default:
        throw std::runtime_error("ModuleBench: setValue on \"" + WStringToUtf8(impl_->nameOf(i)) + "\", which takes no number");
    }
    // The lambda holds its own copy of the bytes, since it runs long after this function has
    // returned.
    impl_->schedule(i, t, [t, bytes](UPlug& d) { d.Transmit(t, static_cast<int>(bytes.size()), bytes.data()); });
}

void ModuleBench::setText(Pin input, const std::wstring& text, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    std::vector<uint8_t> bytes;
    // The payload is the bare text without a terminating zero; its length is the event's size.
    if (impl_->module->plugAt(i)->datatype == DT_STRING_UTF8) {
        const std::string utf8 = WStringToUtf8(text);
        bytes = bytesOf(utf8.data(), utf8.size());
    } else {
        bytes = bytesOf(text.data(), text.size() * sizeof(wchar_t));
    }
    impl_->schedule(i, t, [t, bytes](UPlug& d) { d.Transmit(t, static_cast<int>(bytes.size()), bytes.data()); });
}

void ModuleBench::setBytes(Pin input, std::vector<uint8_t> bytes, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    impl_->schedule(i, t, [t, bytes = std::move(bytes)](UPlug& d) { d.Transmit(t, static_cast<int>(bytes.size()), bytes.data()); });
}

void ModuleBench::sendMidi(Pin input, std::vector<uint8_t> bytes, int64_t time)
{
    const int i = impl_->resolve(input, DR_IN);
    const int64_t t = impl_->at(time);
    impl_->schedule(i, t, [t, bytes = std::move(bytes)](UPlug& d) { d.Transmit(t, static_cast<int>(bytes.size()), bytes.data()); });
}

void ModuleBench::open()
{
    Impl& b = *impl_;
    // run() opens the bench by itself, so an earlier explicit call must not make it connect
    // everything twice.
    if (b.opened)
        return;
    b.opened = true;
    b.connectInputs();
    b.connectOutputs();
    // After the connections, so that plugs registered while connecting get buffers too, and before
    // Open, so that the module finds its buffers in place.
    b.master.assignBuffers();
    b.module->Open();
}

void ModuleBench::run(int frames, int hostBlock)
{
    Impl& b = *impl_;
    if (!b.opened)
        open();
    const int block = b.options.blockSize;
    // Without a host block size, host blocks are as long as the internal ones.
    const int host = hostBlock > 0 ? hostBlock : block;
    while (frames > 0) {
        int hostFrames = std::min(host, frames);
        frames -= hostFrames;
        // As the engine's master: pieces end at the internal block grid and the host block.
        int64_t boundary = b.master.blockStart + block;
        while (hostFrames > 0) {
            int piece;
            // A new internal block begins where the last one is full, not at the host's edges.
            // With a block of 64 and host blocks of 33, the pieces are 33, 31, 2, 33, 29, 4 and so
            // on.
            if (b.master.clock >= boundary) {
                b.master.blockStart = b.master.clock;
                boundary = b.master.blockStart + block;
                piece = std::min(block, hostFrames);
            } else {
                // Stops at the end of the internal block, so position plus frames stays within the
                // buffers.
                piece = static_cast<int>(std::min<int64_t>(boundary - b.master.clock, hostFrames));
            }
            b.runPiece(piece);
            hostFrames -= piece;
        }
    }
}

void ModuleBench::suspendVoice()
{
    Impl& b = *impl_;
    // Goes through the master, so the suspension appears in the sleep log like a module's own; the
    // flag then marks it as a voice's.
    b.master.SuspendModule(b.module.get());
    b.module->flags |= ugflag::kVoiceSuspended;
}

void ModuleBench::resumeVoice() { impl_->module->Resume(); }

int64_t ModuleBench::now() const { return impl_->master.clock; }

const std::vector<float>& ModuleBench::output(Pin output) const
{
    const int i = impl_->resolve(output, DR_OUT);
    // The reference is to the live record: later runs append to it, which may invalidate iterators
    // and pointers into it.
    return impl_->outputs[static_cast<size_t>(i)].samples;
}

std::vector<StateSent> ModuleBench::states(Pin output) const
{
    return impl_->outputs[static_cast<size_t>(impl_->resolve(output, DR_OUT))].states;
}

std::vector<ValueSent> ModuleBench::values(Pin output) const
{
    return impl_->outputs[static_cast<size_t>(impl_->resolve(output, DR_OUT))].values;
}

const std::vector<std::pair<std::wstring, int>>& ModuleBench::messages() const { return impl_->master.messages; }

const std::vector<int32_t>& ModuleBench::latencyReports() const { return impl_->master.latencies; }

// Also true for a module that has not yet been put on the list, such as one in a bench that was
// never opened, if its setup did not ask for it.
bool ModuleBench::isAsleep() const { return !impl_->master.listed || impl_->master.suspended; }

const std::vector<SleepChange>& ModuleBench::sleepLog() const { return impl_->master.sleepLog; }

size_t ModuleBench::allocationsWhileProcessing() const { return impl_->allocations; }

std::vector<std::pair<int, int>> ModuleBench::hostControls() const
{
    std::vector<std::pair<int, int>> out;
    // Plugs are given by their index, in the order in which the module bound them.
    for (const auto& [hostControl, plug] : impl_->container.hostControls)
        out.emplace_back(hostControl, plug->pinIndex);
    return out;
}

ug_base& ModuleBench::module() { return *impl_->module; }

UPlug& ModuleBench::plug(Pin pin)
{
    int i = pin.index;
    if (!pin.name.empty()) {
        // A name shared by an input and an output gives the input. If neither has it, the
        // exception from the second lookup goes to the caller.
        try {
            i = impl_->resolve(pin, DR_IN);
        } catch (const std::runtime_error&) {
            i = impl_->resolve(pin, DR_OUT);
        }
    }
    UPlug* p = impl_->module->plugAt(i);
    if (!p)
        throw std::runtime_error("ModuleBench: no pin " + std::to_string(i));
    return *p;
}

int ModuleBench::pinIndex(Pin pin, EDirection direction) const { return impl_->resolve(pin, direction); }

float ModuleBench::sampleRate() const { return impl_->options.sampleRate; }

int ModuleBench::blockSize() const { return impl_->options.blockSize; }

} // namespace kxtest
