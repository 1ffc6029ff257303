/*
 * Keeps a container's patch parameters and carries values between host, MIDI automation, preset
 * documents and engine. Parameters are added first; InitializeAllParameters then builds the tables
 * that host automation and voice starts read. An automation message is looked up in a map sorted
 * by id and passed to the parameters found there. Changes that parameters report arrive in
 * onValueChanged and run through sendValue, which starts and stops voices for gates, to
 * sendValuePt2, which transmits to the connected plugs. MIDI learn changes the same map and holds
 * its replies until the queue to the controller has room.
 */
#include "parameters/DspPatchManager.h"

#include <algorithm>
#include <cstring>

#include "engine/FeedbackTrace.h"
#include "engine/UPlug.h"
#include "engine/Voice.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/ControllerType.h"
#include "parameters/MidiAutomationIds.h"
#include "parameters/ParameterMessages.h"
#include "parameters/PersistanceFactory.h"
#include "parameters/PresetState.h"
#include "parameters/UgContainerPatchHost.h"
#include "parameters/VoiceControlState.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

using namespace midi_automation;

// Automation ids: kind in the top 8 bits (foundation/HostControls.h).
constexpr int32_t kKindCc = 2;
constexpr int32_t kKindRpn = 3;
constexpr int32_t kKindNrpn = 4;
constexpr int32_t kKindBender = 6;
constexpr int32_t kKindChannelPressure = 7;

// The shift leaves the top 8 bits: 0x02000040 gives kind 2. The low 24 bits are dropped, so ids
// that differ only in controller or key share a kind.
int32_t kindOf(int32_t id) noexcept { return id >> 24; }

// The accepted kinds all lie below 18, so a learning parameter is not mapped to the id of a single
// note.
bool isLearnable(int32_t id) noexcept
{
    if (id < 0) return false;
    const int32_t kind = kindOf(id);
    return kind == kKindCc || kind == kKindRpn || kind == kKindNrpn || kind == kKindBender || kind == kKindChannelPressure;
}

// Succeeds only when exactly four bytes are stored; otherwise out keeps the caller's value. memcpy
// avoids any demand on the alignment or real type of the raw bytes.
bool readInt32(const dsp_patch_parameter_base& parameter, int32_t voice, int32_t& out) noexcept
{
    const RawView raw = parameter.GetValueRaw2(0, voice);
    if (raw.size != static_cast<int32_t>(sizeof out) || raw.data == nullptr) return false;
    std::memcpy(&out, raw.data, sizeof out);
    return true;
}

// A missing value or one of another size reads as 0.0, so the caller cannot tell it from a stored
// zero.
float readFloat(const dsp_patch_parameter_base& parameter, int32_t voice) noexcept
{
    float value = 0.0f;
    const RawView raw = parameter.GetValueRaw2(0, voice);
    if (raw.size == static_cast<int32_t>(sizeof value) && raw.data != nullptr) std::memcpy(&value, raw.data, sizeof value);
    return value;
}

// A gate is open while its stored value is above zero, whatever the value type.
bool gateIsOpen(const dsp_patch_parameter_base& parameter, int32_t voice) noexcept
{
    const RawView raw = parameter.GetValueRaw2(0, voice);
    if (raw.data == nullptr || raw.size <= 0) return false;
    if (raw.size == 1) return *static_cast<const uint8_t*>(raw.data) != 0;
    if (raw.size != 4) return false;
    // Four bytes may hold a float or an integer, and the size cannot tell them apart. The
    // persistence id decides: 22 is read as a float, the rest as int32.
    if (parameter.persistenceId() == 22) return readFloat(parameter, voice) > 0.0f;
    int32_t value = 0;
    return readInt32(parameter, voice, value) && value > 0;
}

} // namespace

// The data-entry table gets its full size here, filled with zeros, so that MIDI decoding has no
// need to grow it on the audio thread.
DspPatchManager::DspPatchManager(ug_container* container, std::unique_ptr<IPatchManagerContainer> engine)
    : container_(container), engine_(std::move(engine)), dataEntry_(kDataEntrySlots, 0)
{
}

