/*
 * Runs SDK plug-ins as engine modules: events and buffers go in, values, streaming states and
 * messages come out. DoProcess takes the events of a piece off the list, points the plug-in at its
 * part of the block, runs it and then moves sampleClock on. Calls the plug-in makes back into its
 * host end in the shared transmit and report methods, which rely on lastBlockPosition_ and
 * sampleClock still describing the running piece. ug_plugin3Base adds the SDK host calls and the
 * iterators over pins and clones.
 */
#include "engine/ug_plugin3.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

#include "engine/IModuleHostServices.h"
#include "engine/KestrixEventPool.h"
#include "engine/Module_Info.h"
#include "engine/SharedLookupTables.h"
#include "foundation/FilePaths.h"
#include "foundation/IdToLong.h"
#include "foundation/SdkMessageFrame.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/my_msg_que_stream.h"
#include "os/FileSystem.h"
#include "sdk/gui/ProtectedFile.h"

namespace kx::engine {
using namespace foundation;

// Null when the module has no master or its master does not implement IModuleHostServices, so each
// caller tests the result before use.
IModuleHostServices* moduleHostServices(const ug_base& module) noexcept
{
    return dynamic_cast<IModuleHostServices*>(module.AudioMaster2());
}

namespace {

// Room kept for GUI messages at Open, so the common small ones need no allocation.
constexpr size_t kMessageScratchBytes = 1024;

// Datatypes whose values are not bounded by the eight inline bytes of an event.
bool hasVariableSize(EPlugDataType datatype) noexcept
{
    // transmitPin refuses more than eight bytes for a type not listed here, so a new type of
    // unbounded size must be added.
    switch (datatype) {
    case DT_TEXT:
    case DT_MIDI2:
    case DT_BLOB:
    case DT_CLASS:
    case DT_STRING_UTF8:
        return true;
    default:
        return false;
    }
}

// Files given to modules: absolute paths of regular files only (never a pipe or device that
// could block, never a path relative to the host's working folder).
kxmp::MpPtr<ProtectedFile2> openModuleFile(const std::string& path)
{
    if (path.empty() || path.front() != '/' || !kx::os::isRegularFile(path))
        return {};
    return kxmp::MpPtr<ProtectedFile2>::attach(ProtectedFile2::open(path));
}

} // namespace

std::wstring resolveModuleFilename(const ug_base& module, const std::wstring& name)
{
    IModuleHostServices* services = moduleHostServices(module);
    if (!services || name.empty())
        return {};
    // A relative name is resolved inside the resource folder: it may not climb out of it.
    if (name.front() != L'/' && !kx::os::isSafeRelativePath(PathToBytes(name)))
        return {};
    return services->ResolveFilename(name, GetExtension(name));
}

// ---------------------------------------------------------------------------------------
// ug_sdk_adapter

void ug_sdk_adapter::DoProcess(int blockPosition, int sampleFrames) noexcept
{
    // The end of the piece is exclusive: with sampleClock 1000 and 64 frames, an event at 1063
    // belongs to this piece and one at 1064 waits. Testing only the first event relies on time
    // order.
    if (isEventListEmpty() || firstEvent()->timeStamp >= sampleClock + sampleFrames) {
        // No event in this piece: nothing to take off the list or to give back.
        if (blockPosition != lastBlockPosition_)
            giveBuffers(blockPosition);
        processPlugin(sampleFrames, nullptr);
        // The clock moves after the plug-in has run, because transmitStreaming adds the plug-in's
        // position to sampleClock during the call.
        sampleClock += sampleFrames;
        return;
    }
    processPieceWithEvents(blockPosition, sampleFrames);
}

// Two chains are built over the same events: mp.next for the plug-in and next for the release loop
// at the end. Time deltas count from the start of the piece, so with start 1000 an event at 1010
// gets 10 and a late one at 990 gets 0.
void ug_sdk_adapter::processPieceWithEvents(int blockPosition, int sampleFrames) noexcept
{
    const int64_t start = sampleClock;
    const int64_t end = start + sampleFrames;

    // Take the events of the piece off the list and chain their MpEvent blocks; the engine
    // links (prev/next) of a taken event keep the chain for deleting it afterwards.
    KestrixEvent* first = nullptr;
    KestrixEvent* last = nullptr;
    while (!isEventListEmpty() && firstEvent()->timeStamp < end) {
        KestrixEvent* e = popFirst();
        const int32_t type = e->type();
        // Types outside the SDK range are handled and released here, before the plug-in runs and
        // whatever their time within the piece.
        if (type < kxmp::EVENT_PIN_SET || type > kxmp::EVENT_GRAPH_START) {
            HandleEvent(e);
            KestrixEventPool::release(e);
            continue;
        }
        // An event that was due before the module's clock is due at the start of the piece.
        e->mp.timeDelta = e->timeStamp > start ? static_cast<int32_t>(e->timeStamp - start) : 0;
        e->mp.next = nullptr;
        e->next = nullptr;
        if (last) {
            last->mp.next = &e->mp;
            last->next = e;
        } else {
            first = e;
        }
        last = e;
    }

    if (blockPosition != lastBlockPosition_)
        giveBuffers(blockPosition);
    processPlugin(sampleFrames, first);
    sampleClock = end;

    // The next pointer is read before the release, since a released event belongs to the pool
    // again.
    for (KestrixEvent* e = first; e;) {
        KestrixEvent* next = e->next;
        KestrixEventPool::release(e);
        e = next;
    }
}

void ug_sdk_adapter::giveBuffers(int blockPosition) noexcept
{
    // Only when the piece starts elsewhere in the block than the last one: the pointers
    // change then, and only the audio plugs have any.
    const int position = std::max(blockPosition, 0);
    // The plug-in gets pointers to the first sample of the piece, not of the block: at position 32
    // each buffer is moved on by 32 floats.
    for (UPlug* plug : audioPlugs_) {
        float* buffer = plug->GetSamplePtr();
        setPluginBuffer(plug->pinIndex, buffer ? buffer + position : nullptr);
    }
    lastBlockPosition_ = position;
}

void ug_sdk_adapter::makeFaultTexts()
{
    const std::wstring name = DebugModuleName();
    // The order must follow the Fault enum, since reportOnce uses the fault as the index.
    faultTexts_ = {name + L" sending data out INPUT pin.",
                   name + L" sending data with negative timestamp. Please inform module vendor.",
                   name + L" Error: DSP Module setting streaming on INPUT pin"};
}

int ug_sdk_adapter::Open()
{
    audioPlugs_.clear();
    for (UPlug* plug : plugs)
        if (plug->datatype == DT_FSAMPLE)
            audioPlugs_.push_back(plug);
    ug_base::Open();
    makeFaultTexts();
    // The plug-in is opened before giveBuffers runs, which needs the audioPlugs_ list made above.
    // The buffers are set whatever the plug-in's result is.
    const int32_t result = openPlugin();
    giveBuffers(0);
    return result;
}

bool ug_sdk_adapter::BypassPin(UPlug* in, UPlug* out)
{
    if (!ug_base::BypassPin(in, out))
        return false;
    // The output pin is pointed at the input's samples. The clamp covers the -1 left by
    // OnBufferReassigned, which would otherwise point before the buffer.
    float* buffer = in->GetSamplePtr();
    setPluginBuffer(out->pinIndex, buffer ? buffer + std::max(lastBlockPosition_, 0) : nullptr);
    return true;
}

void ug_sdk_adapter::BuildHelperModule()
{
    if (hasFlags(ugflag::kCloned | ugflag::kClonedMidi))
        CreateMidiRedirector(this);
}

bool ug_sdk_adapter::PPGetActiveFlag()
{
    Module_Info* description = getModuleType();
    if ((flags & ugflag::kPPDownstreamVisited) && description && description->UniqueId() == L"KX Patch Point out") {
        UPlug* second = plugAt(1);
        if (second && second->connections.empty())
            flags |= ugflag::kVoiceMonitorIgnore;
    }
    return ug_base::PPGetActiveFlag();
}

ug_base* ug_sdk_adapter::Clone(CUGLookupList& /*list*/)
{
    // The description is used because Create() gives an adapter without a plug-in, or null for
    // ug_kxmp. SetupClone is skipped when nothing was built.
    Module_Info* description = getModuleType();
    ug_base* clone = description ? description->BuildSynthOb() : nullptr;
    if (clone)
        SetupClone(clone);
    return clone;
}

void ug_sdk_adapter::reportOnce(Fault fault) noexcept
{
    // One bit per fault: kNegativeTime is 1, so its bit is 2. With no master the bit stays clear,
    // so the fault can still be reported later.
    const uint32_t bit = 1u << fault;
    IKxAudioMaster* top = AudioMaster2();
    if ((reported_ & bit) || !top)
        return;
    reported_ |= bit;
    // Before Open the module is still being built (not on the audio thread): make the texts now.
    if (faultTexts_[fault].empty())
        makeFaultTexts();
    top->ugmessage(faultTexts_[fault], 0);
}

int32_t ug_sdk_adapter::transmitPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) noexcept
{
    UPlug* plug = plugAt(pinId);
    if (!plug)
        return kxmp::MP_FAIL;
    if (!plug->isOut()) {
        reportOnce(kOutputOnInput);
        return kxmp::MP_FAIL;
    }
    if (blockPosition < 0) {
        reportOnce(kNegativeTime);
        return kxmp::MP_FAIL;
    }
    // A null pointer is accepted only with size 0. Nine bytes for a float pin are refused, while
    // nine bytes of text pass.
    if (size < 0 || (size > 0 && !data) || (size > kxmp::kMpEventInlineBytes && !hasVariableSize(plug->datatype)))
        return kxmp::MP_FAIL;
    // The plug-in counts from the start of its piece, so block start 4800, piece at 32 and
    // position 5 give 4837. This needs lastBlockPosition_ to be set before processPlugin runs.
    const int64_t blockStart = audioMaster ? audioMaster->BlockStartClock() : 0;
    plug->Transmit(blockStart + std::max(lastBlockPosition_, 0) + static_cast<int64_t>(blockPosition), size, data);
    return kxmp::MP_OK;
}

