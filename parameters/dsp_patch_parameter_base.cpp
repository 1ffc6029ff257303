/*
 * Holds a parameter's value for each voice and carries changes between the patch file, the
 * controller, host automation and MIDI. Initialize reads the settings from XML, creates one store
 * per voice and fills it. Later changes arrive through OnUiMsg, vst_automate2 or the normalised
 * setter of the derived class, go into the store and are then announced through host_. Changes
 * meant for the controller are flagged in the store and requested from the host's queue.
 * queryQueMessageLength then measures the message and getQueMessage writes it and clears the
 * flags.
 */
#include "parameters/dsp_patch_parameter_base.h"

#include <algorithm>

#include <tinyxml.h>

#include "engine/UPlug.h"
#include "foundation/HostControls.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/IPatchParameterHost.h"
#include "parameters/ParameterMessages.h"
#include "parameters/PatchListReader.h"
#include "parameters/PatchStorage.h"
#include "parameters/PatchValueText.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

int32_t intAttribute(const TiXmlElement* element, const char* name, int32_t fallback)
{
    // Starts as the fallback, which is kept unless the reader sets a value.
    int32_t value = fallback;
    readIntText(element->Attribute(name), value);
    return value;
}

bool boolAttribute(const TiXmlElement* element, const char* name, bool fallback)
{
    bool value = fallback;
    readBoolText(element->Attribute(name), value);
    return value;
}

// Key 69 (A4) at 5 V, one twelfth of a volt per semitone.
float defaultKeyPitch(int32_t key)
{
    // Key 81 gives 12 / 12 + 5 = 6, and key 0 gives -5.75 + 5 = -0.75.
    return static_cast<float>(key - 69) / 12.0f + 5.0f;
}

} // namespace

// The MIDI table has kMaxVoices entries from the start, whatever the number of voices, and
// lastMidiValue relies on that.
dsp_patch_parameter_base::dsp_patch_parameter_base() : lastMidiValues_(kMaxVoices, kNoMidiValue)
{
    SetHandle(-1);
}

dsp_patch_parameter_base::~dsp_patch_parameter_base() = default;

void dsp_patch_parameter_base::createPatchMemory(int32_t requested)
{
    // A count of 0 or below becomes 1, so voice 0 exists after this call.
    const int32_t count = std::clamp(requested, 1, kMaxVoices);
    // Destroys the old stores with their values, so pointers obtained from storage earlier are no
    // longer valid.
    voices_.clear();
    voices_.reserve(static_cast<size_t>(count));
    for (int32_t v = 0; v < count; ++v) {
        // The size questions are virtual and answered by the derived class, so the stores cannot
        // be made in this class's constructor.
        if (typeIsVariableSize())
            voices_.push_back(std::make_unique<PatchStorageVariableSize>(1));
        else
            voices_.push_back(std::make_unique<PatchStorageFixedSize>(1, typeSize()));
    }
    lastMidiValues_.assign(kMaxVoices, kNoMidiValue);
}

void dsp_patch_parameter_base::ConnectPin2(UPlug* plug)
{
    // Inputs and null are ignored. A plug connected twice is listed twice.
    if (plug != nullptr && plug->isOut()) plugs_.push_back(plug);
}