DspPatchManager::~DspPatchManager() = default;

// ---------------------------------------------------------------------------------------
// Building

dsp_patch_parameter_base* DspPatchManager::AddParam(std::unique_ptr<dsp_patch_parameter_base> parameter)
{
    if (!parameter) return nullptr;
    // The host is set before the caller sees the parameter, so Initialize in addParameterFromXml
    // already runs with a host in place.
    parameter->setHost(this);
    // Each parameter has at most one map entry: mapping later never allocates.
    automationMap_.reserve(parameters_.size() + 1);
    // Grows in step with parameters_, because voiceListOf uses a parameter's position in one list
    // as the index into the other. The entry stays null until setupContainerHandles finds the
    // container.
    voiceLists_.push_back(nullptr);
    parameters_.push_back(std::move(parameter));
    return parameters_.back().get();
}

dsp_patch_parameter_base* DspPatchManager::createPatchParameter(int32_t persistenceId)
{
    // A null from the factory passes through AddParam as null, and addParameterFromXml reports it
    // as false.
    return AddParam(PersistanceFactory::Instance().CreateObject(persistenceId));
}

bool DspPatchManager::addParameterFromXml(int32_t persistenceId, TiXmlElement* element)
{
    dsp_patch_parameter_base* parameter = createPatchParameter(persistenceId);
    if (parameter == nullptr) return false;
    parameter->Initialize(element);
    return true;
}

// Call after the parameters have been added: one added later is missing from the host index table
// and from polyphonic_ until this runs again. The first loop completes both tables before the
// second sends any value.
void DspPatchManager::InitializeAllParameters()
{
    hostIndexTable_.assign(parameters_.size(), nullptr);
    polyphonic_.clear();
    for (const auto& p : parameters_) {
        engine_->registerMessageTarget(*p, p->Handle());
        const int32_t index = p->hostIndex();
        if (index >= 0 && index <= kMaxHostIndex) {
            // The starting size is only a guess. With 10 parameters and a host index of 40 the
            // table grows to 41 entries; the gaps stay null and setParameterNormalized skips them.
            // If two parameters share an index, the later one takes the entry.
            if (static_cast<size_t>(index) >= hostIndexTable_.size()) hostIndexTable_.resize(static_cast<size_t>(index) + 1, nullptr);
            hostIndexTable_[static_cast<size_t>(index)] = p.get();
        }
        if (p->isPolyphonic()) polyphonic_.push_back(p.get());
    }
    for (const auto& p : parameters_) {
        if (!p->isPolyphonic()) {
            // Tempo transmission is requested before the timing parameter's own initial value goes
            // out.
            if (p->isTiming()) engine_->startTempoTransmission();
            sendValuePt2(*p, 0, nullptr, true);
        } else if (p->isPolyphonicGate()) {
            // Zero bytes are what gateIsOpen reads as closed, for the one-byte and four-byte types
            // alike. A negative type size is raised to 0 first, since converting it to size_t
            // would ask for a huge string.
            const std::string closed(static_cast<size_t>(std::max(p->typeSize(), 0)), '\0');
            for (int32_t key = 0; key < kKeys; ++key)
                p->vst_automate2(0, key, closed.data(), static_cast<int32_t>(closed.size()), false);
        }
    }
}

// Matches by module handle over the parameters that exist at the call, so it has to follow their
// creation and run once for each container whose voices they serve.
void DspPatchManager::setupContainerHandles(ug_container* container)
{
    const int32_t handle = engine_->handleOf(container);
    for (size_t i = 0; i < parameters_.size(); ++i)
        if (parameters_[i]->moduleHandle() == handle) voiceLists_[i] = container;
}