int32_t ug_sdk_adapter::transmitStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) noexcept
{
    UPlug* plug = plugAt(pinId);
    if (!plug)
        return kxmp::MP_FAIL;
    if (!plug->isOut()) {
        reportOnce(kStreamingOnInput);
        return kxmp::MP_FAIL;
    }
    if (blockPosition < 0) {
        reportOnce(kNegativeTime);
        return kxmp::MP_FAIL;
    }
    // The base here is sampleClock, the start of the running piece: 1000 and position 5 give 1005.
    plug->TransmitState(sampleClock + blockPosition, isStreaming ? STATE_STREAMING : STATE_ONE_CHANGE);
    return kxmp::MP_OK;
}

int32_t ug_sdk_adapter::reportLatency(int32_t samples) noexcept
{
    // Without a master or host services the report is dropped but still answered with MP_OK. With
    // a maximum of 512, 900 becomes 512 and -3 becomes 0.
    IKxAudioMaster* top = AudioMaster2();
    IModuleHostServices* services = moduleHostServices(*this);
    if (!top || !services)
        return kxmp::MP_OK;
    // Compensation cannot go beyond its maximum, and a negative latency means none.
    const int32_t limit = std::max(top->latencyCompensationMax(), 0);
    services->SetModuleLatency(Handle(), std::clamp(samples, 0, limit));
    return kxmp::MP_OK;
}

