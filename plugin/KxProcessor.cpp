/*
 * Runs the engine for the host: a process call's parameter changes, events and audio are fed to
 * the engine in pieces no longer than the prepared block, and audio, silence flags and output
 * events come back. Initialisation builds the graph, sizes the buses and channel-pointer arrays
 * from it and starts a sender thread; activation makes the graph ready to play. Service wakes the
 * sender when the outgoing ring holds frames, and the sender gathers them in its own buffer and
 * passes whole frames to the peer. Incoming messages enter a second ring. The link mutex guards
 * the peer and host context; atomics and semaphores carry wake and stop signals.
 */
#include "plugin/KxProcessor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "engine/KxAudioMaster.h"
#include "foundation/UnicodeConversions.h"
#include "parameters/MidiBuffer3.h"
#include "foundation/FiniteSamples.h"
#include "plugin/KxLinkProtocol.h"
#include "plugin/MyVstPluginFactory.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace kx::plugin {
using namespace foundation;
using namespace engine;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Flush-to-zero and denormals-are-zero for one process call; the host's mode comes back
// afterwards.
class ScopedFlushDenormals {
public:
    // The bits are ORed into the saved register, so the host's rounding mode and exception masks
    // stay in force during the call.
    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    // Bit 15 of the SSE control register: a result too small for a normal float becomes zero.
    static constexpr unsigned kFlushToZero = 0x8000;
    // Bit 6 of the same register: a denormal operand is read as zero.
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
};

// Transport bits the engine's record shares with the host's: playing, cycle active, and
// the validity of project time, tempo, bar position, cycle and time signature.
constexpr uint32 kTransportBits = 0x3E06;

// Forces a host offset into the block: in a block of 512 frames, 512 becomes 511 and -3 becomes 0.
// An empty block gives 0 without calling std::clamp, whose upper bound of -1 would lie below the
// lower one, which is undefined.
int32_t clampOffset(int32 offset, int32_t frames) noexcept
{
    return frames <= 0 ? 0 : std::clamp<int32_t>(offset, 0, frames - 1);
}

std::u16string busName(const std::wstring& name) { return QdUnicodeConversions::ToUtf16(name); }

} // namespace

KxProcessor::KxProcessor()
    : toController_(link::kQueueBytes), fromController_(link::kQueueBytes)
{
    runtime_.setMessageQues(this);
    // Reserved here so that translateEvents, which stops adding at the capacity, does not allocate
    // on the audio thread.
    eventOrder_.reserve(kOrderedEvents);
}

KxProcessor::KxProcessor(KestrixRuntime::ResourceReader reader, std::wstring resourceFolder, int32_t latencyConstraint)
    : runtime_(std::move(reader), std::move(resourceFolder), latencyConstraint),
      toController_(link::kQueueBytes),
      fromController_(link::kQueueBytes)
{
    runtime_.setMessageQues(this);
    eventOrder_.reserve(kOrderedEvents);
}

// A std::thread destroyed while joinable ends the process, so the thread is joined here too, for a
// processor destroyed without terminate(). After terminate() this does nothing.
KxProcessor::~KxProcessor() { stopCommunication(); }

void KxProcessor::prepare(bool open)
{
    // At least one frame, so that silence_ is not empty: process() takes its piece length from the
    // size of silence_.
    const int32 maxBlock = std::max<int32>(processSetup.maxSamplesPerBlock, 1);
    const int rate = static_cast<int>(processSetup.sampleRate);
    const bool realtime = processSetup.processMode != kOffline;
    // Initialising builds without opening: activation usually brings another rate and
    // block size, and the graph can often move to them instead of being built again.
    if (open)
        runtime_.prepareToPlay(this, rate, maxBlock, realtime);
    else
        runtime_.prepareGraph(this, rate, maxBlock, realtime);
    silence_.assign(static_cast<size_t>(maxBlock), 0.0f);
}

tresult PLUGIN_API KxProcessor::initialize(FUnknown* context)
{
    // Read before createBusses(), which uses it to decide between stereo and mono buses.
    stereoPairs_ = MyVstPluginFactory::GetInstance()->identity().outputsAsStereoPairs;
    // The graph has to be built before createBusses(), which asks it for its channel counts and
    // MIDI needs.
    prepare(false);
    tresult result;
    {
        // The sender reads the host context under this same lock.
        std::lock_guard<std::mutex> lock(linkMutex_);
        result = AudioEffect::initialize(context);
    }
    if (result == kResultOk)
        createBusses();
    startCommunication();
    return result;
}

