#include "EngineFixture.h"

#include <algorithm>
#include <mutex>

#include "engine/CModuleFactory.h"
#include "engine/GraphDump.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "foundation/StringHelpers.h"

using namespace kx::foundation;

namespace fixture {

// ---------------------------------------------------------------------------------------
// Audio master

FakeAudioMaster::FakeAudioMaster(int blockSize, float sampleRate) : blockSize_(blockSize), sampleRate_(sampleRate) {}

FakeAudioMaster::~FakeAudioMaster() = default;

// A module can be woken in the middle of a piece. If its turn has already passed, it can next run
// in the following piece, so its clock is set there; otherwise it still runs in this one. For a
// 16-frame piece starting at 32 that means 48 or 32.
void FakeAudioMaster::InsertBlockDev(EventProcessor* module)
{
    enterOrAppend(module);
    module->SetClockRescheduleEvents(passedInThisPiece(module) ? nextGlobalStart_ : sampleClock_);
}

void FakeAudioMaster::RegisterDspMsgHandle(dsp_msg_target* target, int handle)
{
    handles_.emplace(handle, target);
    target->SetHandle(handle);
}

dsp_msg_target* FakeAudioMaster::HandleToObject(int handle)
{
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

void FakeAudioMaster::RegisterPin(UPlug* plug) { bufferPlugs_.push_back(plug); }

// Removes the plug from both records, as open writes a buffer pointer into every plug it finds in
// either.
void FakeAudioMaster::UnRegisterPin(UPlug* plug)
{
    std::erase(bufferPlugs_, plug);
    constants_.erase(plug);
}

void FakeAudioMaster::RegisterConstantPin(UPlug* plug, float value) { constants_[plug] = value; }

// Text is in volts, and ten volts are 1.0 in a buffer: "5" registers 0.5.
void FakeAudioMaster::RegisterConstantPin(UPlug* plug, const char* voltsText)
{
    RegisterConstantPin(plug, static_cast<float>(StringToDouble(voltsText) * 0.1));
}

float FakeAudioMaster::getConstantPinVal(UPlug* plug)
{
    auto it = constants_.find(plug);
    return it == constants_.end() ? 0.0f : it->second;
}

void FakeAudioMaster::open(const std::vector<ug_base*>& modules)
{
    // Rounds the block size up to a multiple of four floats, so 16 stays 16 and 18 becomes 20.
    const size_t stride = static_cast<size_t>((blockSize_ + 3) / 4 * 4);
    std::vector<float> distinct;
    // Plugs with equal constants share one buffer, so only the distinct values are collected.
    for (const auto& [plug, value] : constants_)
        if (std::find(distinct.begin(), distinct.end(), value) == distinct.end())
            distinct.push_back(value);
    // The array gets its full size before any pointer into it is handed out; growing it later
    // would leave the plugs with dangling buffers.
    buffers_.assign((bufferPlugs_.size() + distinct.size()) * stride, 0.0f);
    float* next = buffers_.data();
    for (float value : distinct) {
        std::fill_n(next, stride, value);
        for (const auto& [plug, v] : constants_)
            if (v == value)
                plug->AssignBuffer(next);
        next += stride;
    }
    std::vector<UPlug*> ordered = bufferPlugs_;
    // Buffers follow processing order, then pin order within a module, so the numbers from the
    // sort must be in place by now.
    std::stable_sort(ordered.begin(), ordered.end(), [](UPlug* a, UPlug* b) {
        return a->owner->sortOrder != b->owner->sortOrder ? a->owner->sortOrder < b->owner->sortOrder : a->pinIndex < b->pinIndex;
    });
    for (UPlug* plug : ordered) {
        plug->AssignBuffer(next);
        next += stride;
    }

    // Capacity for modules that enter the list later, so that waking one during run need not
    // allocate.
    active_.reserve(modules.size() * 2 + 16);
    for (ug_base* m : modules)
        m->Open();
    // Modules were opened in container order; sorting the active list makes a source run before
    // the modules it feeds.
    sortActive([](EventProcessor* a, EventProcessor* b) { return a->sortOrder < b->sortOrder; });
}

// Splits the frames so that no piece crosses a block boundary. With blocks of 16 starting at clock
// 0, run(7) gives one piece of 7, and run(16) after it gives 9 up to the boundary and 7 in the
// next block.
void FakeAudioMaster::run(int frames)
{
    ++runs;
    int64_t nextBoundary = blockStartClock_ + blockSize_;
    while (frames > 0) {
        int piece;
        // A call that ends exactly on a boundary leaves the old block start in place; the new
        // block begins only when there are frames for it.
        if (sampleClock_ == nextBoundary) {
            blockStartClock_ = sampleClock_;
            nextBoundary += blockSize_;
            piece = std::min(blockSize_, frames);
        } else {
            piece = static_cast<int>(std::min<int64_t>(nextBoundary - sampleClock_, frames));
        }
        // Set before the modules run, because InsertBlockDev reads it for modules woken during the
        // piece. sampleClock_ moves on only afterwards, so meanwhile it holds the start of the
        // piece.
        nextGlobalStart_ = sampleClock_ + piece;
        const int position = static_cast<int>(sampleClock_ - blockStartClock_);
        processModules(position, piece);
        sampleClock_ += piece;
        frames -= piece;
    }
}

// sampleClock must lie between blockStart and blockStart plus the block size, since run measures
// the first piece from these two.
void FakeAudioMaster::setClockForTest(int64_t blockStart, int64_t sampleClock)
{
    blockStartClock_ = blockStart;
    sampleClock_ = sampleClock;
}

// A module that is not in the active list counts as suspended.
bool FakeAudioMaster::isSuspended(const EventProcessor* module) const
{
    for (int i = 0; i < activeCount(); ++i)
        if (activeAt(i) == module)
            return isSuspendedAt(i);
    return true;
}

bool FakeAudioMaster::hasBuffer(const UPlug* plug) const
{
    return std::find(bufferPlugs_.begin(), bufferPlugs_.end(), plug) != bufferPlugs_.end();
}

// ---------------------------------------------------------------------------------------
// Container

FakeContainer::FakeContainer(IKxAudioMaster* master)
{
    audioMaster = master;
    if (master)
        master->AssignTemporaryHandle(this);
}

FakeContainer::~FakeContainer()
{
    // Modules go first, the container's own plugs with the base.
    owned_.clear();
}

// Takes ownership of the module, so callers must not delete it or add it twice. A master that was
// set earlier is kept.
void FakeContainer::AddUG(ug_base* module)
{
    module->setParentContainer(this);
    if (!module->audioMaster)
        module->audioMaster = audioMaster;
    owned_.emplace_back(module);
}

ug_base* FakeContainer::InsertAdder(EPlugDataType datatype)
{
    // Only audio is summed here; for other types, or when no adder is registered, the caller gets
    // null and nothing is added.
    if (datatype != DT_FSAMPLE)
        return nullptr;
    ug_base* adder = buildModuleById(L"Float Adder2");
    if (!adder)
        return nullptr;
    audioMaster->AssignTemporaryHandle(adder);
    adder->AddFixedPlugs();
    adder->audioMaster = audioMaster;
    AddUG(adder);
    // Runs last, when the adder has its fixed plugs, its master and its parent.
    adder->SetupDynamicPlugs();
    return adder;
}

// Creates the module once per slot and returns the same one afterwards. After a failure the slot
// stays null, so the next call tries again.
ug_base* FakeContainer::engineModule(ug_base*& slot, const std::wstring& id)
{
    if (!slot)
        slot = addEngineModule(id);
    return slot;
}

ug_base* FakeContainer::addEngineModule(const std::wstring& id)
{
    ug_base* m = buildModuleById(id);
    if (!m)
        return nullptr;
    // Added before its setup, so that the setup already finds parent and master.
    AddUG(m);
    m->SetupWithoutCug();
    return m;
}

// A copy in the order of adding, so modules inserted while a caller walks it do not disturb the
// walk. The pointers stay valid as long as the container.
std::vector<ug_base*> FakeContainer::modules() const
{
    std::vector<ug_base*> list;
    for (const auto& m : owned_)
        list.push_back(m.get());
    return list;
}

std::string FakeContainer::dump() const
{
    return DumpGraph(modules());
}

// ---------------------------------------------------------------------------------------
// Probe

UPlug* ProbeModule::addPlug(EDirection direction, EPlugDataType datatype)
{
    auto* p = new UPlug(this, direction, datatype);
    // Must run before AddPlug: the current plug count is the index this plug is about to get,
    // which ties floats[i] to plug i. Plugs of other types leave their entry unused, and float
    // plugs past the end of the array get no variable.
    if (datatype == DT_FLOAT && plugs.size() < std::size(floats))
        p->ioVariable = &floats[plugs.size()];
    if (datatype == DT_TEXT)
        p->ioVariable = &text;
    AddPlug(p);
    return p;
}

void ProbeModule::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    // Copies the floats as they are at this call, so a test can see what was set when, even after
    // later events overwrite them.
    calls.push_back({time, plug->pinIndex, state, {floats[0], floats[1], floats[2], floats[3]}});
}

void ProbeModule::HandleEvent(KestrixEvent* event) noexcept
{
    // Notes time and type by value before the base class acts on the event, so the record needs no
    // pointer to it later and precedes any onSetPin calls it causes.
    handled.emplace_back(event->timeStamp, event->type());
    ug_base::HandleEvent(event);
}

void ProbeModule::subProcess(int bufferOffset, int sampleFrames) noexcept
{
    if (recordSpans)
        spans.emplace_back(bufferOffset, sampleFrames);
}

// ---------------------------------------------------------------------------------------
// Setter

StandInSetter::StandInSetter(int32_t moduleFlags)
{
    flags |= moduleFlags;
    SetSubProcess(&ug_base::process_sleep);
}

int StandInSetter::Open()
{
    ug_base::Open();
    // Values go out through an event at the current clock, not from here: open works through the
    // modules one by one, and some receivers may not be open yet.
    RunDelayed<StandInSetter, &StandInSetter::sendValues>(sampleClock);
    return 0;
}

void StandInSetter::sendValues(KestrixEvent*) { SendPendingOutputChanges(); }

// ---------------------------------------------------------------------------------------
// Stand-in modules

namespace {

struct PinSpec {
    const wchar_t* name;
    EDirection direction;
    EPlugDataType datatype;
    const wchar_t* defaultValue;
    int flags;
};

// A module that lists a fixed table of pins and does nothing else.
template <const PinSpec* Pins, int Count>
class ListedModule : public ug_base {
public:
    ug_base* Create() override { return new ListedModule; }
    static ug_base* CreateObject() { return new ListedModule; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        // Table order becomes plug order. Count is given by hand at registration and must not
        // exceed the table's length, or the loop reads past it.
        for (int i = 0; i < Count; ++i)
            ListPin(list, nullptr, Pins[i].name, Pins[i].direction, Pins[i].datatype, Pins[i].defaultValue, L"", Pins[i].flags, L"", nullptr);
    }
};

constexpr PinSpec kFloatToVolts[] = {
    {L"Smoothing", DR_IN, DT_FLOAT, L"1", 0},
    {L"In", DR_IN, DT_FLOAT, L"", 0},
    {L"Out", DR_OUT, DT_FSAMPLE, L"", 0},
};
constexpr PinSpec kVoltsToFloat2[] = {
    {L"In", DR_IN, DT_FSAMPLE, L"", 0},
    {L"Rate", DR_IN, DT_FLOAT, L"10", 0},
    {L"Mode", DR_IN, DT_INT, L"2", 0},
    {L"Out", DR_OUT, DT_FLOAT, L"", 0},
};
constexpr PinSpec kIntToFloat[] = {
    {L"In", DR_IN, DT_INT, L"", 0},
    {L"Out", DR_OUT, DT_FLOAT, L"", 0},
};
constexpr PinSpec kFloatToInt[] = {
    {L"In", DR_IN, DT_FLOAT, L"", 0},
    {L"Out", DR_OUT, DT_INT, L"", 0},
};
constexpr PinSpec kMidiRedirector[] = {
    {L"MIDI In", DR_IN, DT_MIDI2, L"", 0},
    {L"Channel", DR_IN, DT_ENUM, L"-1", 0},
    {L"MIDI Out", DR_OUT, DT_MIDI2, L"", 0},
};
// Claims to convert bool to float but its plugs are the wrong way round.
constexpr PinSpec kBrokenBoolToFloat[] = {
    {L"Out", DR_OUT, DT_FLOAT, L"", 0},
    {L"In", DR_IN, DT_BOOL, L"", 0},
};

// Sums every audio input into its output; each cable into the adder gets an input of its own.
class StandInAdder : public ug_base, public IUgAdder {
public:
    StandInAdder()
    {
        flags |= ugflag::kSimdOverwritesBufferEnd;
        SetSubProcess(&StandInAdder::sum);
    }
    ug_base* Create() override { return new StandInAdder; }
    static ug_base* CreateObject() { return new StandInAdder; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"In", DR_IN, DT_FSAMPLE, L"0", L"", 0x280, L"", nullptr);
    }
    // The first cable takes the listed input; each later one finds the last input occupied and
    // gets a copy of it, so a second cable lands on plug 2. The copy is made after the normal
    // setup and has to create its buffer itself.
    void NewConnection(UPlug* from) override
    {
        UPlug* last = plugs.back();
        if (!last->connections.empty()) {
            auto* copy = new UPlug(this, last);
            AddPlug(copy);
            copy->CreateBuffer();
            last = copy;
        }
        connect(from, last);
    }
    void sum(int offset, int frames) noexcept
    {
        float* out = plugs[0]->GetSamplePtr();
        if (!out)
            return;
        for (int i = offset; i < offset + frames; ++i) {
            float s = 0.0f;
            // Plug 0 is the output, so inputs start at 1; an input without a buffer adds nothing.
            for (size_t p = 1; p < plugs.size(); ++p)
                if (const float* in = plugs[p]->GetSamplePtr())
                    s += in[i];
            out[i] = s;
        }
    }
};

class StandInDefaultSetter : public StandInSetter {
public:
    // The two setters differ only in their flags; sending the values is shared in StandInSetter.
    StandInDefaultSetter() : StandInSetter(ugflag::kDefaultSetter | ugflag::kPolyphonicAggregator | ugflag::kTiedPlugs) {}
    ug_base* Create() override { return new StandInDefaultSetter; }
    static ug_base* CreateObject() { return new StandInDefaultSetter; }
};

class StandInParameterSetter : public StandInSetter {
public:
    StandInParameterSetter() : StandInSetter(ugflag::kParameterSetter) {}
    ug_base* Create() override { return new StandInParameterSetter; }
    static ug_base* CreateObject() { return new StandInParameterSetter; }
};

// A float feedback-delay pair: the first module builds the second and links them with a
// hidden MIDI cable; its output is rerouted to the second module's.
class StandInFeedbackOut : public ug_base {
public:
    // Has no CreateObject because it is not registered: only its partner builds it.
    ug_base* Create() override { return new StandInFeedbackOut; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FLOAT, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"", DR_OUT, DT_MIDI2, L"", L"", 0x100, L"", nullptr);
    }
};