int32_t ug_sdk_adapter::goToSleep() noexcept
{
    SleepMode();
    return kxmp::MP_OK;
}

int32_t ug_sdk_adapter::blockSize() const noexcept { return audioMaster ? audioMaster->BlockSize() : 0; }

float ug_sdk_adapter::sampleRate() const noexcept { return audioMaster ? audioMaster->SampleRate() : 0.0f; }

int32_t ug_sdk_adapter::resolveUtf8(const char* name, kxmp::IString* out)
{
    if (!name || !out)
        return kxmp::MP_FAIL;
    // Names and paths are the file system's bytes, UTF-8 or not.
    const std::wstring full = resolveModuleFilename(*this, PathToWide(name));
    if (full.empty())
        return kxmp::MP_FAIL;
    const std::string bytes = PathToBytes(full);
    return out->setData(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The path is not resolved here, so a relative one fails in openModuleFile. On success detach()
// passes the reference to the caller, who must release it.
int32_t ug_sdk_adapter::openUtf8(const char* path, kxmp::IMpUnknown** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (!path)
        return kxmp::MP_FAIL;
    auto file = openModuleFile(path);
    if (!file)
        return kxmp::MP_FAIL;
    *out = static_cast<kxmp::IProtectedFile2*>(file.detach());
    return kxmp::MP_OK;
}

// ---------------------------------------------------------------------------------------
// ug_plugin3Base

int ug_plugin3Base::Open()
{
    // The first of a clone chain receives the GUI messages of the whole chain.
    if (CloneOf() == this)
        messageBytes_.reserve(kMessageScratchBytes);
    return ug_sdk_adapter::Open();
}

void ug_plugin3Base::OnUiNotify2(int id, my_input_stream& stream)
{
    if (id != kSdkMessageId)
        return;
    int32_t messageId = 0;
    int32_t size = 0;
    // The frame bounds the stream; a size beyond what the frame holds is refused whole.
    if (!readSdkHeader(stream, messageId, size))
        return;
    // The buffer only grows: after a 100-byte message a 40-byte one leaves it at 100, and the real
    // length travels in size.
    if (messageBytes_.size() < static_cast<size_t>(size))
        messageBytes_.resize(static_cast<size_t>(size));
    // A failed read drops the message before any clone has seen part of it; a message of size 0
    // has nothing to read and is still delivered.
    if (size > 0 && !stream.Read(messageBytes_.data(), static_cast<unsigned>(size)))
        return;
    // Each adapter from this one to the end of the chain gets the same bytes. A suspended voice is
    // not woken but still gets the message.
    for (ug_base* m = this; m; m = m->nextClone) {
        auto* adapter = dynamic_cast<ug_plugin3Base*>(m);
        if (!adapter)
            continue;
        if (m->sleeping && !(m->flags & ugflag::kVoiceSuspended))
            m->Wake();
        adapter->receiveFromGui(messageId, size, messageBytes_.data());
    }
}

int32_t ug_plugin3Base::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    // Each cast picks the base part the id names, as the parts have different addresses and a void
    // pointer cannot be adjusted later. No reference is added.
    if (iid == kxmp::MP_IID_UNKNOWN || iid == kxmp::MP_IID_HOST)
        *out = static_cast<kxmp::IMpHost*>(this);
    else if (iid == kxmp::MP_IID_PROCESSOR_HOST)
        *out = static_cast<kxmp::IKxmpHost*>(this);
    else if (iid == kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT)
        *out = static_cast<kxmp::IEmbeddedFileSupport*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data)
{
    return transmitPin(blockPosition, pinId, size, data);
}

int32_t ug_plugin3Base::setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming)
{
    return transmitStreaming(blockPosition, pinId, isStreaming != 0);
}