void KxProcessor::createBusses()
{
    // Clears the old buses first, so a repeated call does not add a second set.
    removeBusses();
    const std::shared_ptr<KxAudioMaster> master = runtime_.audioMaster();
    const int inputs = master ? master->getNumInputs() : 0;
    const int outputs = master ? master->getNumOutputs() : 0;
    // These sizes become the limit on engine channels for process(): host channels beyond them are
    // not passed on.
    inputs_.assign(static_cast<size_t>(inputs), nullptr);
    outputs_.assign(static_cast<size_t>(outputs), nullptr);

    const std::u16string inputName = busName(L"AudioInput");
    int c = 0;
    // Pairs are made while two channels remain, and the loop after it turns the rest into mono
    // buses. Five inputs give stereo buses at channels 0 and 2 and a mono bus at 4; with
    // stereoPairs_ off, all five are mono.
    for (; stereoPairs_ && inputs - c >= 2; c += 2)
        addAudioInput(inputName.c_str(), SpeakerArr::kStereo);
    for (; c < inputs; ++c)
        addAudioInput(inputName.c_str(), SpeakerArr::kMono);

    MyVstPluginFactory* factory = MyVstPluginFactory::GetInstance();
    // Outputs are split the same way, with c as the channel index for the name: a stereo bus is
    // named after the first channel of its pair.
    c = 0;
    for (; stereoPairs_ && outputs - c >= 2; c += 2)
        addAudioOutput(busName(factory->GetOutputsName(c)).c_str(), SpeakerArr::kStereo);
    for (; c < outputs; ++c)
        addAudioOutput(busName(factory->GetOutputsName(c)).c_str(), SpeakerArr::kMono);

    if (master && master->wantsMidi())
        addEventInput(busName(L"Event Input").c_str(), 16);
    if (master && master->sendsMidi())
        addEventOutput(busName(L"Event Output").c_str(), 16);
}

tresult PLUGIN_API KxProcessor::terminate()
{
    // Joined before the lock is taken. The sender takes linkMutex_ for each send, so joining it
    // with the lock held could wait for ever.
    stopCommunication();
    std::lock_guard<std::mutex> lock(linkMutex_);
    return AudioEffect::terminate();
}

tresult PLUGIN_API KxProcessor::setActive(TBool state)
{
    if (state)
        prepare(true);
    return AudioEffect::setActive(state);
}

// A negative latency is reported as 0; cast directly to unsigned, -1 would become 4294967295.
uint32 PLUGIN_API KxProcessor::getLatencySamples() { return static_cast<uint32>(std::max(runtime_.getLatencySamples(), 0)); }

// -----------------------------------------------------------------------------------------
// Host state

tresult PLUGIN_API KxProcessor::getState(IBStream* stream)
{
    if (!stream)
        return kInvalidArgument;
    std::string text;
    runtime_.getPresetState(text, isActive());
    return link::writeStateBlob(stream, text) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API KxProcessor::setState(IBStream* stream)
{
    // The blob is read into a local string first, so a failed read returns before the runtime is
    // touched.
    std::string text;
    if (link::readStateBlob(stream, text) != link::StateReadResult::ok)
        return kResultFalse;
    runtime_.setPresetState(text, isActive());
    return kResultOk;
}

// -----------------------------------------------------------------------------------------
// Link

tresult PLUGIN_API KxProcessor::connect(IConnectionPoint* other)
{
    // Waits for a send in progress to finish before the peer changes.
    std::lock_guard<std::mutex> lock(linkMutex_);
    return AudioEffect::connect(other);
}

tresult PLUGIN_API KxProcessor::disconnect(IConnectionPoint* other)
{
    std::lock_guard<std::mutex> lock(linkMutex_);
    return AudioEffect::disconnect(other);
}

tresult PLUGIN_API KxProcessor::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    const void* data = nullptr;
    uint32 size = 0;
    if (link::binaryPayload(message, data, size)) {
        // The host may call from several threads; the lock keeps the bytes of two messages from
        // mixing in the queue.
        std::lock_guard<std::mutex> lock(notifyMutex_);
        if (link::appendWholeMessage(fromController_, data, size))
            return kResultOk;
        droppedIncoming_.fetch_add(1);
        return kResultFalse;
    }
    if (!message->getAttributes())
        return kResultFalse;
    return AudioEffect::notify(message);
}