class StandInFeedbackIn : public ug_base {
public:
    ug_base* Create() override { return new StandInFeedbackIn; }
    static ug_base* CreateObject() { return new StandInFeedbackIn; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"In", DR_IN, DT_FLOAT, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FLOAT, L"", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"", DR_OUT, DT_MIDI2, L"", L"", 0x100, L"", nullptr);
    }
    void BuildHelperModule() override
    {
        IUgContainer* container = ParentContainer();
        // Without a parent there is nowhere to put the partner, so the module stays single.
        if (!container)
            return;
        auto* partner = new StandInFeedbackOut;
        partner->setModuleType(getModuleType());
        container->AddUG(partner);
        // Creates the partner's plugs, which the next lines use, so it must come before the link
        // and the reroute.
        partner->SetupWithoutCug();
        // The last plug is the hidden MIDI output, index 2, and the partner's plug 0 the matching
        // input. This is the link that the sort can cut.
        connect(plugs.back(), partner->plugAt(0));
        // Cables drawn from this module's output after this point leave from the partner's, so the
        // pair must be built before its output is wired.
        plugAt(1)->reroutedTo = partner->plugAt(1);
        partner->setOwner(Owner());
    }
};

} // namespace

void registerStandIns()
{
    // The factory is shared by the whole process and many tests call this function, so the flag
    // keeps each id from being registered again.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = CModuleFactory::Instance();
        // The id doubles as the display name, and all entries go into one test group.
        auto named = [&](const wchar_t* id, ModuleFactoryFunction create, int flags) {
            registry.RegisterModule(new Module_Info(id, id, L"Test", nullptr, create, flags));
        };
        named(L"FloatToVolts", &ListedModule<kFloatToVolts, 3>::CreateObject, 0);
        named(L"VoltsToFloat2", &ListedModule<kVoltsToFloat2, 4>::CreateObject, 0);
        named(L"KX IntToFloat", &ListedModule<kIntToFloat, 2>::CreateObject, 0);
        named(L"KX FloatToInt", &ListedModule<kFloatToInt, 2>::CreateObject, 0);
        named(L"KX BoolToFloat", &ListedModule<kBrokenBoolToFloat, 2>::CreateObject, 0);
        named(L"KX MIDICVRedirect", &ListedModule<kMidiRedirector, 3>::CreateObject, 0);
        named(L"Float Adder2", &StandInAdder::CreateObject, 0);
        named(L"KX Default Setter", &StandInDefaultSetter::CreateObject, 0);
        named(L"KX Patch Parameter Setter", &StandInParameterSetter::CreateObject, 0);
        named(L"KX Feedback Delay - Float", &StandInFeedbackIn::CreateObject, 0x20100);
    });
}

} // namespace fixture