void dsp_patch_parameter_base::Initialize(const TiXmlElement* element)
{
    if (element == nullptr) return;
    // The current field is the fallback here, so an absent attribute leaves it alone. The
    // polyphony flags further down fall back to 0 and are cleared instead.
    moduleHandle_ = intAttribute(element, "Module", moduleHandle_);
    moduleParameterId_ = intAttribute(element, "ModuleParamId", moduleParameterId_);
    hostIndex_ = intAttribute(element, "Index", hostIndex_);
    persistant_ = boolAttribute(element, "persistant", persistant_);
    ignoreProgramChange_ = boolAttribute(element, "ignoreProgramChange", ignoreProgramChange_);
    double range = 0.0;
    if (readDoubleText(element->Attribute("RangeMinimum"), range)) setMetadataRangeMinimum(range);
    if (readDoubleText(element->Attribute("RangeMaximum"), range)) setMetadataRangeMaximum(range);
    if (const char* meta = element->Attribute("MetaData")) setMetadataTextMetadata(Utf8ToWstring(meta));
    SetHandle(intAttribute(element, "Handle", Handle()));
    isPolyphonic_ = intAttribute(element, "isPolyphonic", 0) != 0;
    isPolyphonicGate_ = intAttribute(element, "isPolyphonicGate", 0) != 0;
    sdk2BackwardCompatibility_ = intAttribute(element, "Sdk2BackwardCompatibility", 0) != 0;
    hostControl_ = intAttribute(element, "HostControl", hostControl_);
    const int32_t voicesAsked = intAttribute(element, "VoiceCount", 1);
    // A file may only map the parameter; waiting for MIDI learn is a state of a session.
    const int32_t midi = intAttribute(element, "MIDI", -1);
    // No learn message goes to the controller, since notify is false.
    if (midi >= 0) setAutomation(midi, false);
    if (const char* sysex = element->Attribute("MIDI_SYSEX")) sysexTemplate_ = Utf8ToWstring(sysex);

    // Must come before any value is written, because SetValueRaw2 and SetValueFromXml find no
    // store until then.
    createPatchMemory(voicesAsked);

    // Without child elements the parameter gets its default. For the voice pitch each voice stands
    // for a key and gets that key's own pitch, so voice 69 starts at 5.
    if (element->FirstChildElement() == nullptr) {
        if (hostControl_ == HC_VOICE_PITCH) {
            for (int32_t key = 0; key < voiceCount(); ++key) {
                const float pitch = defaultKeyPitch(key);
                SetValueRaw2(&pitch, sizeof(pitch), 0, key);
            }
        } else {
            InitializePatchMemory(L"");
        }
        return;
    }

    if (const TiXmlElement* list = element->FirstChildElement("patch-list")) {
        PatchListFiller filler(voiceCount());
        // Values go to patch 0 of the voice that the filler names. The result is not looked at, so
        // a refused value leaves that voice as it was.
        const auto store = [this](int32_t voice, const std::string& text) { SetValueFromXml(text, voice, 0); };
        for (const TiXmlElement* s = list->FirstChildElement("s"); s != nullptr && !filler.full(); s = s->NextSiblingElement("s"))
            filler.addRun(s->GetText() ? s->GetText() : "", intAttribute(s, "repeat", 1), store);
        // Text placed directly in the list comes after the s elements and is read only while the
        // filler is not full.
        for (const TiXmlNode* node = list->FirstChild(); node != nullptr && !filler.full(); node = node->NextSibling()) {
            if (const TiXmlText* text = node->ToText()) filler.addItems(text->Value(), store);
        }
    } else if (const char* val = element->Attribute("val")) {
        // Sets voice 0 only.
        SetValueFromXml(val, 0, 0);
    }
}

void dsp_patch_parameter_base::SerialiseValue(my_output_stream& out, int32_t voice, int32_t patch) const
{
    const RawView value = GetValueRaw2(patch, voice);
    // Types of variable size write their byte count first, so a text of three UTF-32 units is the
    // count 12 and then 12 bytes, and an empty one is just the count 0. Fixed-size types write
    // bare bytes, and the reader has to know their size.
    if (typeIsVariableSize()) out << value.size;
    if (value.size > 0) out.Write(value.data, static_cast<unsigned>(value.size));
}

bool dsp_patch_parameter_base::SerialiseValue(my_input_stream& in, int32_t voice, int32_t patch)
{
    PatchStorageBase* store = storage(voice);
    // For a missing voice nothing is read, so the stream still stands at the value.
    return store != nullptr && store->SetValue(in, patch);
}

int32_t dsp_patch_parameter_base::fixedWireBytes() const noexcept
{
    // kVariableSize takes the place of a byte count in the message helpers, which are given the
    // actual size separately.
    return typeIsVariableSize() ? ParameterMessages::kVariableSize : typeSize();
}