void KxProcessor::onQueDataAvailable() noexcept
{
    // Several wakes collapse into one: the first call sets the flag and releases the semaphore,
    // and later calls find the flag set until the sender clears it at its next pass. Three calls
    // in between thus leave one permit, not three.
    if (!wakePending_.exchange(true))
        wake_.release();
}

void KxProcessor::Service() noexcept
{
    if (toController_.hasUnreadPublished())
        onQueDataAvailable();
}

void KxProcessor::startCommunication()
{
    if (thread_.joinable())
        return;
    stop_.store(false);
    // The last run may have ended without using its stop permit. Left in place, it would cut the
    // first spacing wait of the new thread short.
    while (stopSignal_.try_acquire()) {
    }
    thread_ = std::thread([this] { CommunicationProc(); });
}

void KxProcessor::stopCommunication()
{
    if (!thread_.joinable())
        return;
    // The flag is set before the permits are released, so the thread sees it on waking. It may be
    // waiting on either semaphore, idle on wake_ or spacing sends on stopSignal_, so both are
    // released.
    stop_.store(true);
    wake_.release();
    stopSignal_.release();
    thread_.join();
}

void KxProcessor::CommunicationProc()
{
    while (!stop_.load()) {
        // Raised before any bytes leave the ring, so that hasUnsentFrames() still answers yes
        // while they are in outgoing_ during the pass.
        sending_.store(true);
        // Cleared before the ring is read. A frame published during the pass can then set the flag
        // again and leave a permit for the next one; cleared afterwards, it would wipe out that
        // wake.
        wakePending_.store(false);
        sendReadyFrames();
        sending_.store(false);
        const auto sent = std::chrono::steady_clock::now();
        // The first pass has already run without a wake, so frames published before the thread
        // started do not wait for one.
        wake_.acquire();
        // The controller reads its messages on a timer of tens of ms: a render faster than
        // real time would wake this thread once per engine period for nothing, so sends are
        // spaced. Frames published meanwhile wait in the ring and go at the next send.
        const auto next = sent + kSendSpacing;
        // If the last pass ended at 0 ms, a wake at 3 ms waits until 10 ms, while a wake at 25 ms
        // goes straight on. Waiting on stopSignal_ instead of sleeping lets stopCommunication()
        // end the wait early.
        if (!stop_.load() && std::chrono::steady_clock::now() < next)
            stopSignal_.try_acquire_until(next);
    }
}

void KxProcessor::sendReadyFrames()
{
    for (;;) {
        // Take what the ring holds into a flat buffer, so a frame that wraps round the
        // ring's end goes out in one piece. Bytes the host could not take stay here (up to
        // the ring's size; beyond that they wait in the ring).
        const int32_t room = link::kQueueBytes - static_cast<int32_t>(outgoing_.size());
        const int32_t take = std::min(toController_.readyBytes(), room);
        if (take > 0) {
            const size_t at = outgoing_.size();
            outgoing_.resize(at + static_cast<size_t>(take));
            toController_.popString(take, outgoing_.data() + at);
        }
        if (outgoing_.empty())
            return;
        bool corrupt = false;
        const int32_t whole =
            link::wholeFramesPrefix(outgoing_.data(), static_cast<int32_t>(outgoing_.size()), link::kQueueBytes, corrupt);
        // No whole frame at the front means one of two things. Corrupt bytes give no boundary to
        // resume from, so the whole buffer is dropped and counted, and the loop turns to what the
        // ring holds next. Otherwise the start of the frame is kept until the rest arrives.
        if (whole == 0) {
            if (corrupt) {
                droppedOutgoing_.fetch_add(static_cast<uint32_t>(outgoing_.size()));
                outgoing_.clear();
                continue;
            }
            return;  // the rest of a frame is still being written
        }
        // A batch of whole frames up to the batch size; a larger single frame goes alone.
        int32_t batch = 0;
        // Walks the frames by the length stored 8 bytes into each header, copied out because
        // frames need not be aligned. Were the limit 100 bytes, frames of 40, 50 and 30 would give
        // a batch of 90, since the third would make it 120. The test for batch > 0 lets an
        // oversized first frame through; without it the batch would stay 0 and the loop would not
        // advance.
        while (batch < whole) {
            int32_t length = 0;
            std::memcpy(&length, outgoing_.data() + batch + 8, sizeof length);
            const int32_t frame = link::kFrameHeaderBytes + length;
            if (batch > 0 && batch + frame > link::kLargestBatchBytes)
                break;
            batch += frame;
        }
        link::SendResult sent;
        {
            // Held from reading the context and the peer until the send returns, so neither can be
            // replaced halfway.
            std::lock_guard<std::mutex> lock(linkMutex_);
            sent = link::sendBinaryMessage(getHostContext(), getPeer(), outgoing_.data(), static_cast<uint32>(batch));
        }
        if (sent == link::SendResult::noMessage)
            return;  // the host gave no message object: try again at the next wake
        // With no peer the bytes are counted and then erased below like sent ones, so they do not
        // fill the buffer while nobody is connected.
        if (sent == link::SendResult::noPeer)
            droppedOutgoing_.fetch_add(static_cast<uint32_t>(batch));
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + batch);
    }
}

