// ug_base events (audio thread): DoProcess cutting a piece at its event times, putting pin
// values in place, event handling, queueing pin values and sending output values. plugAt
// is here so that the event path can inline it.
#include "engine/ug_base.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/KestrixEventPool.h"
#include "sdk/MpBlob.h"

namespace kx::engine {
using namespace foundation;

// Runs a module's process function over a piece of audio and applies queued events at their exact
// sample. DoProcess goes straight to the function when the queue is empty, otherwise
// processWithEvents cuts the piece at the time stamps, stores pin values in the module's variables
// and passes each event to HandleEvent. SetPinValue queues incoming values, while
// SendPendingOutputChanges sends changed outputs on. sampleClock ties these together: it moves on
// by the frames just processed and decides which events are due. plugAt answers null for an index
// out of range, so its callers check.
UPlug* ug_base::plugAt(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(plugs.size()) ? plugs[static_cast<size_t>(index)] : nullptr;
}

void ug_base::DoProcess(int bufferOffset, int sampleFrames) noexcept
{
    // Most pieces of most modules have no event: one call, no event walk.
    if (isEventListEmpty()) {
        if (sampleFrames > 0) {
            (this->*processFunction_)(bufferOffset, sampleFrames);
            sampleClock += sampleFrames;
        }
        return;
    }
    processWithEvents(bufferOffset, sampleFrames);
}

// With the clock at 1000, 64 frames and one event at 1020, the function runs for 20 frames, the
// event is handled, and the function runs for the other 44 at an offset 20 further on.
void ug_base::processWithEvents(int bufferOffset, int sampleFrames) noexcept
{
    int remaining = sampleFrames;
    while (!isEventListEmpty()) {
        const int64_t due = firstEvent()->timeStamp;
        // An event stamped before the module's clock is due now: no negative span.
        int span = remaining;
        if (due < sampleClock + remaining)
            span = due > sampleClock ? static_cast<int>(due - sampleClock) : 0;
        if (span > 0) {
            (this->*processFunction_)(bufferOffset, span);
            sampleClock += span;
            remaining -= span;
            // Reached only when the first event lies at or past the end of the piece; it stays
            // queued for a later one.
            if (remaining == 0)
                return;
            bufferOffset += span;
        }

        // All values due now are stored before any handler runs, so a handler for one pin already
        // sees the new values of other pins changed at the same time. Stopping at the first later
        // event relies on the list being in time order.
        for (KestrixEvent* e = firstEvent(); e && e->timeStamp <= sampleClock; e = nextEvent(e))
            if (e->type() == EV_PIN_VALUE) {
                UpdateInputVariable(e);
                e->valueApplied = true;
            }

        while (!isEventListEmpty() && firstEvent()->timeStamp <= sampleClock) {
            // Taken off the list before handling, because a handler may add events. The loop reads
            // the head again each round, so an event added for this same time is still handled
            // now.
            KestrixEvent* e = popFirst();
            // Added by a handler of this very time, after the values were put in place.
            if (e->type() == EV_PIN_VALUE && !e->valueApplied)
                UpdateInputVariable(e);
            HandleEvent(e);
            KestrixEventPool::release(e);
        }
    }
    if (remaining > 0) {
        (this->*processFunction_)(bufferOffset, remaining);
        sampleClock += remaining;
    }
}

void ug_base::UpdateInputVariable(KestrixEvent* event) noexcept
{
    UPlug* plug = plugAt(event->pinIndex());
    if (!plug || !plug->ioVariable)
        return;
    // For text and blobs the size counts bytes: with a 4-byte wchar_t, 12 bytes make 3 characters.
    // Null data leaves those variables as they were.
    const void* data = event->data();
    const int32_t size = event->size();
    void* var = plug->ioVariable;
    switch (plug->datatype) {
    case DT_ENUM:
        *static_cast<int16_t*>(var) = static_cast<int16_t>(event->inlineInt());
        break;
    case DT_TEXT:
        if (data)
            static_cast<std::wstring*>(var)->assign(static_cast<const wchar_t*>(data), static_cast<size_t>(size) / sizeof(wchar_t));
        break;
    case DT_DOUBLE:
        if (data && size >= 8)
            std::memcpy(var, data, sizeof(double));
        break;
    case DT_BOOL:
        *static_cast<bool*>(var) = event->inlineInt() != 0;
        break;
    case DT_FLOAT:
    case DT_INT:
        std::memcpy(var, event->inlineBytes(), 4);
        break;
    case DT_BLOB:
        if (data)
            static_cast<MpBlob*>(var)->setValueRaw(size, data);
        break;
    case DT_STRING_UTF8:
        if (data)
            static_cast<std::string*>(var)->assign(static_cast<const char*>(data), static_cast<size_t>(size));
        break;
    default:
        break;
    }
}

void ug_base::HandleEvent(KestrixEvent* event) noexcept
{
    switch (event->type()) {
    case EV_VOICE_SUSPEND:
    case EV_VOICE_OUTPUT_STATE:
    case EV_VOICE_PEAK:
    case EV_VOICE_DONE_CHECK:
        applyVoiceEvent(event);
        break;
    case EV_CALL:
        runDelayedCall(event);
        break;
    case EV_PIN_VALUE:
    case EV_STREAM_START:
    case EV_STREAM_STOP: {
        UPlug* plug = plugAt(event->pinIndex());
        if (!plug)
            break;
        const bool starts = event->type() == EV_STREAM_START;
        // A stream start leaves the plug streaming. A single value or a stream stop shows as one
        // change only while onSetPin runs, then the plug falls back to static.
        plug->state = starts ? STATE_STREAMING : STATE_ONE_CHANGE;
        onSetPin(event->timeStamp, plug, plug->state);
        if (!starts)
            plug->state = STATE_STATIC;
        break;
    }
    default:
        break;
    }
}

void ug_base::applyVoiceEvent(KestrixEvent* event) noexcept
{
    if (!parentContainer_)
        return;
    // Voice events reuse the event's fields: the inline integer is the voice index, the pin index
    // carries an output state, and parm2 holds the bits of a float peak.
    const int voiceIndex = event->inlineInt();
    const int64_t time = event->timeStamp;
    if (event->type() == EV_VOICE_SUSPEND) {
        parentContainer_->suspendVoice(time, voiceIndex);
        return;
    }
    IUgVoice* voice = parentContainer_->voiceAt(voiceIndex);
    if (!voice)
        return;
    switch (event->type()) {
    case EV_VOICE_OUTPUT_STATE:
        // INT64_MAX stands for an output that is still streaming, so no silence has begun.
        voice->setOutputSilenceTime(event->pinIndex() == STATE_STREAMING ? INT64_MAX : time);
        break;
    case EV_VOICE_PEAK: {
        float peak = 0.0f;
        std::memcpy(&peak, &event->mp.parm2, sizeof peak);
        voice->setPeakLevel(peak);
        // Only a voice still marked as sounding gets a silence time here; an earlier one is kept,
        // so repeated peak reports do not push it later.
        if (event->pinIndex() != STATE_STREAMING && voice->outputSilenceTime() == INT64_MAX)
            voice->setOutputSilenceTime(time);
        voice->DoneCheck(time);
        break;
    }
    default:
        voice->DoneCheck(time);
        break;
    }
}

void ug_base::SetPinValue(int64_t time, int pinIndex, int datatype, const void* data, int size) noexcept
{
    if (datatype == DT_MIDI2 && !takesMidi(pinIndex, data, size))
        return;
    // A suspended module does not work through its queue, so older values for the pin are dropped
    // first. MIDI is exempt, since each message counts and not just the latest.
    if ((flags & ugflag::kVoiceSuspended) && datatype != DT_MIDI2)
        DiscardOldPinEvents(pinIndex, datatype);
    KestrixEvent* e = newEvent(time, datatype == DT_MIDI2 ? EV_MIDI : EV_PIN_VALUE, pinIndex, 0);
    if (!e)
        return;
    // Small values travel inside the event with their size in parm2; larger, empty or null ones go
    // through setPayload. If that fails, the event returns to the pool and the value is not sent.
    if (size > 0 && size <= kxmp::kMpEventInlineBytes && data) {
        std::memcpy(e->inlineBytes(), data, static_cast<size_t>(size));
        e->mp.parm2 = size;
    } else if (!e->pool->setPayload(e, data, size)) {
        KestrixEventPool::release(e);
        return;
    }
    // The bytes are a pointer to a counted object. The added reference keeps the object alive
    // while the event waits, and holdsReference records that the event has one to give back.
    if (datatype == DT_BLOB2 && size >= static_cast<int>(sizeof(void*))) {
        kxmp::IMpUnknown* object = nullptr;
        std::memcpy(&object, e->inlineBytes(), sizeof object);
        if (object) {
            object->addRef();
            e->holdsReference = true;
        }
    }
    AddEvent(e, datatype);
}

void ug_base::SendPinsCurrentValue(int64_t time, UPlug* plug) noexcept
{
    if (!plug)
        return;
    const void* var = plug->ioVariable;
    // Declared outside the switch because bytes may still point to it when Transmit runs. Enums
    // and bools are widened into it, as the receiving side reads them as a 4-byte integer.
    int32_t word = 0;
    const void* bytes = &word;
    int size = 0;
    if (var) {
        switch (plug->datatype) {
        case DT_ENUM:
            word = *static_cast<const int16_t*>(var);
            size = 4;
            break;
        case DT_FLOAT:
        case DT_INT:
            std::memcpy(&word, var, 4);
            size = 4;
            break;
        case DT_BOOL:
            word = *static_cast<const bool*>(var) ? 1 : 0;
            size = 4;
            break;
        case DT_TEXT: {
            const auto& text = *static_cast<const std::wstring*>(var);
            bytes = text.data();
            size = static_cast<int>(text.size() * sizeof(wchar_t));
            break;
        }
        case DT_DOUBLE:
        case DT_BLOB2:
            bytes = var;
            size = 8;
            break;
        case DT_BLOB: {
            const auto& blob = *static_cast<const MpBlob*>(var);
            bytes = blob.getData();
            size = blob.getSize();
            break;
        }
        case DT_STRING_UTF8: {
            const auto& text = *static_cast<const std::string*>(var);
            bytes = text.data();
            size = static_cast<int>(text.size());
            break;
        }
        default:
            break;
        }
    }
    plug->Transmit(time, size, bytes);
}

void ug_base::SendPendingOutputChanges() noexcept
{
    for (UPlug* p : plugs) {
        if (!p->isOut() || (p->flags & plugflag::kPendingOutput) == 0)
            continue;
        // Audio plugs announce only a state, as their samples lie in a buffer; other types send
        // the current value. Several changes before this call go out as one, with the latest
        // value.
        if (p->datatype == DT_FSAMPLE)
            p->TransmitState(sampleClock, STATE_ONE_CHANGE);
        else
            SendPinsCurrentValue(sampleClock, p);
        p->flags &= static_cast<uint16_t>(~plugflag::kPendingOutput);
    }
}

void ug_base::OnUiMsg(int id, my_input_stream& stream)
{
    // A suspended voice's module stays asleep even when a message arrives; Resume wakes it later
    // if events are waiting. The message itself is delivered either way.
    if (sleeping && (flags & ugflag::kVoiceSuspended) == 0)
        Wake();
    OnUiNotify2(id, stream);
}

} // namespace kx::engine