// Walks from the polyphonic parameters of this container to the plugs behind their connections.
// The first feedback trace ends the walk and passes to the caller; null means that no connection
// reported one.
std::unique_ptr<FeedbackTrace> DspPatchManager::InitSetDownstream(ug_container* container)
{
    const int32_t handle = engine_->handleOf(container);
    for (const auto& p : parameters_) {
        if (!p->isPolyphonic() || p->moduleHandle() != handle) continue;
        for (UPlug* plug : p->plugs()) {
            for (UPlug* downstream : plug->connections) {
                if (std::unique_ptr<FeedbackTrace> trace = downstream->PPSetDownstream()) return trace;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Lookups and connections

dsp_patch_parameter_base* DspPatchManager::GetParameter(int32_t handle)
{
    return findParameterByHandle(parameters_, handle);
}

// Linear search in creation order; the first match wins and null means none.
dsp_patch_parameter_base* DspPatchManager::GetParameter(int32_t moduleHandle, int32_t moduleParamId)
{
    for (const auto& p : parameters_)
        if (p->moduleHandle() == moduleHandle && p->moduleParameterId() == moduleParamId) return p.get();
    return nullptr;
}

// The module handle must match exactly. Falling back to a parameter with handle -1 is left to
// containerHostControlValue.
dsp_patch_parameter_base* DspPatchManager::GetHostControl(int32_t hostControl, int32_t moduleHandle)
{
    for (const auto& p : parameters_)
        if (p->hostControl() == hostControl && p->moduleHandle() == moduleHandle) return p.get();
    return nullptr;
}

bool DspPatchManager::hostControlValue(int32_t hostControl, std::string& rawBytes)
{
    return containerHostControlValue(hostControl, -1, rawBytes);
}

bool DspPatchManager::containerHostControlValue(int32_t hostControl, int32_t containerHandle, std::string& rawBytes)
{
    const dsp_patch_parameter_base* p = GetHostControl(hostControl, containerHandle);
    // The container's own parameter takes precedence; one with handle -1 stands in when the
    // container has none.
    if (p == nullptr && containerHandle != -1) p = GetHostControl(hostControl, -1);
    if (p == nullptr) return false;
    const RawView raw = p->GetValueRaw2(0, 0);
    // A parameter without data gives true and an empty string, while an absent parameter gives
    // false and leaves rawBytes as it was.
    rawBytes.assign(static_cast<const char*>(raw.data), raw.data ? static_cast<size_t>(raw.size) : 0);
    return true;
}

dsp_patch_parameter_base* DspPatchManager::ConnectParameter(int32_t handle, UPlug* plug)
{
    dsp_patch_parameter_base* p = GetParameter(handle);
    if (p != nullptr) p->ConnectPin2(plug);
    return p;
}

dsp_patch_parameter_base* DspPatchManager::ConnectHostControl(HostControls hostControl, UPlug* plug)
{
    const int32_t home = engine_->handleOf(engine_->containerOfPlug(plug));
    for (const auto& p : parameters_) {
        // Accepts a parameter of the plug's own container or one with handle -1, whichever was
        // created first.
        if (p->hostControl() != hostControl || (p->moduleHandle() != home && p->moduleHandle() != -1)) continue;
        p->ConnectPin2(plug);
        return p.get();
    }
    return nullptr;
}

// Chooses the container to connect through from the kind of host control: the voice-control
// container, the plug's own container, or by default the owning container. In the default case
// only parameters with handle -1 qualify; in the other two, those of the chosen container do as
// well.
void DspPatchManager::ConnectHostControl2(HostControls hostControl, UPlug* plug)
{
    ug_container* via = container_;
    bool globalOnly = true;
    if (AttachesToVoiceContainer(hostControl)) {
        via = engine_->voiceControlContainerOf(engine_->containerOfPlug(plug));
        globalOnly = false;
    } else if (AttachesToParentContainer(hostControl)) {
        via = engine_->containerOfPlug(plug);
        globalOnly = false;
    }
    const int32_t handle = engine_->handleOf(via);
    for (const auto& p : parameters_) {
        if (p->hostControl() != hostControl) continue;
        if (p->moduleHandle() != -1 && (globalOnly || p->moduleHandle() != handle)) continue;
        engine_->connectThroughSetter(via, *p, plug);
        return;
    }
    // Reached only when no parameter here qualified, so the parent gets the request.
    engine_->passHostControlToParent(hostControl, plug);
}

// ---------------------------------------------------------------------------------------
// Automation map and MIDI learn

std::pair<const DspPatchManager::MapEntry*, const DspPatchManager::MapEntry*> DspPatchManager::mapped(int32_t id) const noexcept
{
    // A binary search finds the first entry with the id, and the loop then walks the run of equal
    // ids. The returned pointers go straight into the map's storage and hold only until an entry
    // is inserted or erased.
    const auto byId = [](const MapEntry& e, int32_t value) { return e.id < value; };
    const auto first = std::lower_bound(automationMap_.begin(), automationMap_.end(), id, byId);
    auto last = first;
    while (last != automationMap_.end() && last->id == id) ++last;
    // The pointers are computed from data() because either iterator may be end(), which must not
    // be dereferenced.
    return {automationMap_.data() + (first - automationMap_.begin()), automationMap_.data() + (last - automationMap_.begin())};
}

std::vector<dsp_patch_parameter_base*> DspPatchManager::mappedUnder(int32_t automationId) const
{
    std::vector<dsp_patch_parameter_base*> out;
    const auto [first, last] = mapped(automationId);
    for (const MapEntry* e = first; e != last; ++e) out.push_back(e->parameter);
    return out;
}

void DspPatchManager::vst_setAutomationId(dsp_patch_parameter_base* parameter, int32_t automationId) noexcept
{
    if (parameter == nullptr) return;
    // The old entry goes first. This keeps each parameter to a single entry, and the room reserved
    // in AddParam counts on that.
    const auto it = std::find_if(automationMap_.begin(), automationMap_.end(), [parameter](const MapEntry& e) { return e.parameter == parameter; });
    if (it != automationMap_.end()) automationMap_.erase(it);
    if (learning_ == parameter) learning_ = nullptr;

    if (automationId >= 0) {
        // A polyphonic parameter is stored without its key: 0x1200003C (kind 18, key 60) becomes
        // 0x12000000, the same form vst_Automation looks up for a per-voice message.
        const int32_t key = parameter->isPolyphonic() ? static_cast<int32_t>(static_cast<uint32_t>(automationId) & 0xFFFF0000u) : automationId;
        // upper_bound places the new entry behind those with the same id, which preserves
        // insertion order among them.
        const auto at = std::upper_bound(automationMap_.begin(), automationMap_.end(), key,
                                         [](int32_t value, const MapEntry& e) { return value < e.id; });
        // Room was reserved while building; a parameter this manager does not own is not
        // mapped rather than allocating on the audio thread.
        if (automationMap_.size() < automationMap_.capacity()) automationMap_.insert(at, MapEntry{key, parameter});
    } else if (automationId == ParameterMessages::kLearnAutomation) {
        // A learning parameter has no mapping until a learnable message arrives, and a new request
        // replaces the previous learner. Other negative ids only remove the mapping.
        learning_ = parameter;
    }
    // Needed after a plain removal too, or the bit sets would still announce the erased entry.
    refreshPerNoteMapped();
}

void DspPatchManager::refreshPerNoteMapped() noexcept
{
    // The sets are rebuilt from nothing because several entries can share one bit; clearing a bit
    // when one entry leaves would hide the others.
    for (auto& keys : perNoteMapped_) keys.reset();
    plainKinds_.reset();
    voiceKinds_.reset();
    for (const MapEntry& e : automationMap_) {
        (e.parameter->isPolyphonic() ? voiceKinds_ : plainKinds_).set(static_cast<size_t>(kindOf(e.id) & 0xFF));
        const int32_t kind = perNoteKind(e.id);
        // Kinds without a per-note place have already been noted in the plain or voice set, and
        // that is all a delivery needs for them.
        if (kind < 0) continue;
        auto& keys = perNoteMapped_[static_cast<size_t>(kind)];
        const int32_t key = e.id & 0xFFFF;
        // A per-voice parameter is mapped by its kind alone (key 0 too): every key.
        if (key == 0 || key >= kKeys)
            keys.set();
        else
            keys.set(static_cast<size_t>(key));
    }
}

void DspPatchManager::setAutomationId(dsp_patch_parameter_base& parameter, int32_t automationId) noexcept
{
    vst_setAutomationId(&parameter, automationId);
}

void DspPatchManager::queueLearnReply(int32_t handle, int32_t automationId) noexcept
{
    for (int32_t i = 0; i < pendingLearnCount_; ++i) {
        // A reply still waiting for this parameter is overwritten where it stands, so one
        // parameter does not use up two slots.
        if (pendingLearn_[static_cast<size_t>(i)].handle == handle) {
            pendingLearn_[static_cast<size_t>(i)].automationId = automationId;
            flushPendingMessages();
            return;
        }
    }
    // With every slot taken the newest reply replaces the last one: each slot is a
    // different parameter, and the controller learns the latest mapping of each.
    const int32_t slot = std::min(pendingLearnCount_, kPendingLearnSlots - 1);
    // With 3 replies waiting, the new one takes slot 3 and the count becomes 4. With all 16 taken,
    // the slot is min(16, 15) = 15 and the count stays 16.
    pendingLearn_[static_cast<size_t>(slot)] = {handle, automationId};
    pendingLearnCount_ = slot + 1;
    flushPendingMessages();
}

void DspPatchManager::flushPendingMessages() noexcept
{
    if (pendingLearnCount_ == 0) return;
    IWriteableQue* queue = engine_->queueToController();
    // Without a queue the replies stay stored for a later call.
    if (queue == nullptr) return;
    int32_t sent = 0;
    while (sent < pendingLearnCount_) {
        const PendingLearn& reply = pendingLearn_[static_cast<size_t>(sent)];
        // Stops at the first reply that does not fit, so the waiting ones keep their order.
        if (!ParameterMessages::sendLearn(*queue, reply.handle, reply.automationId)) break;
        ++sent;
    }
    // Closes the gap left by the sent replies: with 5 waiting and 2 sent, slots 2-4 move to 0-2
    // and 3 remain.
    std::move(pendingLearn_.begin() + sent, pendingLearn_.begin() + pendingLearnCount_, pendingLearn_.begin());
    pendingLearnCount_ -= sent;
}

// ---------------------------------------------------------------------------------------
// Delivery

void DspPatchManager::vst_Automation(ug_container* container, int64_t time, int32_t id, float value, bool flag, bool flag2) noexcept
{
    if (id < 0) return;
    // Learning runs before the lookups below, so the message that creates the mapping can also set
    // the parameter just mapped.
    if (learning_ != nullptr && isLearnable(id)) {
        // Copied because vst_setAutomationId clears learning_ when it maps the learner, and the
        // reply still needs its handle.
        dsp_patch_parameter_base* learner = learning_;
        // Mapped at once; the reply to the controller waits for room in the queue.
        learner->setAutomation(id, false);
        queueLearnReply(learner->Handle(), id);
    }

    const int32_t kind = kindOf(id);
    const bool perVoice = ControllerType::isPolyphonic(kind);
    const int32_t key = id & 0x7F;
    const int32_t containerHandle = engine_->handleOf(container);
    if (perVoice && hasKind(voiceKinds_, kind)) {
        // The key is cleared for the lookup and passed on separately: 0x1200003C finds the entries
        // under 0x12000000 and delivers to key 60.
        const auto [first, last] = mapped(static_cast<int32_t>(static_cast<uint32_t>(id) & 0xFFFF0000u));
        for (const MapEntry* e = first; e != last; ++e) {
            // Only parameters of the container that received the message respond, so the same key
            // in another container is left alone.
            if (e->parameter->isPolyphonic() && e->parameter->moduleHandle() == containerHandle)
                e->parameter->vst_automate(time, key, value, true);
        }
    }

    // Per-voice messages come through here as well, since a plain parameter may be mapped to the
    // exact id of one key.
    if (!hasKind(plainKinds_, kind)) return;
    const auto [first, last] = mapped(id);
    for (const MapEntry* e = first; e != last; ++e) {
        dsp_patch_parameter_base& p = *e->parameter;
        if (p.isPolyphonic()) continue;
        if (AttachesToParentContainer(p.hostControl()) && p.moduleHandle() != -1 && p.moduleHandle() != containerHandle) continue;
        if (id == kHoldPedalCc || id == kHold2PedalCc || id == kBender) {
            // For the hold pedals and the bender the caller addresses two groups separately: flag2
            // admits parameters without a host control, flag those with one.
            const bool served = p.hostControl() == HC_NONE ? flag2 : flag;
            if (!served) continue;
        }
        p.vst_automate(time, perVoice ? key : 0, value, true);
    }
}

// The raw route looks up the exact id and writes voice 0. It takes no part in MIDI learn and does
// no container filtering.
void DspPatchManager::vst_Automation2(int64_t time, int32_t id, const void* data, int32_t size) noexcept
{
    const auto [first, last] = mapped(id);
    for (const MapEntry* e = first; e != last; ++e) e->parameter->vst_automate2(time, 0, data, size, true);
}

void DspPatchManager::setParameterNormalized(int64_t time, int32_t index, float normalised) noexcept
{
    // An index outside the table is ignored, as is a gap in it.
    if (index < 0 || static_cast<size_t>(index) >= hostIndexTable_.size()) return;
    if (dsp_patch_parameter_base* p = hostIndexTable_[static_cast<size_t>(index)]) p->vst_automate(time, 0, normalised, false);
}

// Gives a starting voice the stored values of its key and returns the key's pitch, or 0.0 if this
// container has no pitch parameter. The voice id serves as the key index, so it must lie within 0
// to kKeys - 1.
float DspPatchManager::InitializeVoiceParameters(ug_container* container, int64_t time, Voice* voice, bool trigger) noexcept
{
    if (voice == nullptr || voice->voiceId < 0 || voice->voiceId >= kKeys) return 0.0f;
    const int32_t key = voice->voiceId;
    const int32_t handle = engine_->handleOf(container);
    float pitch = 0.0f;
    for (dsp_patch_parameter_base* p : polyphonic_) {
        if (p->moduleHandle() != handle) continue;
        if (p->automationId() == kTrigger) {
            if (!trigger) continue;
            // One counter serves all keys, so retriggering a key stores a number different from
            // its last one. The first number stored is 2, as the counter starts at 1.
            ++triggerCounter_;
            p->SetValueRaw2(&triggerCounter_, sizeof triggerCounter_, 0, key);
        }
        if (p->automationId() == kVoicePitch) pitch = readFloat(*p, key);
        // Goes directly to sendValuePt2: sendValue would answer an open gate with another noteOn,
        // although the voice is already being set up.
        sendValuePt2(*p, time, voice, false);
    }
    return pitch;
}

void DspPatchManager::SendInitialUpdates()
{
    engine_->sendInitialProgramChange();
    // Polyphonic parameters are left out; their values reach the engine voice by voice through
    // InitializeVoiceParameters.
    for (const auto& p : parameters_)
        if (!p->isPolyphonic()) p->OnValueChangedFromGUI(true, 0, true);
}

void DspPatchManager::OnUiMsg(int32_t id, my_input_stream& stream)
{
    if (id == ParameterMessages::kIgnoreProgramChange) {
        // The flag takes effect later, when applyPresetState copies it into the preset options.
        ignoreProgramChange_ = true;
    } else if (id == ParameterMessages::kMidiChannel) {
        int32_t channel = -1;
        // An unreadable message leaves both the stored channel and the automator's channel
        // unchanged.
        if (!ParameterMessages::readMidiChannel(stream, channel)) return;
        midiChannel_ = channel;
        engine_->setAutomatorMidiChannel(channel);
    }
}

// ---------------------------------------------------------------------------------------
// Parameter changes (IPatchParameterHost)

ug_container* DspPatchManager::voiceListOf(const dsp_patch_parameter_base& parameter) const noexcept
{
    // Null covers two cases: a parameter this manager does not own, and one whose container has
    // not been set up.
    const int32_t index = indexOf(&parameter);
    return index >= 0 ? voiceLists_[static_cast<size_t>(index)] : nullptr;
}

int32_t DspPatchManager::indexOf(const dsp_patch_parameter_base* parameter) const noexcept
{
    for (size_t i = 0; i < parameters_.size(); ++i)
        if (parameters_[i].get() == parameter) return static_cast<int32_t>(i);
    return -1;
}

void DspPatchManager::onValueChanged(dsp_patch_parameter_base& parameter, int32_t voice, int64_t time, bool noRestart) noexcept
{
    // A negative time stands for "no time given" and becomes the start of the next block.
    if (time < 0) time = engine_->nextBlockStart();
    sendValue(parameter, time, voice);
    if (parameter.hostControl() == HC_MPE_MODE) {
        int32_t mode = 0;
        if (readInt32(parameter, 0, mode)) engine_->setMpeMode(mode);
    }
    // noRestart holds back only the rebuild; the value has already been sent above.
    if (HostControlRebuildsEngine(parameter.hostControl()) && !noRestart) engine_->requestRebuild();
}

void DspPatchManager::sendValue(dsp_patch_parameter_base& parameter, int64_t time, int32_t voice) noexcept
{
    if (!parameter.isPolyphonic()) {
        sendValuePt2(parameter, time, nullptr, false);
        return;
    }
    if (!parameter.hasVoice(voice)) return;
    ug_container* voices = voiceListOf(parameter);
    if (parameter.isPolyphonicGate()) {
        // Note events use the clock of the voice container, while the transmission to plugs below
        // keeps the original time.
        const int64_t voiceTime = engine_->timeOnClockOf(voices, time);
        if (gateIsOpen(parameter, voice)) {
            // An open gate starts the voice and stops here; InitializeVoiceParameters sends a
            // starting voice its polyphonic values, the gate among them. A closed gate goes on
            // after noteOff, so that the voice's plugs also receive the closed value.
            engine_->noteOn(voices, voiceTime, voice);
            return;
        }
        engine_->noteOff(voices, voiceTime, voice);
    }
    sendValuePt2(parameter, time, engine_->voiceForKey(voices, voice), false);
}

void DspPatchManager::sendValuePt2(dsp_patch_parameter_base& parameter, int64_t time, Voice* voice, bool initial) noexcept
{
    // Without a voice, slot 0 is used, which is where a plain parameter keeps its value.
    const int32_t index = voice != nullptr ? voice->voiceId : 0;
    if (!parameter.hasVoice(index)) return;
    const RawView value = parameter.GetValueRaw2(0, index);
    if (AffectsVoiceAllocation(parameter.hostControl())) {
        if (ug_container* voices = voiceListOf(parameter)) engine_->voiceControlChanged(voices, parameter.hostControl(), value);
    }
    // With no voice for the key there is nothing to transmit to. The value stays in the parameter,
    // where the next voice start on that key picks it up.
    if (parameter.isPolyphonic() && voice == nullptr) return;
    for (UPlug* plug : parameter.plugs()) engine_->transmit(plug, time, parameter.isPolyphonic() ? voice : nullptr, value, initial);
}

void DspPatchManager::sendMidiAutomation(dsp_patch_parameter_base& parameter, int32_t voice, bool flag) noexcept
{
    // A variable-size value has no normalised form to send as a controller value, so it is
    // skipped.
    if (parameter.typeIsVariableSize() || !parameter.hasVoice(voice)) return;
    // A plain parameter has no key of its own and uses the low 7 bits of its automation id.
    const int32_t key = parameter.isPolyphonic() ? voice : parameter.automationId() & 0x7F;
    engine_->sendMidiAutomation(parameter.GetValueNormalised(voice), key, parameter.automationId(), parameter.sysexTemplate(),
                                flag, parameter.lastMidiValue(voice));
}

void DspPatchManager::requestQue(dsp_patch_parameter_base& parameter, int32_t changedVoice) noexcept
{
    // A value whose record could never fit one frame would be offered again at every turn:
    // its report is dropped once and counted, the value itself stays. After one voice's
    // change only that voice is looked at: a burst of notes costs per note, not per note
    // and voice.
    // The queue's frame size is asked for once a voice has changed; a fixed-size value's
    // record size does not depend on the value.
    int32_t largest = -1;
    bool anyLeft = false;
    const int32_t from = changedVoice >= 0 ? changedVoice : 0;
    // A negative changedVoice scans all voices. One beyond the count gives an empty range: voice 5
    // of 3 runs from 5 to 3 and checks nothing.
    const int32_t to = changedVoice >= 0 ? std::min(changedVoice + 1, parameter.voiceCount()) : parameter.voiceCount();
    const bool variable = parameter.typeIsVariableSize();
    const int32_t fixedBytes = variable ? ParameterMessages::kVariableSize : parameter.typeSize();
    for (int32_t voice = from; voice < to; ++voice) {
        if (!parameter.isChanged(voice)) continue;
        if (largest < 0) largest = engine_->largestPayload();
        const int32_t valueBytes = variable ? parameter.GetValueRaw2(0, voice).size : fixedBytes;
        const int64_t bytes = int64_t{ParameterMessages::kPpcToControllerBaseBytes} +
                              ParameterMessages::ppcRecordBytes(fixedBytes, valueBytes);
        // A limit of zero or less counts as no limit, so nothing is dropped. The sum is kept in 64
        // bits so that a very large value cannot wrap and appear to fit.
        if (largest > 0 && bytes > largest) {
            parameter.setChanged(voice, false);
            ++oversizeValuesDropped_;
            continue;
        }
        anyLeft = true;
    }
    if (anyLeft) engine_->requestQue(parameter, parameter.sdk2BackwardCompatibility());
}

IWriteableQue* DspPatchManager::queueToController() noexcept { return engine_->queueToController(); }

void DspPatchManager::MidiSetMonoMode(int64_t time, bool mono) noexcept
{
    for (const auto& p : parameters_) {
        if (p->hostControl() != HC_VOICE_ALLOCATION_MODE) continue;
        int32_t mode = 0;
        if (!readInt32(*p, 0, mode)) continue;
        // If any of bits 11-13 is set, bit 12 alone decides mono; otherwise the low bits do, with
        // (mode & 6) == 4 meaning mono.
        const bool isMono = (mode & 0x3800) != 0 ? (mode & 0x1000) != 0 : (mode & 6) == 4;
        if (mono == isMono) continue;
        // Mode 4 counts as mono and becomes 0x804 when switched to poly; switched back, it becomes
        // 0x1804. Both results have bit 11 set, so the next check reads the high bits. Bits
        // outside 11 and 12 are preserved.
        mode = mono ? (mode | 0x1800) : ((mode & ~0x1800) | 0x800);
        p->vst_automate2(time, 0, &mode, sizeof mode, true);
    }
}

// ---------------------------------------------------------------------------------------
// Preset state

void DspPatchManager::getPresetState(std::string& xml, bool rebuilding)
{
    // The qualifier is required: inside the class the bare name finds this member function and
    // hides the free one.
    xml = parameters::getPresetState(parameters_, engine_->pluginId(), rebuilding);
}

void DspPatchManager::setPresetState(const std::string& xml, bool rebuilding)
{
    // This interface call returns nothing; the outcome can be read afterwards through
    // lastPresetStatus.
    applyPresetState(xml, rebuilding);
}

PresetStatus DspPatchManager::applyPresetState(const std::string& xml, bool rebuilding)
{
    PresetStateOptions options;
    options.rebuilding = rebuilding;
    options.ignoreProgramChangeEmulation = ignoreProgramChange_;
    lastPresetStatus_ = parameters::setPresetState(parameters_, xml, options);
    return lastPresetStatus_;
}

// ---------------------------------------------------------------------------------------
// Factory

std::unique_ptr<IDspPatchManager> makeDspPatchManager(ug_container* container)
{
    return std::make_unique<DspPatchManager>(container, std::make_unique<UgContainerPatchHost>(container));
}

void registerDspPatchManagerFactory() { setPatchManagerFactory(&makeDspPatchManager); }

namespace {
// Registers the factory during static initialisation. The comma expression makes the call and then
// yields true, which gives the constant a value to hold.
[[maybe_unused]] const bool kFactoryRegistered = (registerDspPatchManagerFactory(), true);
} // namespace

} // namespace kx::parameters