// -----------------------------------------------------------------------------------------
// Audio

void KxProcessor::midiPacket(int32_t sampleOffset, const unsigned char* packet) noexcept
{
    // The translator calls this with offsets counted from the start of the host block, while the
    // engine counts from the start of the piece: offset 700 in a piece starting at 512 arrives as
    // 188. pieceMaster_ is set just while processPiece() translates events.
    if (pieceMaster_)
        pieceMaster_->MidiIn(sampleOffset - pieceStart_, packet, 8);
}

void KxProcessor::silenceOutputs(ProcessData& data) noexcept
{
    if (!data.outputs || data.numSamples <= 0)
        return;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        if (!bus.channelBuffers32)
            continue;
        for (int32 c = 0; c < bus.numChannels; ++c)
            if (float* out = bus.channelBuffers32[c])
                std::fill_n(out, data.numSamples, 0.0f);
        // One bit for each channel, so two channels give binary 11. At 64 channels the shift would
        // equal the width of the type, which is undefined, hence the separate case.
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64{0} : ((uint64{1} << bus.numChannels) - 1);
    }
}

void KxProcessor::guardOutputs(ProcessData& data) noexcept
{
    if (!data.outputs)
        return;
    const int engineOutputs = static_cast<int>(outputs_.size());
    // Counts on across buses, matching the way processPiece() assigns engine channels to them.
    int channel = 0;
    uint32_t replaced = 0;
    for (int32 b = 0; b < data.numOutputs && channel < engineOutputs; ++b) {
        const AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; c < bus.numChannels && channel < engineOutputs; ++c, ++channel) {
            // The flags have 64 bits, so a channel from 64 upwards has none and is checked.
            const bool silent = c < 64 && (bus.silenceFlags >> c & 1) != 0;
            if (float* out = bus.channelBuffers32 && !silent ? bus.channelBuffers32[c] : nullptr)
                replaced += replaceNonFinite(out, data.numSamples);
        }
    }
    if (replaced > 0)
        nonFiniteOutput_.fetch_add(replaced, std::memory_order_relaxed);
}

void KxProcessor::applyParameters(ProcessData& data, KxAudioMaster& master, int32_t start, int32_t frames,
                                  int32_t blockFrames) noexcept
{
    IParameterChanges* changes = data.inputParameterChanges;
    if (!changes)
        return;
    const int32 queues = changes->getParameterCount();
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue)
            continue;
        // The last point of a queue stands for the whole block: with points at 10 and 200, the
        // value at 200 is the one applied. NaN is refused here because std::clamp would let it
        // through.
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0.0;
        if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultOk || std::isnan(value))
            continue;
        offset = clampOffset(offset, blockFrames);
        // The offset belongs to a single piece, so a change is applied once although every piece
        // walks all the queues. Offset 600 is skipped by the piece 0 to 511 and applied at 88 in
        // the piece starting at 512.
        if (offset < start || offset >= start + frames)
            continue;
        value = std::clamp(value, 0.0, 1.0);
        const ParamID id = queue->getParameterId();
        unsigned char packet[8];
        if (KxNoteTranslator::controllerPacket(id, value, packet))
            master.MidiIn(offset - start, packet, 8);
        else
            master.setParameterNormalizedDsp(offset - start, static_cast<int>(id), static_cast<float>(value));
    }
}

