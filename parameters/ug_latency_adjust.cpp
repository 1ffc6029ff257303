/*
 * Holds signals back by a latency in samples, so that a path can be lined up with slower ones. The
 * audio module sends each sample through a circular line, which open() must size before any
 * processing; pin changes are announced at the output just as late as the samples. The event
 * module keeps no buffer: it moves the timestamps of the events it receives and puts them straight
 * into the queues of the connected modules. Both are registered while static objects are
 * initialised.
 */
#include "parameters/ug_latency_adjust.h"

#include <algorithm>
#include <cstring>

#include "engine/CModuleFactory.h"
#include "engine/KestrixEventPool.h"
#include "engine/Module_Info.h"
#include "parameters/StructuralModules.h"
#include "parameters/StructuralSdkHelpers.h"
#include "sdk/mp_registration.h"

namespace kx::parameters {
using namespace engine;

// ---------------------------------------------------------------------------------------
// LatencyAdjust

LatencyAdjust::LatencyAdjust()
{
    initializePin(0, input_);
    initializePin(1, output_);
}

int32_t LatencyAdjust::open()
{
    // Delay compensation sets the latency on the engine module that hosts this one (and its
    // voice clones copy it); a clone that still has none takes the first instance's.
    if (latency_ == 0)
        if (const ug_base* host = hostingModuleOf(*this))
            latency_ = std::max(host->getLatency(), 0);
    if (latency_ == 0)
        if (auto* first = dynamic_cast<LatencyAdjust*>(firstCloneOf(*this)); first && first != this)
            latency_ = first->latency_;
    // The clamp comes before the line is sized, so a negative latency becomes 0 and the line never
    // exceeds kMaxLatency samples.
    latency_ = std::clamp(latency_, 0, kMaxLatency);
    line_.assign(static_cast<size_t>(latency_), 0.0f);
    position_ = 0;
    chooseSubProcess();
    return MpBase2::open();
}

void LatencyAdjust::chooseSubProcess() noexcept
{
    // Zero latency needs its own routine: the delaying one returns without writing any output when
    // the line is empty.
    if (latency_ > 0)
        setSubProcess(&LatencyAdjust::subProcessDelay);
    else
        setSubProcess(&LatencyAdjust::subProcessPassThrough);
}

void LatencyAdjust::onGraphStart() noexcept
{
    MpBase2::onGraphStart();
    output_.setStreaming(false);
    chooseSubProcess();
    // A constant input passes without a step.
    std::fill(line_.begin(), line_.end(), input_.getValue());
}

// With a latency of 64, a change at block position 10 is announced at 74.
void LatencyAdjust::onSetPins() noexcept
{
    const bool streaming = input_.isStreaming();
    // The change reaches the output when the delayed signal does.
    output_.setStreaming(streaming, getBlockPosition() + latency_);
    if (!streaming) {
        // Play the delay line out before sleeping.
        resetSleepCounter();
        // The line still holds latency_ older samples, so they are added to the countdown that was
        // just reset.
        raiseSleepCountdown(getSleepCountdown() + latency_);
    }
}

// The slot at p holds the sample written one full line length ago. With a length of 3, p runs 0,
// 1, 2, 0, and the input of sample 0 leaves at sample 3. The position is kept between calls, so a
// block may be processed in pieces.
void LatencyAdjust::subProcessDelay(int32_t sampleFrames) noexcept
{
    const float* in = input_.getBuffer();
    float* out = output_.getBuffer();
    const int32_t length = static_cast<int32_t>(line_.size());
    if (!in || !out || length == 0)
        return;
    const int32_t start = getBlockPosition();
    in += start;
    out += start;
    float* line = line_.data();
    int32_t p = position_;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const float delayed = line[p];
        line[p] = in[i];  // read before the write: the input and output may share a buffer
        out[i] = delayed;
        if (++p == length)
            p = 0;
    }
    position_ = p;
}