void dsp_patch_parameter_base::OnUiMsg(int id, my_input_stream& in)
{
    using namespace ParameterMessages;
    switch (id) {
    case kPpc:
        handlePpc(in);
        break;
    case kAutomationId: {
        int32_t automation = 0;
        // The id came from the controller, so it is not sent back: notify is false.
        if (readAutomationId(in, automation)) setAutomation(automation, false);
        break;
    }
    case kSysexTemplate: {
        std::wstring sysex;
        // The old template stays when the message cannot be read.
        if (readSysexTemplate(in, sysex)) sysexTemplate_ = std::move(sysex);
        break;
    }
    case kGrab:
        // Sets the flag that vst_automate tests before it accepts a MIDI value.
        readGrab(in, grabbed_);
        break;
    case kMeta:
        SerialiseMetaData(in);
        break;
    default:
        break;
    }
}

void dsp_patch_parameter_base::handlePpc(my_input_stream& in)
{
    ParameterMessages::PpcToEngine header;
    // The header gives the voice and the number of value bytes, and leaves the stream at the value
    // for the store to read.
    if (!ParameterMessages::readPpcToEngine(in, isPolyphonic_, fixedWireBytes(), header)) return;
    PatchStorageBase* store = storage(header.voice);
    // A missing voice or a refused value ends here, before anything is announced.
    if (store == nullptr || !store->SetValueFromStream(in, header.valueBytes, 0)) return;
    // Not echoed: the controller already holds this value.
    if (!typeIsVariableSize() && host_ != nullptr) host_->sendMidiAutomation(*this, header.voice, header.flag != 0);
    // The message carries no event time, so -1 is passed, as for the other changes that do not
    // come from vst_automate2.
    OnValueChanged(header.voice, -1, false, false);
}

void dsp_patch_parameter_base::vst_automate2(int64_t time, int32_t voice, const void* data, int32_t size, bool fromMidi) noexcept
{
    // A parameter that is not polyphonic keeps its value in voice 0, whatever voice the event
    // names.
    const int32_t index = isPolyphonic_ ? voice : 0;
    PatchStorageBase* store = storage(index);
    // The sign is tested before the cast, which would turn -1 into a huge size.
    if (store == nullptr || size < 0 || !store->SetValue(data, static_cast<size_t>(size), 0)) return;
    // Only MIDI changes are flagged and queued for the controller here. The flag must be set
    // before the request, as the message holds just the flagged voices.
    if (fromMidi) {
        dspChangePending_ = true;
        store->setChanged(0, true);
        if (host_ != nullptr) host_->requestQue(*this, index);
    }
    if (!typeIsVariableSize() && host_ != nullptr) host_->sendMidiAutomation(*this, index, false);
    // Passes on the voice as the event named it, not the store index.
    OnValueChanged(voice, time, false, false);
}

void dsp_patch_parameter_base::OnValueChanged(int32_t voice, int64_t time, bool, bool noRestart) noexcept
{
    if (host_ != nullptr) host_->onValueChanged(*this, voice, time, noRestart);
}

// Announces a value that the caller has already stored, since nothing is written here.
void dsp_patch_parameter_base::OnValueChangedFromGUI(bool flag, int32_t voice, bool noRestart) noexcept
{
    const int32_t index = isPolyphonic_ ? voice : 0;
    if (!typeIsVariableSize() && host_ != nullptr) host_->sendMidiAutomation(*this, index, flag);
    OnValueChanged(voice, -1, false, noRestart);
}

// Used by setValueNormalised once voice 0 is stored. The changed flag is set before the queue
// request, so the value is included when the message is built.
void dsp_patch_parameter_base::afterNormalisedChange() noexcept
{
    if (!typeIsVariableSize() && host_ != nullptr) host_->sendMidiAutomation(*this, 0, false);
    OnValueChanged(0, -1, false, false);
    setChanged(0, true);
    if (host_ != nullptr) host_->requestQue(*this, 0);
}

void dsp_patch_parameter_base::setAutomation(int32_t automationId, bool notify) noexcept
{
    // The id is kept even without a host, but then no one is told of it.
    automationId_ = automationId;
    if (host_ == nullptr) return;
    host_->setAutomationId(*this, automationId);
    if (!notify) return;
    // Dropped when the queue has no room for the whole frame.
    if (IWriteableQue* queue = host_->queueToController()) ParameterMessages::sendLearn(*queue, Handle(), automationId);
}