void KxProcessor::updateTransport(ProcessData& data, KxAudioMaster& master) noexcept
{
    const ProcessContext* context = data.processContext;
    if (!runtime_.tempoWanted() || !context)
        return;
    // The fields are copied even if the host marks them as not valid; the validity bits kept in
    // flags tell the engine which ones count.
    timeInfo_.ppqPos = context->projectTimeMusic;
    timeInfo_.tempo = context->tempo;
    timeInfo_.barStartPos = context->barPositionMusic;
    timeInfo_.cycleStartPos = context->cycleStartMusic;
    timeInfo_.cycleEndPos = context->cycleEndMusic;
    timeInfo_.timeSigNumerator = context->timeSigNumerator;
    timeInfo_.timeSigDenominator = context->timeSigDenominator;
    // Keeps the shared bits and also sets bit 0 while the transport plays: playing with a valid
    // tempo, 0x402, becomes 0x403.
    timeInfo_.flags = static_cast<int32_t>((context->state & kTransportBits) | ((context->state & ProcessContext::kPlaying) ? 1u : 0u));
    master.UpdateTempo(&timeInfo_);
}

void KxProcessor::processPiece(ProcessData& data, KxAudioMaster& master, int32_t start, int32_t frames) noexcept
{
    const int32_t blockFrames = data.numSamples;
    // Parameters and events go in before DoProcess, so that they can take effect within this piece
    // at their own offsets.
    applyParameters(data, master, start, frames, blockFrames);

    pieceMaster_ = &master;
    pieceStart_ = start;
    if (IEventList* events = data.inputEvents)
        translateEvents(*events, start, frames, blockFrames);
    pieceMaster_ = nullptr;

    const int engineInputs = static_cast<int>(inputs_.size());
    int inputCount = 0;
    if (data.inputs)
        for (int32 b = 0; b < data.numInputs; ++b) {
            const AudioBusBuffers& bus = data.inputs[b];
            for (int32 c = 0; c < bus.numChannels && inputCount < engineInputs; ++c, ++inputCount) {
                const float* in = bus.channelBuffers32 ? bus.channelBuffers32[c] : nullptr;
                // A missing buffer counts as silent. The engine then reads silence_, which is long
                // enough because process() limits a piece to its size.
                const bool silent = !in || (c < 64 && (bus.silenceFlags >> c & 1));
                master.setInputSilent(inputCount, silent);
                inputs_[static_cast<size_t>(inputCount)] = silent ? silence_.data() : in + start;
            }
        }
    const int engineOutputs = static_cast<int>(outputs_.size());
    int outputCount = 0;
    if (data.outputs)
        for (int32 b = 0; b < data.numOutputs; ++b) {
            const AudioBusBuffers& bus = data.outputs[b];
            for (int32 c = 0; c < bus.numChannels && outputCount < engineOutputs; ++c, ++outputCount) {
                float* out = bus.channelBuffers32 ? bus.channelBuffers32[c] : nullptr;
                // A channel without a host buffer stays null rather than becoming an offset from
                // null.
                outputs_[static_cast<size_t>(outputCount)] = out ? out + start : nullptr;
            }
        }

    // Read before DoProcess, so that it stands for the first frame of this piece when the MIDI
    // output is matched to host offsets.
    const int64_t blockStart = master.SampleClock();
    master.DoProcess(frames, inputs_.data(), outputs_.data(), inputCount, outputCount, 1, 1, 0);
    if (parameters::MidiBuffer3* ring = master.getMidiOutputBuffer())
        midiOut_.MidiToHost(*ring, blockStart, frames, start, data.outputEvents);
}

