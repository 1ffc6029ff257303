/*
 * Passes the audio of one voice to a single output, choosing the active voice that started last. A
 * helper module is placed on the voice's signal path and cloned with it; each clone sends a short
 * message when its voice starts or ends. The receiving side keeps a start time per clone, picks a
 * voice from those times and then switches both the input pointer and the processing function. The
 * helper must be built and rewired before Open, which sizes the table from the cables that
 * arrived.
 */
#include "parameters/ug_poly_to_mono.h"

#include <algorithm>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/ModuleLookup.h"
#include "parameters/StructuralModules.h"
#include "parameters/StructuralSdkHelpers.h"
#include "sdk/mp_registration.h"

namespace kx::parameters {
using namespace engine;

// ---------------------------------------------------------------------------------------
// ug_poly_to_monoB

ug_poly_to_monoB::ug_poly_to_monoB()
{
    flags |= ugflag::kPolyphonicAggregator | ugflag::kVoiceMonitorIgnore;
}

// Binds output_ to the output plug's buffer address, so the processing functions write directly
// into that buffer.
void ug_poly_to_monoB::assignPlugVariable(int pinId, UPlug* plug)
{
    if (pinId == kOutputPlug)
        plug->audioBufferAddress = &output_;
}

void ug_poly_to_monoB::BuildHelperModule()
{
    IUgContainer* container = ParentContainer();
    // An existing helper makes a second call do nothing.
    if (!container || helper_)
        return;
    ug_base* helper = buildModuleById(L"KX Poly to MonoA");
    if (!helper) {
        message(L"\"KX Poly to MonoA\" is not registered: the output stays silent");
        return;
    }
    container->AddUG(helper);
    helper->setPatchManagerContainer(PatchManagerContainer());
    helper->SetupWithoutCug();
    if (UPlug* lastVoice = helper->GetPlug(L"LastVoice"))
        connect(lastVoice, plugAt(kLastVoicePlug));
    if (UPlug* input = helper->GetPlug(L"Input"))
        input->SetDefault("0");
    helper->setOwner(Owner());
    helper_ = helper;
}

std::unique_ptr<FeedbackTrace> ug_poly_to_monoB::PPSetDownstream()
{
    if (helper_ && !helperRewired_) {
        // Set before any rewiring, because the helper's output is cabled back to this module and
        // the downstream walk can arrive here again. A second pass then goes straight to the base
        // class.
        helperRewired_ = true;
        UPlug* helperIn = helper_->GetPlug(L"Input");
        UPlug* first = plugAt(kFirstInputPlug);
        if (helperIn && first && !first->connections.empty()) {
            // The first cable of the first input serves as the voice's signal. The helper's
            // earlier cables are removed so that this is its only feed.
            UPlug* feeder = first->connections.front();
            while (!helperIn->connections.empty())
                helperIn->DeleteConnection(helperIn->connections.front());
            connect(feeder, helperIn);
            // The helper now lies downstream of the voice's signal and is cloned with it.
            if (auto trace = helperIn->PPSetDownstream())
                return trace;
        }
    }
    return ug_base::PPSetDownstream();
}

int ug_poly_to_monoB::Open()
{
    const UPlug* lastVoice = plugAt(kLastVoicePlug);
    // One entry per cable on the LastVoice plug, which means one per helper clone. Zero marks a
    // voice that is not playing.
    startTimes_.assign(lastVoice ? lastVoice->connections.size() : 0, 0);
    selected_ = -1;
    RunDelayed<ug_poly_to_monoB, &ug_poly_to_monoB::onFirstSample>(sampleClock);
    return ug_adder2::Open();
}

void ug_poly_to_monoB::onFirstSample(KestrixEvent* /*event*/) noexcept
{
    applySelection(0);
}

void ug_poly_to_monoB::HandleEvent(KestrixEvent* event) noexcept
{
    if (event->type() != EV_MIDI) {
        ug_adder2::HandleEvent(event);
        return;
    }
    // Byte 1 is the clone index and byte 2 is nonzero for a start, as PolyToMonoA::onSetPins
    // writes them. MIDI on other pins or of fewer than three bytes is dropped, not passed to the
    // base class.
    const auto* bytes = static_cast<const unsigned char*>(event->data());
    if (event->pinIndex() == kLastVoicePlug && bytes && event->size() >= 3)
        OnVoiceUpdate(bytes[1], bytes[2] != 0, event->timeStamp);
}

// If voice 0 starts at 100 and voice 1 at 200, voice 1 is selected. When voice 1 ends, its entry
// is cleared and the search finds voice 0 with 100. When that ends too, selected_ becomes -1 and
// the output falls silent. Had voice 0 ended first, only its entry would have changed.
void ug_poly_to_monoB::OnVoiceUpdate(int voiceIndex, bool active, int64_t time) noexcept
{
    // A helper whose clone index has no entry (more clones than cables) is ignored.
    if (voiceIndex < 0 || voiceIndex >= static_cast<int>(startTimes_.size()))
        return;
    const int32_t old = selected_;
    auto& start = startTimes_[static_cast<size_t>(voiceIndex)];
    if (active || startTimes_.size() == 1) {
        // A single voice stays selected after it ends.
        selected_ = voiceIndex;
        start = time;
    } else {
        start = 0;
        if (voiceIndex != selected_)
            return;
        // The most recent start wins; the first of equal times; never a voice at 0.
        int64_t best = 0;
        selected_ = -1;
        for (size_t i = 0; i < startTimes_.size(); ++i) {
            if (startTimes_[i] > best) {
                best = startTimes_[i];
                selected_ = static_cast<int32_t>(i);
            }
        }
    }
    // A restart of the selected voice only updates its time; the audio path stays as it is.
    if (selected_ != old)
        applySelection(time);
}

// Translates selected_ into a source pointer, an output state and a processing function. No
// selection or no buffer gives silence, a source that is not streaming is copied as a static
// signal, and a streaming one is copied continuously.
void ug_poly_to_monoB::applySelection(int64_t time) noexcept
{
    UPlug* in = selected_ >= 0 ? plugAt(selected_ + kFirstInputPlug) : nullptr;
    selectedInput_ = in ? in->GetSamplePtr() : nullptr;
    UPlug* out = plugAt(kOutputPlug);
    if (!out)
        return;
    if (!in || !selectedInput_ || in->state != STATE_STREAMING) {
        // Sent even if the output was already static, because the newly selected voice may hold a
        // different value.
        out->TransmitState(time, STATE_ONE_CHANGE);
        ResetStaticOutput();
        if (selectedInput_)
            SetSubProcess(&ug_poly_to_monoB::processStaticCopy);
        else
            SetSubProcess(&ug_poly_to_monoB::processStaticSilence);
        return;
    }
    if (out->state != STATE_STREAMING)
        out->TransmitState(time, STATE_STREAMING);
    SetSubProcess(&ug_poly_to_monoB::processStreamingCopy);
}

// State changes on unselected inputs can be ignored, as applySelection reads the state afresh when
// a voice is chosen.
void ug_poly_to_monoB::onSetPin(int64_t time, UPlug* plug, state_type /*state*/) noexcept
{
    if (selected_ >= 0 && plug == plugAt(selected_ + kFirstInputPlug))
        applySelection(time);
}

void ug_poly_to_monoB::copySelected(int bufferOffset, int sampleFrames) noexcept
{
    // The offset applies to both buffers, so samples keep their place in the block. memmove,
    // unlike memcpy, also permits overlapping buffers.
    if (output_ && selectedInput_)
        std::memmove(output_ + bufferOffset, selectedInput_ + bufferOffset, static_cast<size_t>(sampleFrames) * sizeof(float));
}

void ug_poly_to_monoB::processStreamingCopy(int bufferOffset, int sampleFrames) noexcept
{
    copySelected(bufferOffset, sampleFrames);
}

void ug_poly_to_monoB::processStaticCopy(int bufferOffset, int sampleFrames) noexcept
{
    copySelected(bufferOffset, sampleFrames);
    countDownStaticOutput(sampleFrames);
}

void ug_poly_to_monoB::processStaticSilence(int bufferOffset, int sampleFrames) noexcept
{
    if (output_)
        std::fill_n(output_ + bufferOffset, sampleFrames, 0.0f);
    countDownStaticOutput(sampleFrames);
}

// ---------------------------------------------------------------------------------------
// PolyToMonoA

PolyToMonoA::PolyToMonoA()
{
    // The numbers follow the pin order in kPolyToMonoHelperXml and must change with it.
    initializePin(0, input_);
    initializePin(1, lastVoice_);
    initializePin(2, voiceActive_);
}

int32_t PolyToMonoA::setHost(kxmp::IMpUnknown* host)
{
    // Each voice needs its own helper: the engine module that hosts it runs per voice.
    if (auto* module = host ? dynamic_cast<ug_base*>(host) : nullptr)
        module->SetPolyphonic(true);
    return MpBase2::setHost(host);
}

int32_t PolyToMonoA::open()
{
    const int32_t result = MpBase2::open();
    // A negative index is turned into 0, so the number sent later is a usable table position.
    cloneIndex_ = std::max(cloneIndexOf(*this), 0);
    return result;
}

void PolyToMonoA::onSetPins() noexcept
{
    if (!voiceActive_.isUpdated())
        return;
    // Any value above zero counts as active and only transitions are sent: going from 0 to 1 sends
    // a start, while going from 1 to 0.7 sends nothing.
    const bool active = voiceActive_.getValue() > 0.0f;
    if (active == reportedActive_)
        return;
    reportedActive_ = active;
    const unsigned char message[3] = {0xF0, static_cast<unsigned char>(cloneIndex_ & 0xFF),
                                      static_cast<unsigned char>(active ? 1 : 0)};
    lastVoice_.send(message, 3);
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// Input stays last because it is the adder pin that multiplies: applySelection finds voice n's
// plug at n + kFirstInputPlug.
constexpr const char* kPolyToMonoXml = R"(<PluginList>
<Plugin id="KX Poly to Mono" name="Poly to Mono" category="Special">
  <Audio>
    <Pin name="Output" datatype="float" rate="audio" direction="out"/>
    <Pin name="LastVoice" datatype="midi" direction="in" private="true"/>
    <Pin name="Input" datatype="float" rate="audio" isAdderInputPin="true"/>
  </Audio>
</Plugin>
</PluginList>)";

constexpr const char* kPolyToMonoHelperXml = R"(<PluginList>
<Plugin id="KX Poly to MonoA" name="Poly to Mono helper" category="Debug">
  <Audio>
    <Pin name="Input" datatype="float" rate="audio" linearInput="false"/>
    <Pin name="LastVoice" datatype="midi" direction="out" private="true"/>
    <Pin name="VoiceActive" hostConnect="Voice/Active" datatype="float" isPolyphonic="true"/>
  </Audio>
</Plugin>
</PluginList>)";

// Both halves are registered together, since BuildHelperModule looks the helper up by its id.
const bool registered = [] {
    internalSdk::Register<ug_poly_to_monoB>::withXml(kPolyToMonoXml);
    kxmp::Register<PolyToMonoA>::withXml(kPolyToMonoHelperXml);
    return true;
}();

} // namespace

// Referring to this function keeps the object file, and with it the two registrations, in a
// static-library link.
void linkPolyToMonoModules() { (void)registered; }

} // namespace kx::parameters