int32_t dsp_patch_parameter_base::queryQueMessageLength(int32_t freeSpace) noexcept
{
    // Patch 0 only: it is the one the engine uses, and the one getQueMessage writes.
    int32_t length = ParameterMessages::kPpcToControllerBaseBytes;
    for (const auto& store : voices_) {
        if (!store->isChanged(0)) continue;
        const int32_t entry = ParameterMessages::ppcRecordBytes(fixedWireBytes(), store->GetValueRaw(0).size);
        // Added in 64 bits so that a large record cannot overflow the sum. If the base were 20
        // bytes and each record 12, a free space of 50 would give 20, 32, 44 and stop there, as 56
        // does not fit. The result is the length to hand to getQueMessage.
        if (int64_t{length} + entry > freeSpace) return length;
        length += entry;
    }
    return length;
}

void dsp_patch_parameter_base::getQueMessage(my_output_stream& out, int32_t length) noexcept
{
    ParameterMessages::writePpcToControllerStart(out, Handle(), length, dspChangePending_);
    // Counts in the same way and the same voice order as queryQueMessageLength, so the records
    // written are those that were measured.
    int32_t total = ParameterMessages::kPpcToControllerBaseBytes;
    for (int32_t voice = 0; voice < voiceCount(); ++voice) {
        PatchStorageBase& store = *voices_[static_cast<size_t>(voice)];
        if (!store.isChanged(0)) continue;
        const RawView value = store.GetValueRaw(0);
        const int32_t entry = ParameterMessages::ppcRecordBytes(fixedWireBytes(), value.size);
        // Also catches a value that has grown since the length was measured.
        if (int64_t{total} + entry > length) {
            // The rest goes at the next turn.
            if (host_ != nullptr) host_->requestQue(*this, -1);
            ParameterMessages::writePpcEnd(out);
            return;
        }
        ParameterMessages::writePpcRecord(out, voice, fixedWireBytes(), value);
        // Cleared one record at a time, so voices that did not fit keep their flag for the next
        // message.
        store.setChanged(0, false);
        total += entry;
    }
    ParameterMessages::writePpcEnd(out);
    // Reached only when all changed voices were written. After an early return the flag stays set,
    // and the message with the rest carries it too.
    dspChangePending_ = false;
}

RawView dsp_patch_parameter_base::GetValueRaw2(int32_t patch, int32_t voice) const noexcept
{
    const PatchStorageBase* store = storage(voice);
    return store != nullptr ? store->GetValueRaw(patch) : RawView();
}

// Stores the bytes and reports whether they were accepted. Telling the host or the controller is
// left to the caller.
bool dsp_patch_parameter_base::SetValueRaw2(const void* data, int32_t size, int32_t patch, int32_t voice)
{
    PatchStorageBase* store = storage(voice);
    return store != nullptr && size >= 0 && store->SetValue(data, static_cast<size_t>(size), patch);
}

const void* dsp_patch_parameter_base::SerialiseForEvent(int32_t voice, int32_t& size) const noexcept
{
    // The returned pointer refers to the store's own bytes, which the caller does not own.
    const RawView value = GetValueRaw2(0, voice);
    size = value.size;
    return value.data;
}

bool dsp_patch_parameter_base::isTiming() const noexcept
{
    // Both end values count as timing.
    return automationId_ >= 0x08000000 && automationId_ <= 0x0A000000;
}

bool dsp_patch_parameter_base::isChanged(int32_t voice) const noexcept
{
    const PatchStorageBase* store = storage(voice);
    return store != nullptr && store->isChanged(0);
}

void dsp_patch_parameter_base::setChanged(int32_t voice, bool changed) noexcept
{
    if (PatchStorageBase* store = storage(voice)) store->setChanged(0, changed);
}

int32_t& dsp_patch_parameter_base::lastMidiValue(int32_t voice) noexcept
{
    // A voice out of range shares the entry at the nearest end, so -1 reads and writes that of
    // voice 0.
    return lastMidiValues_[static_cast<size_t>(std::clamp(voice, 0, kMaxVoices - 1))];
}

// Gives null for a missing voice, which the callers with a voice from outside test for. It is
// const yet returns a store that can be changed, because the constness of the unique_ptr does not
// extend to its target.
PatchStorageBase* dsp_patch_parameter_base::storage(int32_t voice) const noexcept
{
    return hasVoice(voice) ? voices_[static_cast<size_t>(voice)].get() : nullptr;
}

} // namespace kx::parameters
