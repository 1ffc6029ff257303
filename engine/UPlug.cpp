/*
 * Holds one pin's value or audio buffer, its links to other pins, and the sending of values and
 * state changes over those links. Control values live in storage of the plug or in a variable of
 * the module; audio plugs share the buffer of the output that feeds them, so a change of buffer is
 * passed on to the partners. Defaults walk from a pin to the output that drives it, and make such
 * an output on a setter module when there is none. Links are raw pointers kept in both plugs, so
 * both lists have to change together.
 */
#include "engine/UPlug.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "engine/KestrixEventPool.h"
#include "engine/ug_base.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "sdk/MpBlob.h"

namespace kx::engine {
using namespace foundation;

namespace {

// Follow at most this many hops through ties and reroutes: a cycle in a malformed patch
// must not hang the build.
constexpr int kMaxHops = 64;

// A plug that is not in the list leaves it untouched. The remaining entries keep their order,
// which matters because SetDefault and HasNonDefaultConnection read the front connection.
bool removeFirst(std::vector<UPlug*>& list, UPlug* plug)
{
    auto it = std::find(list.begin(), list.end(), plug);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

// No storage is made here: ioVariable takes the address given by the description, and CreateBuffer
// later fills it in only where that address is null.
UPlug::UPlug(ug_base* owner, const InterfaceObject& description)
    : owner(owner), ioVariable(description.GetVarAddr()), audioBufferAddress(description.GetBufferAddr()),
      pinId(description.getPlugDescID()), direction(description.GetDirection()), datatype(description.GetDatatype())
{
    const uint32_t d = description.GetFlags();
    if (description.GetPPActiveFlag())
        flags |= plugflag::kPPActive;
    if (d & pinflag::kAdderInput)
        flags |= plugflag::kAdder;
    // Both marks lead to the same flag, which makes SetDefault choose the parameter setter over
    // the default setter. A dual pin described as DR_IN thus ends up as a DR_OUT plug with
    // kParameter set.
    if (d & (pinflag::kDualOrInvert | pinflag::kParameter))
        flags |= plugflag::kParameter;
    if (d & pinflag::kHostControlled)
        flags |= plugflag::kHostControlled;
    // A DSP plug of a pin marked 0x8000 runs the other way (a GUI-side output feeds the DSP).
    if (d & pinflag::kDualOrInvert)
        direction = direction == DR_IN ? DR_OUT : DR_IN;
}

UPlug::UPlug(ug_base* owner, EDirection direction, EPlugDataType datatype)
    : owner(owner), direction(direction), datatype(datatype)
{
}

// Variable addresses, connections and storage are not taken over. kOwnsStorage is masked out
// because the clone has no storage yet; with the flag kept, ensureOwnAudioBuffer would take the
// clone as already served and return false.
UPlug::UPlug(ug_base* owner, const UPlug* copyOf)
    : owner(owner), pinId(copyOf->pinId), direction(copyOf->direction), datatype(copyOf->datatype),
      flags(static_cast<uint16_t>(copyOf->flags & ~plugflag::kOwnsStorage))
{
}

UPlug::~UPlug()
{
    // Partners hold raw pointers to this plug, so they must forget it before it goes. The tied
    // plug is cleared only if it still points back here, since it may have been tied to another
    // plug since.
    DeleteConnectors();
    if (tiedTo && tiedTo->tiedTo == this)
        tiedTo->tiedTo = nullptr;
    DestroyBuffer();
}

// ---------------------------------------------------------------------------------------
// Storage

void UPlug::CreateBuffer()
{
    // Audio buffers are not allocated here. An output registers with the audio master, while an
    // input gets its pointer later through setBuffer; its ioVariable is the address of that
    // pointer, so it stays right when the buffer changes. Neither case sets kOwnsStorage.
    if (datatype == DT_FSAMPLE) {
        if (direction == DR_OUT) {
            if (IKxAudioMaster* top = owner->AudioMaster2())
                top->RegisterPin(this);
        } else {
            ioVariable = &storage_.buffer;
        }
        return;
    }
    // The module supplied its own variable: values go straight there, and without kOwnsStorage
    // DestroyBuffer leaves it alone.
    if (ioVariable)
        return;
    switch (datatype) {
    case DT_ENUM:
    case DT_BOOL:
    case DT_FLOAT:
    case DT_INT:
    case DT_DOUBLE:
    case DT_INT64:
    case DT_BLOB2:
        ioVariable = storage_.inlineBytes;
        break;
    case DT_MIDI2:
        // The cell receives the output plug itself (connect); inputs keep nothing.
        if (direction == DR_OUT)
            ioVariable = storage_.inlineBytes;
        break;
    // Strings and blobs are objects with constructors, so they live on the heap and the union
    // keeps just the pointer. DestroyBuffer must delete them through the same type.
    case DT_TEXT:
        storage_.object = new std::wstring();
        ioVariable = storage_.object;
        break;
    case DT_STRING_UTF8:
        storage_.object = new std::string();
        ioVariable = storage_.object;
        break;
    case DT_BLOB:
        storage_.object = new MpBlob();
        ioVariable = storage_.object;
        break;
    default:
        return;
    }
    flags |= plugflag::kOwnsStorage;
}

void UPlug::DestroyBuffer()
{
    // Buffers shared from another plug and variables inside the module do not carry the flag, so
    // they are not freed here.
    if ((flags & plugflag::kOwnsStorage) == 0)
        return;
    switch (datatype) {
    case DT_TEXT:
        delete static_cast<std::wstring*>(storage_.object);
        ioVariable = nullptr;
        break;
    case DT_STRING_UTF8:
        delete static_cast<std::string*>(storage_.object);
        ioVariable = nullptr;
        break;
    case DT_BLOB:
        delete static_cast<MpBlob*>(storage_.object);
        ioVariable = nullptr;
        break;
    case DT_FSAMPLE:
        delete[] storage_.buffer;
        if (direction == DR_IN)
            ioVariable = nullptr;
        break;
    default:
        // The pointer is cleared only when it leads into this plug's inline bytes.
        if (ioVariable == storage_.inlineBytes)
            ioVariable = nullptr;
        break;
    }
    // With storage zeroed and the flag dropped, a second call returns at once, and CreateBuffer
    // can make fresh storage.
    storage_ = Storage{};
    flags &= static_cast<uint16_t>(~plugflag::kOwnsStorage);
}

void UPlug::setBuffer(float* buffer) noexcept
{
    storage_.buffer = buffer;
    if (audioBufferAddress)
        *audioBufferAddress = buffer;
}

// Reaches one connection deep. Called on an output it covers the inputs it feeds; called on an
// input it reaches the feeder, but not the feeder's other inputs.
void UPlug::AssignBuffer(float* buffer) noexcept
{
    setBuffer(buffer);
    for (UPlug* other : connections)
        other->setBuffer(buffer);
}

float UPlug::getValue() const noexcept
{
    if (datatype != DT_FSAMPLE || !storage_.buffer)
        return 0.0f;
    // A negative block position has no sample to read and gives 0, as does a plug without a
    // buffer.
    const int position = owner->getBlockPosition();
    return position >= 0 ? storage_.buffer[position] : 0.0f;
}

void UPlug::copyValueTo(UPlug& to) const
{
    // Audio is shared, not copied: the receiver is pointed at this plug's buffer and sees whatever
    // is written there afterwards.
    if (datatype == DT_FSAMPLE) {
        to.setBuffer(storage_.buffer);
        return;
    }
    // The copies below reinterpret raw memory by this plug's datatype, so both ends need storage
    // and the same datatype; otherwise the receiver keeps its value.
    if (!ioVariable || !to.ioVariable || to.datatype != datatype)
        return;
    switch (datatype) {
    // An enum occupies two bytes, matching the int16_t that SetBufferValue writes.
    case DT_ENUM:
        std::memcpy(to.ioVariable, ioVariable, sizeof(int16_t));
        break;
    case DT_TEXT:
        *static_cast<std::wstring*>(to.ioVariable) = *static_cast<const std::wstring*>(ioVariable);
        break;
    case DT_DOUBLE:
        std::memcpy(to.ioVariable, ioVariable, sizeof(double));
        break;
    case DT_BOOL:
        std::memcpy(to.ioVariable, ioVariable, sizeof(bool));
        break;
    case DT_FLOAT:
    case DT_INT:
        std::memcpy(to.ioVariable, ioVariable, 4);
        break;
    case DT_STRING_UTF8:
        *static_cast<std::string*>(to.ioVariable) = *static_cast<const std::string*>(ioVariable);
        break;
    // MIDI, int64 and blob values are not carried over a new connection.
    default:
        break;
    }
}

// The value flows from the argument into this plug, the reverse of copyValueTo.
void UPlug::CloneBufferValue(const UPlug& other)
{
    other.copyValueTo(*this);
}

// A constant needs a buffer that nothing else writes to. The first call allocates a zeroed one and
// points the partners at it; later calls reuse it. False means there is no buffer to fill, for
// example when there is no audio master to give the frame count.
bool UPlug::ensureOwnAudioBuffer()
{
    if (flags & plugflag::kOwnsStorage)
        return storage_.buffer != nullptr;
    IKxAudioMaster* top = owner->AudioMaster2();
    const int frames = top ? top->bufferFrames() : 0;
    if (frames <= 0)
        return false;
    float* buffer = new float[static_cast<size_t>(frames)]();
    setBuffer(buffer);
    flags |= plugflag::kOwnsStorage;
    for (UPlug* other : connections) {
        other->setBuffer(buffer);
        // The receiving module may have kept the old address, so it is told after the new pointer
        // is in place.
        other->owner->OnBufferReassigned();
    }
    return true;
}

void UPlug::SetBufferValue(const char* text)
{
    text = FixNullCharPtr(text);
    if (datatype == DT_FSAMPLE) {
        if (!ensureOwnAudioBuffer())
            return;
        // The text is in volts and the buffer holds a tenth of that: "5" fills each frame with
        // 0.5.
        const float value = static_cast<float>(StringToDouble(text) * 0.1);
        std::fill_n(storage_.buffer, owner->AudioMaster2()->bufferFrames(), value);
        return;
    }
    if (!ioVariable)
        return;
    switch (datatype) {
    case DT_ENUM:
        *static_cast<int16_t*>(ioVariable) = static_cast<int16_t>(StringToInt(text));
        break;
    case DT_TEXT:
        *static_cast<std::wstring*>(ioVariable) = Utf8ToWstring(text);
        break;
    case DT_DOUBLE:
        *static_cast<double*>(ioVariable) = StringToDouble(text);
        break;
    case DT_BOOL:
        *static_cast<bool*>(ioVariable) = StringToInt(text) != 0;
        break;
    case DT_FLOAT:
        *static_cast<float*>(ioVariable) = static_cast<float>(StringToDouble(text));
        break;
    case DT_INT:
        *static_cast<int32_t*>(ioVariable) = StringToInt(text);
        break;
    case DT_STRING_UTF8:
        *static_cast<std::string*>(ioVariable) = text;
        break;
    default:  // MIDI, int64, blobs: a default text means nothing for them
        break;
    }
}

// Walks from this plug to the output that drives it and leaves the default there, marked as
// pending. An input that nothing feeds gets a new output on the container's setter module. MIDI
// and host-controlled plugs end the walk without effect.
void UPlug::SetDefault(const char* text)
{
    UPlug* p = this;
    for (int hop = 0; p && hop < kMaxHops; ++hop) {
        if (p->datatype == DT_MIDI2 || (p->flags & plugflag::kHostControlled))
            return;
        if (p->direction == DR_OUT) {
            if (p->datatype == DT_FSAMPLE) {
                if (IKxAudioMaster* top = p->owner->AudioMaster2()) {
                    // The pin gives up its ordinary registration before it is registered as a
                    // constant, so that it is not entered as both.
                    top->UnRegisterPin(p);
                    top->RegisterConstantPin(p, FixNullCharPtr(text));
                }
            } else {
                // A patch plug's default comes before the module makes its storage: make it
                // now, or the value is lost.
                if (!p->ioVariable)
                    p->CreateBuffer();
                p->SetBufferValue(text);
            }
            p->flags |= plugflag::kPendingOutput;
            return;
        }
        // The tied plug already leads to a replacement, such as the setter output stored by an
        // earlier call, so the new text goes to that output and no second one is made.
        if (p->tiedTo && p->tiedTo->reroutedTo) {
            p = p->tiedTo->reroutedTo;
            continue;
        }
        // A connected input takes its value from its feeder, so the default belongs to that
        // output, or to the rerouted plug if there is one.
        if (!p->connections.empty()) {
            p = p->reroutedTo ? p->reroutedTo : p->connections.front();
            continue;
        }

        // An unconnected input: a setter module gets an output that feeds it.
        IUgContainer* container = p->owner->ParentContainer();
        if (!container)
            return;
        const bool isParameter = (p->flags & plugflag::kParameter) != 0;
        ug_base* setter = isParameter ? container->GetParameterSetter() : container->GetDefaultSetter();
        if (!setter)
            return;
        // The new plug is handed to the setter before it is connected, so that it is already among
        // the setter's plugs when the cable is made.
        auto* source = new UPlug(setter, DR_OUT, p->datatype);
        source->flags = isParameter ? plugflag::kParameter : 0;
        setter->AddPlug(source);
        setter->connect(source, p);
        if (isParameter) {
            source->CreateBuffer();
        } else {
            if (p->datatype == DT_FSAMPLE) {
                if (IKxAudioMaster* top = setter->AudioMaster2())
                    top->RegisterConstantPin(source, FixNullCharPtr(text));
            } else {
                source->CreateBuffer();
                source->SetBufferValue(text);
            }
            source->flags |= plugflag::kPendingOutput;
        }
        // Remembered on the tied plug so that a later default for this pin finds the same output.
        if (p->tiedTo)
            p->tiedTo->reroutedTo = source;
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Connections

void UPlug::DisConnect(UPlug* other)
{
    // One-sided: the other plug still lists this one. DeleteConnection removes both entries.
    removeFirst(connections, other);
}

void UPlug::DeleteConnection(UPlug* other)
{
    removeFirst(connections, other);
    if (other)
        removeFirst(other->connections, this);
}

void UPlug::DeleteConnectors()
{
    // Takes out each occurrence of this plug from a partner's list, even for doubled cables. A
    // plug connected to itself is skipped, because erasing from the list being walked would
    // invalidate the loop.
    for (UPlug* other : connections)
        if (other != this)
            std::erase(other->connections, this);
    connections.clear();
}

bool UPlug::HasNonDefaultConnection() const
{
    if (connections.empty())
        return false;
    if (direction == DR_OUT)
        return true;
    // A default setter counts as no connection. Only the front entry of an input is examined.
    return (connections.front()->owner->flags & ugflag::kDefaultSetter) == 0;
}

// ---------------------------------------------------------------------------------------
// Transmission

void UPlug::Transmit(int64_t time, int size, const void* data) noexcept
{
    // The receiver's own pin index and datatype are passed, not those of this plug.
    for (UPlug* to : connections)
        to->owner->SetPinValue(time, to->pinIndex, to->datatype, data, size);
}

// Sorts the inputs of polyphonic modules by voice and notes where each voice begins. It has to run
// again after connections or voice numbers change, as TransmitPolyphonic relies on both.
void UPlug::indexConnectionsByVoice()
{
    byVoice_.clear();
    for (UPlug* to : connections)
        if (to->owner->flags & ugflag::kPolyphonic)
            byVoice_.push_back({to->owner->voiceNumber, to});
    // Stable: a voice's inputs keep the order of the connections.
    std::stable_sort(byVoice_.begin(), byVoice_.end());
    indexedConnections_ = connections.size();
    // Where each voice's inputs start, so a value finds them at once.
    voiceStart_.clear();
    // The table needs voice numbers from 0 to 4095, since they index an array. With any outside
    // that range it stays empty and TransmitPolyphonic searches the sorted list instead.
    if (!byVoice_.empty() && byVoice_.front().voice >= 0 && byVoice_.back().voice < kMaxIndexedVoice) {
        // The last voice needs an end mark too, hence plus two. Inputs of voices 1, 1 and 3 give
        // five entries, 0, 0, 2, 2, 3: voice 1 spans 0 to 2, voice 2 is empty, voice 3 spans 2 to
        // 3.
        voiceStart_.resize(static_cast<size_t>(byVoice_.back().voice) + 2);
        size_t i = 0;
        for (size_t v = 0; v < voiceStart_.size(); ++v) {
            while (i < byVoice_.size() && static_cast<size_t>(byVoice_[i].voice) < v)
                ++i;
            voiceStart_[v] = static_cast<uint32_t>(i);
        }
    }
}

void UPlug::TransmitPolyphonic(int64_t time, int voice, int size, const void* data) noexcept
{
    // The index counts as current while the number of connections is unchanged, so replacing one
    // cable by another calls for a rebuild. Otherwise the loop below looks at each connection.
    if (indexedConnections_ == connections.size() && !byVoice_.empty()) {
        auto first = byVoice_.begin();
        auto last = first;
        if (!voiceStart_.empty()) {
            // A voice outside the table leaves first equal to last, so nothing is sent.
            if (voice >= 0 && static_cast<size_t>(voice) + 1 < voiceStart_.size()) {
                first += voiceStart_[static_cast<size_t>(voice)];
                last += voiceStart_[static_cast<size_t>(voice) + 1];
            }
        } else {
            // VoiceInput compares by voice alone, so the null input in the search key plays no
            // part.
            std::tie(first, last) = std::equal_range(byVoice_.begin(), byVoice_.end(), VoiceInput{voice, nullptr});
        }
        for (auto it = first; it != last; ++it) {
            ug_base* m = it->input->owner;
            // Still that voice's (voice numbers are set before the index is made).
            if ((m->flags & ugflag::kPolyphonic) && m->voiceNumber == voice)
                m->SetPinValue(time, it->input->pinIndex, it->input->datatype, data, size);
        }
    } else {
        for (UPlug* to : connections) {
            ug_base* m = to->owner;
            if ((m->flags & ugflag::kPolyphonic) && m->voiceNumber == voice)
                m->SetPinValue(time, to->pinIndex, to->datatype, data, size);
        }
    }
    // A value sent at time 0 serves as the start value, so it no longer has to be sent as pending
    // output.
    if (time == 0)
        flags &= static_cast<uint16_t>(~plugflag::kPendingOutput);
}

// Tells the connected modules that the signal starts to stream or has stopped. A single change is
// sent as a stop event, and the plug then counts as static.
void UPlug::TransmitState(int64_t time, state_type newState) noexcept
{
    // Repeating a steady state carries no news. A single change is let through, as each one marks
    // a new value.
    if (newState != STATE_ONE_CHANGE && newState == state)
        return;
    // Two single changes at time 100 send one event: the first stores 100 and leaves the state
    // static, so the second returns here. A change from streaming at that same time is still sent.
    if (newState == STATE_ONE_CHANGE && time == lastTransmitTime && state <= STATE_ONE_CHANGE)
        return;
    state = newState;
    const int32_t type = newState == STATE_STREAMING ? EV_STREAM_START : EV_STREAM_STOP;
    for (UPlug* to : connections) {
        ug_base* m = to->owner;
        // A module of a suspended voice may have old events for this pin in its queue; they are
        // dropped before the new one is added.
        if (m->flags & ugflag::kVoiceSuspended)
            m->DiscardOldPinEvents(to->pinIndex, to->datatype);
        // If no event can be had, this receiver is passed over and the others are still served.
        if (KestrixEvent* e = m->newEvent(time, type, to->pinIndex, 0))
            m->AddEvent(e, to->datatype);
    }
    if (newState == STATE_ONE_CHANGE) {
        lastTransmitTime = time;
        state = STATE_STATIC;
    } else {
        lastTransmitTime = 0;
    }
}

} // namespace kx::engine