int32_t ug_plugin3Base::setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming)
{
    return transmitStreaming(blockPosition, pinId, isStreaming);
}

int32_t ug_plugin3Base::sleep() { return goToSleep(); }

int32_t ug_plugin3Base::sendMessageToGui(int32_t id, int32_t size, const void* data)
{
    IModuleHostServices* services = moduleHostServices(*this);
    IWriteableQue* queue = services ? services->MessageQueToGui() : nullptr;
    return queue != nullptr && writeSdkFrame(*queue, Handle(), id, size, data) ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t ug_plugin3Base::getBlockSize(int32_t& size)
{
    size = blockSize();
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::getSampleRate(float& rate)
{
    rate = sampleRate();
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::getHandle(int32_t& handle)
{
    handle = Handle();
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::getHostId(int32_t maxChars, wchar_t* id)
{
    static constexpr wchar_t kHostId[] = L"Kestrix";
    if (!id || maxChars < 1)
        return kxmp::MP_FAIL;
    // One place is kept for the terminator and a short buffer cuts the name: maxChars 4 copies 3
    // characters, "Kes", while 20 copies all 7.
    const size_t n = std::min(static_cast<size_t>(maxChars) - 1, std::size(kHostId) - 1);
    std::wmemcpy(id, kHostId, n);
    id[n] = L'\0';
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::getHostVersion(int32_t& version)
{
    version = kHostVersion;
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::createPinIterator(kxmp::IMpPinIterator** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    if (!(flags & ugflag::kOpen))
        if (IKxAudioMaster* top = AudioMaster2())
            top->ugmessage(DebugModuleName() + L": Can't iterate pins in constructor. use open() method instead.", 0);
    *out = new MpPinIterator(this);
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::isCloned(int32_t* result)
{
    if (!result)
        return kxmp::MP_FAIL;
    *result = (flags & ugflag::kPolyphonic) ? 1 : 0;
    return kxmp::MP_OK;
}

// The walk starts at CloneOf(), so a call from a later clone still covers the chain from its first
// member.
int32_t ug_plugin3Base::createCloneIterator(void** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = static_cast<kxmp::IMpCloneIterator*>(new Sdk3CloneIterator(CloneOf()));
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::allocateSharedMemory(const wchar_t* name, void** out, float rate, int32_t size,
                                             int32_t& needsInitialise)
{
    return ug_base::allocateSharedMemory(name, out, rate, size, needsInitialise, SLS_PER_INSTANCE);
}

int32_t ug_plugin3Base::resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* result)
{
    if (!name || !result || maxChars < 1)
        return kxmp::MP_FAIL;
    const std::wstring full = resolveModuleFilename(*this, name);
    // A path cut to fit would name another file: refuse rather than truncate.
    if (full.empty() || full.size() >= static_cast<size_t>(maxChars)) {
        result[0] = L'\0';
        return kxmp::MP_FAIL;
    }
    // The size test left room for the terminator: a path of 10 characters needs maxChars of 11 or
    // more, and 11 are copied.
    std::wmemcpy(result, full.c_str(), full.size() + 1);
    return kxmp::MP_OK;
}

int32_t ug_plugin3Base::openProtectedFile(const wchar_t* name, kxmp::IProtectedFile** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (!name)
        return kxmp::MP_FAIL;
    auto file = openModuleFile(PathToBytes(resolveModuleFilename(*this, name)));
    if (!file)
        return kxmp::MP_FAIL;
    *out = new LegacyProtectedFile(std::move(file));
    return kxmp::MP_OK;
}

// ---------------------------------------------------------------------------------------
// Iterators

UPlug* MpPinIterator::current() const noexcept { return module_ ? module_->plugAt(index_) : nullptr; }

int32_t MpPinIterator::getCount(int32_t& count)
{
    count = module_ ? static_cast<int32_t>(module_->plugs.size()) : 0;
    return kxmp::MP_OK;
}

int32_t MpPinIterator::first()
{
    index_ = 0;
    return current() ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t MpPinIterator::next()
{
    // The index stops once there is no current plug: with three plugs it goes 0, 1, 2, 3 and stays
    // at 3.
    if (current())
        ++index_;
    return current() ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t MpPinIterator::getPinId(int32_t& id)
{
    const UPlug* plug = current();
    id = plug ? plug->pinIndex : -1;
    return plug ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t MpPinIterator::getPinDirection(int32_t& direction)
{
    const UPlug* plug = current();
    direction = plug ? plug->direction : 0;
    return plug ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t MpPinIterator::getPinDatatype(int32_t& datatype)
{
    const UPlug* plug = current();
    datatype = plug ? plug->datatype : 0;
    return plug ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t Sdk3CloneIterator::first()
{
    current_ = chainStart_;
    return current_ ? kxmp::MP_OK : kxmp::MP_FAIL;
}

// Unlike the pin iterator, this hands out the current member and then moves on, so a new iterator
// gives the first clone without a call to first().
int32_t Sdk3CloneIterator::next(kxmp::IMpUnknown** plugin)
{
    if (!plugin)
        return kxmp::MP_FAIL;
    *plugin = nullptr;
    if (!current_)
        return kxmp::MP_FAIL;
    // A chain member that is not a ug_plugin3Base yields MP_OK with a null plug-in, so callers
    // must test the pointer as well as the result.
    if (auto* adapter = dynamic_cast<ug_plugin3Base*>(current_))
        *plugin = adapter->GetKxmpPlugin();
    current_ = current_->nextClone;
    return kxmp::MP_OK;
}

} // namespace kx::engine