void KxProcessor::translateEvents(IEventList& events, int32_t start, int32_t frames, int32_t blockFrames) noexcept
{
    // Every receiver files an event after those not later than it: in time order that place
    // is found at once, in another order by a search through the block's events. So a list
    // out of order (which hosts may send) is handed on sorted, events of one offset in the
    // host's order; one longer than the room made for sorting goes as it came.
    const int32 count = events.getEventCount();
    int32 valid = count;
    int32_t last = INT32_MIN;
    bool ordered = true;
    eventOrder_.clear();
    for (int32 i = 0; i < count; ++i) {
        Event e{};
        if (events.getEvent(i, e) != kResultOk) {
            // A failed read ends the list, and the unsorted pass below stops at the same place.
            valid = i;
            break;
        }
        const int32_t offset = clampOffset(e.sampleOffset, blockFrames);
        if (offset < start || offset >= start + frames)
            continue;
        // Offsets are compared after clamping, and just those inside this piece count, so disorder
        // elsewhere in the block does not cause a sort.
        ordered = ordered && offset >= last;
        last = std::max(last, offset);
        if (eventOrder_.size() < eventOrder_.capacity())
            eventOrder_.emplace_back(offset, i);
    }
    // A full buffer may have left events out, so it is not used; the list is read again in the
    // host's order.
    if (ordered || eventOrder_.size() == eventOrder_.capacity()) {
        for (int32 i = 0; i < valid; ++i) {
            Event e{};
            if (events.getEvent(i, e) != kResultOk)
                break;
            e.sampleOffset = clampOffset(e.sampleOffset, blockFrames);
            if (e.sampleOffset >= start && e.sampleOffset < start + frames)
                notes_.translate(e, *this);
        }
        return;
    }
    // Pairs compare by offset, then by index, which keeps the host's order among equal offsets.
    // Offsets 30, 10, 10 at indexes 0, 1, 2 sort to (10,1), (10,2), (30,0).
    std::sort(eventOrder_.begin(), eventOrder_.end());
    for (const auto& [offset, index] : eventOrder_) {
        Event e{};
        if (events.getEvent(index, e) != kResultOk)
            continue;
        e.sampleOffset = offset;
        notes_.translate(e, *this);
    }
}

tresult PLUGIN_API KxProcessor::process(ProcessData& data)
{
    ScopedFlushDenormals flushDenormals;
    if (data.symbolicSampleSize != kSample32)
        return kResultFalse;
    // Done before the engine is locked for the block, so that the access below sees what prepare()
    // leaves behind.
    if (runtime_.preparePending())
        prepare(true);
    KestrixRuntime::ProcessAccess access = runtime_.lockForProcess();
    // Without an engine the block still succeeds, with its outputs zeroed and flagged silent.
    if (!access) {
        silenceOutputs(data);
        return kResultOk;
    }
    KxAudioMaster& master = *access.master;
    if (data.numSamples <= 0) {
        // A call without frames still delivers parameters. With a block length of 0 all offsets
        // clamp to 0, and the window of one frame from 0 accepts them; an empty window would drop
        // them all.
        applyParameters(data, master, 0, 1, 0);
        return kResultOk;
    }
    updateTransport(data, master);
    // A block longer than the prepared maximum runs in pieces that fit the buffers made for it.
    const int32_t piece = std::max<int32_t>(static_cast<int32_t>(silence_.size()), 1);
    for (int32_t start = 0; start < data.numSamples; start += piece)
        processPiece(data, master, start, std::min(piece, data.numSamples - start));

    if (data.outputs) {
        int first = 0;
        const int engineOutputs = static_cast<int>(outputs_.size());
        for (int32 b = 0; b < data.numOutputs; ++b) {
            AudioBusBuffers& bus = data.outputs[b];
            // Engine channels left for this bus: with 3 engine outputs and two stereo buses, the
            // first maps 2 channels (mask 11) and the second 1 (mask 1). Once they are used up,
            // mapped is 0.
            const int mapped = std::clamp(engineOutputs - first, 0, std::max<int>(bus.numChannels, 0));
            const uint64_t mask = mapped >= 64 ? ~uint64_t{0} : (uint64_t{1} << mapped) - 1;
            bus.silenceFlags = master.updateSilenceFlags(first, mapped) & mask;
            first += mapped;
        }
    }
    // Has to follow the loop above, since it skips channels by the silence flags set there.
    guardOutputs(data);
    return kResultOk;
}

} // namespace kx::plugin