void LatencyAdjust::subProcessPassThrough(int32_t sampleFrames) noexcept
{
    const float* in = input_.getBuffer();
    float* out = output_.getBuffer();
    if (!in || !out)
        return;
    const int32_t start = getBlockPosition();
    // memmove, since the input and output may share a buffer.
    std::memmove(out + start, in + start, static_cast<size_t>(sampleFrames) * sizeof(float));
}

// ---------------------------------------------------------------------------------------
// LatencyAdjustEventBased2

ug_base* LatencyAdjustEventBased2::Clone(CUGLookupList& list)
{
    auto* clone = static_cast<LatencyAdjustEventBased2*>(ug_base::Clone(list));
    if (clone) {
        clone->setLatency(getLatency());
        clone->datatype_ = datatype_;
    }
    return clone;
}

// Takes over the event: it is either released here or handed to the first destination, so the
// caller must not touch it afterwards.
void LatencyAdjustEventBased2::forward(KestrixEvent* event) noexcept
{
    const UPlug* out = plugAt(kOutputPlug);
    if (!out || !out->isOut() || out->connections.empty()) {
        KestrixEventPool::release(event);
        return;
    }
    // With a latency of 64, an event at 100 leaves at 164, while one stamped 0 stays at 0.
    if (event->timeStamp != 0)
        event->timeStamp += getLatency();

    // Copies first, while the original still holds its payload.
    const void* data = event->data();
    const int32_t size = data ? event->size() : 0;
    for (size_t i = 1; i < out->connections.size(); ++i) {
        UPlug* to = out->connections[i];
        ug_base* destination = to->owner;
        KestrixEvent* copy = destination->newEvent(event->timeStamp, event->type(), to->pinIndex, 0);
        // A destination whose copy cannot be made is skipped; the others still get theirs.
        if (!copy)
            continue;
        if (!copy->pool->setPayload(copy, data, size)) {
            KestrixEventPool::release(copy);
            continue;
        }
        // The payload is then an interface pointer, and copying its bytes adds no reference, so
        // each copy takes its own.
        if (event->holdsReference) {
            kxmp::IMpUnknown* object = nullptr;
            std::memcpy(&object, copy->inlineBytes(), sizeof object);
            if (object) {
                object->addRef();
                copy->holdsReference = true;
            }
        }
        destination->AddEvent(copy, to->datatype);
    }

    UPlug* first = out->connections.front();
    // The event was addressed to a pin of this module and needs the destination's pin index
    // instead.
    event->mp.parm1 = first->pinIndex;
    event->valueApplied = false;
    first->owner->AddEvent(event, first->datatype);
}

void LatencyAdjustEventBased2::DoProcess(int /*bufferOffset*/, int sampleFrames) noexcept
{
    // Drains the whole list, even events due after this block, since each carries its own time.
    while (!isEventListEmpty()) {
        KestrixEvent* e = popFirst();
        if (e->type() == EV_PIN_VALUE || e->type() == EV_MIDI) {
            forward(e);
            continue;
        }
        HandleEvent(e);
        KestrixEventPool::release(e);
    }
    sampleClock += sampleFrames;
    SleepMode();
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

const bool registered = [] {
    module_description_dsp record;
    record.id = "KX LatencyAdjust-eventbased2";
    record.nameNumber = 474;
    record.groupNumber = 32829;
    record.CreateObject = &LatencyAdjustEventBased2::CreateObject;
    record.flags = moduleflag::kOnStructure;
    CModuleFactory::Instance().RegisterModule(record);
    // Its module XML stands in the system modules' PluginList.
    kxmp::Register<LatencyAdjust>::withId(L"KX LatencyAdjust");
    return true;
}();

} // namespace

// A call from elsewhere makes the linker keep this object file, and with it the registrations
// above.
void linkLatencyAdjustModules() { (void)registered; }

} // namespace kx::parameters
