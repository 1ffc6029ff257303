#include "engine/KxAudioMaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include <tinyxml.h>

#include "engine/CModuleFactory.h"
#include "engine/GraphDump.h"
#include "engine/IUgOversampler.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "engine/ug_container.h"
#include "engine/QueuedUsers.h"
#include "foundation/BundleInfo.h"
#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/my_msg_que_stream.h"
#include "sdk/midi/message_view.h"

namespace {

constexpr uintptr_t kSuspendedBit = 1;

EventProcessor* entryModule(uintptr_t entry) noexcept { return reinterpret_cast<EventProcessor*>(entry & ~kSuspendedBit); }

int32_t attributeInt(TiXmlElement* element, const char* name, int32_t fallback)
{
    int value = fallback;
    if (element->QueryIntAttribute(name, &value) != TIXML_SUCCESS)
        return fallback;
    return value;
}

// The int32 value of a host control for one container in a patch manager, or the fallback
// when it has none.
int32_t hostControlInt(IDspPatchManager* manager, int32_t hostControl, const ug_container* container, int32_t fallback)
{
    std::string raw;
    if (!manager || !manager->containerHostControlValue(hostControl, container->Handle(), raw) || raw.size() < sizeof(int32_t))
        return fallback;
    int32_t value = 0;
    std::copy_n(raw.data(), sizeof value, reinterpret_cast<char*>(&value));
    return value;
}

void collectModules(const ug_container* container, std::vector<ug_base*>& out)
{
    for (int v = 0; v < container->voiceCount(); ++v)
        for (ug_base* m : container->voice(v)->modules) {
            out.push_back(m);
            if (auto* nested = dynamic_cast<ug_container*>(m)) {
                collectModules(nested, out);
            } else if (dynamic_cast<IUgOversampler*>(m)) {
                // The oversampled container is the oversampler's, not a module of this one.
                std::vector<ug_container*> inner;
                std::function<void(IUgContainer*)> visit = [&](IUgContainer* c) {
                    if (auto* uc = dynamic_cast<ug_container*>(c))
                        inner.push_back(uc);
                };
                m->IterateContainersDepthFirst(visit);
                // Depth first: the last one visited is the outermost, which covers the others.
                if (!inner.empty()) {
                    out.push_back(inner.back());
                    collectModules(inner.back(), out);
                }
            }
        }
}

} // namespace

KxAudioMaster::KxAudioMaster(float sampleRate, IKxShellDsp* shell, int32_t latencyConstraint)
    : sampleRate_(sampleRate), shell_(shell),
      mpe_([this](kxmp::midi::message_view packet, int32_t timestamp) { onMpePacket(packet, timestamp); })
{
    audioMaster = this;
    handles_.emplace(kMasterHandle, this);
    SetHandle(kMasterHandle);
    const int rate = std::isfinite(sampleRate) && sampleRate > 0.0f && sampleRate < 1.0e7f ? static_cast<int>(sampleRate) : 0;
    latencyCompensationMax_ = latencyConstraint == kLatencyShort ? static_cast<int>(rate * 0.05) : latencyConstraint == kLatencyLong ? rate : 0;
    queuePeriod_ = std::max(1, rate / 60);
}

KxAudioMaster::~KxAudioMaster() { discardGraph(); }

// ---------------------------------------------------------------------------------------
// Building

int KxAudioMaster::oversamplingFactor(int requested, int sampleRate, bool insideOversampled) noexcept
{
    if (requested < 1)
        return 1;
    if (insideOversampled)
        return requested;
    int64_t f = requested;
    while (f >= 2 && f * static_cast<int64_t>(sampleRate) > static_cast<int64_t>(requested) * 50000)
        f /= 2;
    return static_cast<int>(f);
}

bool KxAudioMaster::BuildDspGraph(const char* xmlText, const PresetStates& presetStates)
{
    discardGraph();
    buildError_.clear();
    TiXmlDocument document;
    if (!xmlText || !*xmlText) {
        buildError_ = L"the patch is empty";
    } else {
        document.Parse(xmlText);
        if (document.Error())
            buildError_ = L"the patch is not well-formed XML: " + Utf8ToWstring(document.ErrorDesc());
    }
    if (buildError_.empty() && !buildFromDocument(document.RootElement(), presetStates) && buildError_.empty())
        buildError_ = L"the patch could not be built";
    if (!buildError_.empty()) {
        discardGraph();
        reportOnce(L"Engine not built: " + buildError_);
        return false;
    }
    return true;
}

bool KxAudioMaster::buildFromDocument(TiXmlElement* document, const PresetStates& presetStates)
{
    if (!document || document->ValueStr() != "Document") {
        buildError_ = L"no \"Document\" element";
        return false;
    }
    TiXmlElement* dsp = document->FirstChildElement("DSP");
    TiXmlElement* element = dsp ? dsp->FirstChildElement() : nullptr;
    if (!element) {
        buildError_ = L"no \"DSP\" element with a container";
        return false;
    }
    ug_base* topModule = buildModuleById(L"Container");
    top_ = dynamic_cast<ug_container*>(topModule);
    if (!top_) {
        delete topModule;
        buildError_ = L"the module registry has no \"Container\"";
        return false;
    }
    top_->audioMaster = this;
    top_->Setup(this, element);
    top_->SetupPatchManager(element->FirstChildElement("PatchManager"), presetStates);
    BuildModules(top_, top_, element, top_, presetStates, false, this);
    top_->BuildAutomationModules();
    if (!SetupVstIO())
        return false;
    std::unique_ptr<FeedbackTrace> trace = top_->PostBuildStuff(true);
    if (!trace)
        trace = top_->PostBuildStuff_pass2();
    if (!trace)
        trace = top_->takeBuildError();
    if (trace) {
        buildError_ = (trace->reason == FeedbackTrace::kLoop ? L"a feedback loop that no feedback delay breaks:\n"
                                                              : L"a per-voice signal reaches a polyphonic source:\n") +
                      trace->describe();
        return false;
    }
    CleanupBypassableModules();
    collectAutomators();
    for (ug_base* m : allModules())
        if (m->debugInfo)
            cpuInfo_.RegisterModuleDebugger(m);
    return true;
}

void KxAudioMaster::buildOversampled(ug_container* container, ug_container* parameterContainer,
                                     ug_container* nestedParameters, TiXmlElement* element, ug_container* nested,
                                     ug_base* oversamplerModule, IUgOversampler* oversampler, int factor,
                                     const PresetStates& presetStates, IKxAudioMaster* master)
{
    IDspPatchManager* inCharge = parameterContainer->get_patch_manager();
    master->AssignTemporaryHandle(oversamplerModule);
    oversamplerModule->audioMaster = master;
    oversamplerModule->setPatchManagerContainer(parameterContainer);
    oversamplerModule->setOwner(container);
    container->AddUG(oversamplerModule);
    // The container is set up on the enclosing master (its handle and plugs), then handed
    // to the oversampler, which becomes its master; it is not a module of `container`.
    nested->setParentContainer(container);
    nested->Setup(master, element);
    if (nested->isPolyphonic()) {
        nested->setVoiceReserveCount(hostControlInt(inCharge, HC_RESERVE_VOICES, nested, 3));
        nested->setVoiceCount(hostControlInt(inCharge, HC_POLYPHONY, nested, 6));
    }
    oversampler->setMasters(master, std::unique_ptr<ug_container>(nested));
    oversampler->Setup1(factor, hostControlInt(inCharge, HC_OVERSAMPLING_FILTER, nested, 7), false);
    if (!element->FirstChildElement("PatchManager"))
        oversampler->CreatePatchManagerProxy();
    if (inCharge)
        inCharge->setupContainerHandles(nested);
    BuildModules(nested, nestedParameters, element, oversamplerModule, presetStates, true, oversampler->innerMaster());
    if (std::unique_ptr<FeedbackTrace> trace = oversampler->Setup2(true))
        ugmessage(L"container " + std::to_wstring(nested->Handle()) + L": " + trace->describe(), 0);
    if (nested->has_own_patch_manager())
        nested->BuildAutomationModules();
}

void KxAudioMaster::BuildModules(ug_container* container, ug_container* parameterContainer, TiXmlElement* element,
                                 ug_base* owner, const PresetStates& presetStates, bool insideOversampled,
                                 IKxAudioMaster* master)
{
    TiXmlElement* modules = element->FirstChildElement("Modules");
    for (TiXmlElement* m = modules ? modules->FirstChildElement("Module") : nullptr; m; m = m->NextSiblingElement("Module")) {
        const char* type = m->Attribute("Type");
        if (!type)
            continue;
        const std::wstring id = Utf8ToWstring(type);
        ug_base* module = buildModuleById(id);
        if (!module)
            continue;  // unknown ids are skipped; lines naming them are skipped too
        module->setPatchManagerContainer(parameterContainer);
        module->setOwner(owner);
        auto* nested = dynamic_cast<ug_container*>(module);
        if (!nested) {
            container->AddUG(module);
            module->Setup(master, m);
            continue;
        }
        nested->SetHandle(attributeInt(m, "Id", 0));
        ug_container* nestedParameters = parameterContainer;
        if (TiXmlElement* pm = m->FirstChildElement("PatchManager")) {
            nested->SetupPatchManager(pm, presetStates);
            nestedParameters = nested;
        }
        nested->setPatchManagerContainer(nestedParameters);
        int expandInline = attributeInt(m, "ExpandInline", 1);
        IDspPatchManager* inCharge = parameterContainer->get_patch_manager();
        const int requested = hostControlInt(inCharge, HC_OVERSAMPLING_RATE, nested, 0);
        const int factor = oversamplingFactor(requested, static_cast<int>(sampleRate_), insideOversampled);
        ug_base* oversamplerModule = nullptr;
        IUgOversampler* oversampler = nullptr;
        if (factor >= 2) {
            // The oversampler lives above the engine: made by id, driven through its interface.
            oversamplerModule = buildModuleById(kOversamplerModuleId);
            oversampler = dynamic_cast<IUgOversampler*>(oversamplerModule);
            if (!oversampler) {
                delete oversamplerModule;
                oversamplerModule = nullptr;
                ugmessage(L"oversampling is not available: container " + std::to_wstring(nested->Handle()) + L" runs unoversampled", 0);
            }
        }
        if (oversampler) {
            buildOversampled(container, parameterContainer, nestedParameters, m, nested, oversamplerModule, oversampler, factor,
                             presetStates, master);
            continue;
        }
        container->AddUG(nested);
        nested->Setup(master, m);
        if (nested->isPolyphonic()) {
            nested->setVoiceReserveCount(hostControlInt(inCharge, HC_RESERVE_VOICES, nested, 3));
            nested->setVoiceCount(hostControlInt(inCharge, HC_POLYPHONY, nested, 6));
        }
        if (expandInline != 0) {
            nested->setFlags(ugflag::kInlineExpanded);
            BuildModules(container, nestedParameters, m, nested, presetStates, insideOversampled, master);
        } else {
            if (inCharge)
                inCharge->setupContainerHandles(nested);
            BuildModules(nested, nestedParameters, m, nested, presetStates, insideOversampled, master);
            if (std::unique_ptr<FeedbackTrace> trace = nested->PostBuildStuff(true))
                ugmessage(L"container " + std::to_wstring(nested->Handle()) + L": " + trace->describe(), 0);
            if (nested->has_own_patch_manager())
                nested->BuildAutomationModules();
        }
    }

    TiXmlElement* lines = element->FirstChildElement("Lines");
    for (TiXmlElement* l = lines ? lines->FirstChildElement("Line") : nullptr; l; l = l->NextSiblingElement("Line")) {
        auto* from = dynamic_cast<ug_base*>(HandleToObject(attributeInt(l, "From", -1)));
        auto* to = dynamic_cast<ug_base*>(HandleToObject(attributeInt(l, "To", -1)));
        UPlug* fromPlug = from ? from->plugAt(attributeInt(l, "FromPin", 0)) : nullptr;
        UPlug* toPlug = to ? to->plugAt(attributeInt(l, "ToPin", 0)) : nullptr;
        if (!fromPlug || !toPlug || !fromPlug->isOut() || !toPlug->isIn()) {
            ugmessage(L"a line naming a module or plug that does not exist was skipped", 0);
            continue;
        }
        from->connect(fromPlug, toPlug);
    }
}

bool KxAudioMaster::SetupVstIO()
{
    ug_container* io = nullptr;
    for (ug_base* m : top_->voice(0)->modules)
        if ((io = dynamic_cast<ug_container*>(m)))
            break;
    if (!io) {
        buildError_ = L"the patch has no container for the host's inputs and outputs";
        return false;
    }
    mainPatchManagerContainer_ = io;
    mainPatchManager_ = io->get_patch_manager();

    auto insert = [&](const wchar_t* id) -> ug_base* {
        ug_base* m = buildModuleById(id);
        if (!m)
            return nullptr;
        m->setPatchManagerContainer(io);
        top_->AddUG(m);
        m->SetupWithoutCug();
        return m;
    };
    vstOutModule_ = insert(L"VST Output");
    vstInModule_ = insert(L"VST Input");
    vstOut_ = dynamic_cast<IVstOutputModule*>(vstOutModule_);
    vstIn_ = dynamic_cast<IVstInputModule*>(vstInModule_);

    const std::vector<UPlug*> ioPlugs = io->plugs;
    for (UPlug* p : ioPlugs) {
        UPlug* partner = nullptr;
        if (p->datatype == DT_FSAMPLE) {
            if (p->isOut() && vstOut_)
                partner = vstOut_->addAudioPlug();
            else if (p->isIn() && vstIn_)
                partner = vstIn_->addAudioPlug();
            if (partner)
                partner->CreateBuffer();
        } else if (p->datatype == DT_MIDI2) {
            partner = p->isOut() ? (vstOut_ ? vstOut_->midiPlug() : nullptr) : (vstIn_ ? vstIn_->midiPlug() : nullptr);
        }
        if (!partner)
            continue;
        if (p->isOut()) {
            io->connect(p, partner);
        } else {
            p->DeleteConnectors();
            partner->owner->connect(partner, p);
        }
    }
    // Host MIDI also reaches the top container's patch automator, which hands it to its patch
    // manager (controllers, program changes, MIDI learn).
    if (UPlug* hostMidi = vstIn_ ? vstIn_->midiPlug() : nullptr) {
        ug_base* automator = top_->patchAutomator();
        UPlug* midiIn = automator ? automator->GetPlug(L"MIDI In") : nullptr;
        if (midiIn && midiIn->isIn() && midiIn->datatype == DT_MIDI2)
            vstInModule_->connect(hostMidi, midiIn);
    }
    return true;
}

void KxAudioMaster::CleanupBypassableModules()
{
    ::CleanupBypassableModules(bypassable_);
}

void KxAudioMaster::collectAutomators()
{
    automators_.clear();
    std::vector<ug_container*> containers{top_};
    std::vector<ug_base*> modules;
    collectModules(top_, modules);
    for (ug_base* m : modules)
        if (auto* c = dynamic_cast<ug_container*>(m))
            containers.push_back(c);
    for (ug_container* c : containers) {
        if (!c->has_own_patch_manager() || !c->patchAutomator())
            continue;
        automators_.emplace_back(c, dynamic_cast<IPatchAutomator*>(c->patchAutomator()));
        if (shell_)
            shell_->NeedTempo();
    }
}

void KxAudioMaster::discardGraph()
{
    if (top_) {
        if (top_->hasFlags(ugflag::kOpen))
            top_->Close();
        delete top_;
        top_ = nullptr;
    }
    vstIn_ = nullptr;
    vstOut_ = nullptr;
    vstInModule_ = vstOutModule_ = nullptr;
    mainPatchManager_ = nullptr;
    mainPatchManagerContainer_ = nullptr;
    automators_.clear();
    bypassable_.clear();
    active_.clear();
    bufferPlugs_.clear();
    constants_.clear();
    handles_.clear();
    handles_.emplace(kMasterHandle, this);
    cpuInfo_ = ModuleCpuInfo();
}

std::vector<ug_base*> KxAudioMaster::allModules() const
{
    std::vector<ug_base*> out;
    if (top_)
        collectModules(top_, out);
    return out;
}

void KxAudioMaster::reportOnce(const std::wstring& text)
{
    if (reportedBuild_)
        return;
    reportedBuild_ = true;
    std::fprintf(stderr, "%s\n", WStringToUtf8(text).c_str());
    ugmessage(text, 0);
}

// ---------------------------------------------------------------------------------------
// Opening

int KxAudioMaster::CalcBlockSize(int n) noexcept
{
    if (n < 96)
        return std::max(n, 1);
    const int q = n / 96;
    int d = 1;
    for (int c = q; c >= 1; --c)
        if (n % c == 0) {
            d = c;
            break;
        }
    int b = n / d;
    const int m = std::max(192 - b, 30);
    for (int e = q + 1; e < n / m; ++e)
        if (n % e == 0) {
            b = n / e;
            break;
        }
    return std::max(b, 1);
}

int KxAudioMaster::Open()
{
    engineState_.store(kOpening);
    sampleClock_ = blockStartClock_ = nextGlobalStartClock_ = hostBlockStartClock_ = 0;
    current_ = nullptr;
    for (uintptr_t& e : active_)
        e |= kSuspendedBit;
    AssignPinBuffers();
    if (top_) {
        active_.reserve(allModules().size() + 64);
        top_->audioMaster = this;
        top_->Open();
        std::stable_sort(active_.begin(), active_.end(), [](uintptr_t a, uintptr_t b) {
            auto* ma = entryModule(a);
            auto* mb = entryModule(b);
            const bool ia = (ma->flags & ugflag::kInlineExpanded) != 0;
            const bool ib = (mb->flags & ugflag::kInlineExpanded) != 0;
            if (ia != ib)
                return ib;
            if (ma->sortOrder != mb->sortOrder)
                return ma->sortOrder < mb->sortOrder;
            auto* ua = dynamic_cast<ug_base*>(ma);
            auto* ub = dynamic_cast<ug_base*>(mb);
            return (ua ? ua->voiceNumber : 0) < (ub ? ub->voiceNumber : 0);
        });
        for (size_t i = 0; i < active_.size(); ++i)
            entryModule(active_[i])->listIndex = static_cast<int>(i);
        while (active_.size() > 1 && (entryModule(active_.back())->flags & ugflag::kInlineExpanded)) {
            entryModule(active_.back())->listIndex = -1;
            active_.pop_back();
        }
        if (mainPatchManager_) {
            std::string state;
            mainPatchManager_->getPresetState(state, false);
            std::lock_guard<std::mutex> lock(presetMutex_);
            lastPublished_ = std::move(state);
            hasPublished_ = true;
        }
    }
    engineState_.store(kRunning);
    return 0;
}

void KxAudioMaster::Close()
{
    if (top_ && top_->hasFlags(ugflag::kOpen))
        top_->Close();
}

void KxAudioMaster::AssignPinBuffers()
{
    const size_t stride = static_cast<size_t>((blockSize_ + 3) / 4 * 4);
    pinBuffers_.assign((bufferPlugs_.size() + constants_.size()) * stride, 0.0f);
    float* next = pinBuffers_.data();
    for (auto& [value, plugs] : constants_) {
        std::fill_n(next, stride, value);
        for (UPlug* p : plugs)
            p->AssignBuffer(next);
        next += stride;
    }
    std::vector<UPlug*> ordered = bufferPlugs_;
    std::stable_sort(ordered.begin(), ordered.end(), [](UPlug* a, UPlug* b) {
        return a->owner->sortOrder != b->owner->sortOrder ? a->owner->sortOrder < b->owner->sortOrder : a->pinIndex < b->pinIndex;
    });
    for (UPlug* p : ordered) {
        p->AssignBuffer(next);
        next += stride;
    }
}

void KxAudioMaster::RegisterPin(UPlug* plug)
{
    if (plug)
        bufferPlugs_.push_back(plug);
}

void KxAudioMaster::UnRegisterPin(UPlug* plug)
{
    std::erase(bufferPlugs_, plug);
    for (auto it = constants_.begin(); it != constants_.end();) {
        std::erase(it->second, plug);
        it = it->second.empty() ? constants_.erase(it) : std::next(it);
    }
}

void KxAudioMaster::RegisterConstantPin(UPlug* plug, float value)
{
    if (plug && std::isfinite(value))
        constants_[value].push_back(plug);
}

void KxAudioMaster::RegisterConstantPin(UPlug* plug, const char* voltsText)
{
    RegisterConstantPin(plug, static_cast<float>(StringToDouble(voltsText ? voltsText : "") * 0.1));
}

float KxAudioMaster::getConstantPinVal(UPlug* plug)
{
    for (const auto& [value, plugs] : constants_)
        if (std::find(plugs.begin(), plugs.end(), plug) != plugs.end())
            return value;
    return 0.0f;
}

// ---------------------------------------------------------------------------------------
// Active list

EventProcessor* KxAudioMaster::activeAt(int index) const noexcept
{
    return index >= 0 && index < activeCount() ? entryModule(active_[static_cast<size_t>(index)]) : nullptr;
}

bool KxAudioMaster::isSuspendedAt(int index) const noexcept
{
    return index >= 0 && index < activeCount() && (active_[static_cast<size_t>(index)] & kSuspendedBit) != 0;
}

void KxAudioMaster::InsertBlockDev(EventProcessor* module)
{
    if (!module)
        return;
    const int index = module->listIndex;
    if (index >= 0 && index < activeCount() && entryModule(active_[static_cast<size_t>(index)]) == module) {
        active_[static_cast<size_t>(index)] &= ~kSuspendedBit;
    } else {
        // Capacity was reserved at Open for every module of the graph; a module that wakes
        // during a piece is appended and runs in the same piece (its events were moved to
        // the current clock), the walk reading the list by index.
        module->listIndex = activeCount();
        active_.push_back(reinterpret_cast<uintptr_t>(module));
    }
    const bool passed = current_ && current_->listIndex > module->listIndex;
    module->SetClockRescheduleEvents(passed ? nextGlobalStartClock_ : sampleClock_);
}

void KxAudioMaster::SuspendModule(EventProcessor* module)
{
    if (!module)
        return;
    const int index = module->listIndex;
    if (index >= 0 && index < activeCount() && entryModule(active_[static_cast<size_t>(index)]) == module)
        active_[static_cast<size_t>(index)] |= kSuspendedBit;
}

void KxAudioMaster::Wake(EventProcessor* module)
{
    if (module && module->sleeping)
        InsertBlockDev(module);
}

// ---------------------------------------------------------------------------------------
// Processing

void KxAudioMaster::DoProcess(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                              int inputSetting, int outputSetting, int inputOffset) noexcept
{
    frames = std::max(frames, 0);
    if (!vstOut_) {
        // No graph: silence.
        for (int c = 0; c < outputCount; ++c)
            if (outputs && outputs[c])
                std::fill_n(outputs[c], frames, 0.0f);
    }
    if (vstIn_)
        vstIn_->setInputs(inputs, inputs ? std::max(inputCount, 0) : 0, inputSetting, inputOffset, sampleClock_);
    if (vstOut_)
        vstOut_->setIoBuffers(outputs, outputs ? std::max(outputCount, 0) : 0, outputSetting, sampleClock_);
    DoProcessVST(frames);
}

void KxAudioMaster::DoProcessVST(int frames) noexcept
{
    if (interruptPending_.exchange(false))
        HandleInterrupt();
    const int hostFrames = std::max(frames, 0);
    hostBlockStartClock_ = sampleClock_;
    int64_t nextBoundary = blockStartClock_ + blockSize_;
    while (frames > 0) {
        int piece;
        if (sampleClock_ >= nextBoundary) {
            blockStartClock_ = sampleClock_;
            nextBoundary = blockStartClock_ + blockSize_;
            piece = std::min(blockSize_, frames);
        } else {
            piece = static_cast<int>(std::min<int64_t>(nextBoundary - sampleClock_, frames));
        }
        nextGlobalStartClock_ = sampleClock_ + piece;
        const int position = static_cast<int>(sampleClock_ - blockStartClock_);
        for (size_t i = 0; i < active_.size(); ++i) {
            const uintptr_t entry = active_[i];
            if (entry & kSuspendedBit)
                continue;
            current_ = entryModule(entry);
            current_->DoProcess(position, piece);
        }
        current_ = nullptr;
        sampleClock_ += piece;
        frames -= piece;
    }
    if (shell_)
        shell_->ServiceDspWaiters2(hostFrames, queuePeriod_);
}

void KxAudioMaster::setInputSilent(int input, bool silent) noexcept
{
    if (vstIn_)
        vstIn_->setInputSilent(input, silent);
}

uint64_t KxAudioMaster::updateSilenceFlags(int first, int count) noexcept
{
    if (!vstOut_)
        return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << std::max(count, 0)) - 1;
    return vstOut_->updateSilenceFlags(first, count);
}

void KxAudioMaster::setParameterNormalizedDsp(int sampleOffset, int parameterId, float normalized) noexcept
{
    if (!mainPatchManager_ || !mainPatchManagerContainer_)
        return;
    const int64_t time = mainPatchManagerContainer_->CalculateOversampledTimestamp(top_, sampleClock_ + std::max(sampleOffset, 0));
    mainPatchManager_->setParameterNormalized(time, parameterId, normalized);
}

void KxAudioMaster::MidiIn(int sampleOffset, const unsigned char* data, int size) noexcept
{
    if (!data || size <= 0)
        return;
    mpe_.processMidi(kxmp::midi::makeView(data, size), std::max(sampleOffset, 0));
}

void KxAudioMaster::onMpePacket(kxmp::midi::message_view packet, int32_t timestamp) noexcept
{
    if (!vstIn_)
        return;
    UPlug* out = vstIn_->midiPlug();
    if (!out)
        return;
    for (UPlug* to : out->connections)
        to->owner->SetPinValue(sampleClock_ + timestamp, to->pinIndex, DT_MIDI2, packet.data(), static_cast<int>(packet.size()));
}

void KxAudioMaster::UpdateTempo(my_VstTimeInfo* info) noexcept
{
    if (!info)
        return;
    if (!(info->flags & my_VstTimeInfo::kTempoValid))
        info->tempo = 120.0;
    if (!(info->flags & my_VstTimeInfo::kTimeSigValid)) {
        info->timeSigNumerator = 4;
        info->timeSigDenominator = 4;
    }
    if (!(info->tempo > 0.0) || !std::isfinite(info->tempo)) {
        if (!reportedTempo_)
            std::fputs("ERROR: DAW Tempo Invalid\n", stderr);
        reportedTempo_ = true;
        info->tempo = 120.0;
    }
    if (info->timeSigNumerator < 1 || info->timeSigDenominator < 1) {
        if (!reportedTimeSignature_)
            std::fputs("ERROR: DAW time signature Invalid\n", stderr);
        reportedTimeSignature_ = true;
        info->timeSigNumerator = 4;
        info->timeSigDenominator = 4;
    }
    for (double* position : {&info->ppqPos, &info->barStartPos, &info->cycleStartPos, &info->cycleEndPos})
        if (!std::isfinite(*position))
            *position = 0.0;
    for (auto& [container, automator] : automators_)
        if (automator)
            automator->UpdateTempo(*info);
}

void KxAudioMaster::SetHostControl(int hostControl, int value) noexcept
{
    for (auto& [container, automator] : automators_)
        if (automator)
            automator->SetHostControl(hostControl, value);
}

int KxAudioMaster::getNumInputs() const noexcept { return vstIn_ ? vstIn_->audioPlugCount() : 0; }
int KxAudioMaster::getNumOutputs() const noexcept { return vstOut_ ? vstOut_->audioPlugCount() : 0; }

bool KxAudioMaster::wantsMidi() const noexcept
{
    UPlug* p = vstIn_ ? vstIn_->midiPlug() : nullptr;
    return p && !p->connections.empty();
}

bool KxAudioMaster::sendsMidi() const noexcept
{
    UPlug* p = vstOut_ ? vstOut_->midiPlug() : nullptr;
    return p && !p->connections.empty();
}

int KxAudioMaster::getLatencySamples() const noexcept { return vstOut_ ? std::max(vstOut_->latencySamples(), 0) : 0; }

// ---------------------------------------------------------------------------------------
// Interrupts and requests

void KxAudioMaster::raise(std::atomic<bool>& request) noexcept
{
    request.exchange(true);
    interruptPending_.store(true);
}

void KxAudioMaster::HandleInterrupt() noexcept
{
    if (getRequest_.exchange(false)) {
        std::lock_guard<std::mutex> lock(presetMutex_);
        // A set that has not been applied yet is what the state is about to become.
        if (setRequest_.load()) {
            getResult_ = pendingSet_;
        } else if (mainPatchManager_) {
            getResult_.clear();
            mainPatchManager_->getPresetState(getResult_, false);
        }
        lastPublished_ = getResult_;
        hasPublished_ = true;
        getDone_.exchange(true);
    }
    if (setRequest_.exchange(false)) {
        std::lock_guard<std::mutex> lock(presetMutex_);
        if (mainPatchManager_)
            mainPatchManager_->setPresetState(pendingSet_, false);
        lastPublished_ = std::move(pendingSet_);
        hasPublished_ = true;
        pendingSet_.clear();
    }
    if (fadeRequest_.exchange(false)) {
        if (vstOut_)
            vstOut_->startFade(true);
        else if (shell_)
            shell_->OnFadeOutComplete();
    }
    if (latencyCheckRequest_.exchange(false) && shell_) {
        const ModuleLatencyMap& map = shell_->GetModuleLatencies();
        for (int i = 0; i < map.size(); ++i) {
            const auto [handle, latency] = map.at(i);
            auto* module = dynamic_cast<ug_base*>(HandleToObject(handle));
            if (!module)
                continue;  // not in this graph
            if (module->getLatency() != latency) {
                shell_->DoAsyncRestart();
                break;
            }
        }
    }
}

int32_t KxAudioMaster::largestQueuePayload() noexcept
{
    // The pacing never writes into the last reserve of the processor's queue.
    return shell_ ? IProcessorMessageQues::kQueueBytes - 1 - QueuedUsers::kReserveBytes : 0;
}

int32_t KxAudioMaster::pluginId() noexcept
{
    const BundleInfo* bundle = BundleInfo::instance();
    return bundle ? bundle->getPluginId() : -1;
}

void KxAudioMaster::SetModuleLatency(int32_t moduleHandle, int32_t latencySamples) noexcept
{
    if (!shell_)
        return;
    latencySamples = std::clamp(latencySamples, 0, std::max(latencyCompensationMax_, 0));
    ModuleLatencyMap& map = shell_->GetModuleLatencies();
    const int32_t known = map.find(moduleHandle);
    if (known == latencySamples || (known < 0 && latencySamples == 0))
        return;
    if (!map.store(moduleHandle, latencySamples))
        return;
    raise(latencyCheckRequest_);
}

void KxAudioMaster::TriggerRestart() noexcept
{
    int32_t expected = kRunning;
    if (engineState_.compare_exchange_strong(expected, kRestartRequested))
        raise(fadeRequest_);
}

void KxAudioMaster::TriggerShutdown() noexcept
{
    if (engineState_.load() == kNew)
        return;
    engineState_.store(kShutdownRequested);
    raise(fadeRequest_);
}

// ---------------------------------------------------------------------------------------
// Preset state

void KxAudioMaster::getPresetState_UI_THREAD(std::string& out, bool running, bool rebuilding)
{
    if (!running) {
        std::lock_guard<std::mutex> lock(presetMutex_);
        if (setRequest_.load()) {
            out = pendingSet_;
        } else if (mainPatchManager_) {
            out.clear();
            mainPatchManager_->getPresetState(out, rebuilding);
        }
        return;
    }
    getDone_.exchange(false);
    raise(getRequest_);
    for (int i = 0; i <= 50 && !getDone_.load(); ++i)
        if (i > 0 || !getDone_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(presetMutex_);
    if (getDone_.exchange(false)) {
        out = std::move(getResult_);
        getResult_.clear();
        return;
    }
    // The audio thread did not answer: it may still run, so the patch manager is not read
    // here. The answer is what the state will be (a pending set) or the last published one.
    getRequest_.exchange(false);
    if (shell_)
        shell_->OnSaveStateDspStalled();
    out = setRequest_.load() ? pendingSet_ : lastPublished_;
}

void KxAudioMaster::setPresetState_UI_THREAD(const std::string& text, bool running)
{
    if (!running) {
        std::lock_guard<std::mutex> lock(presetMutex_);
        setRequest_.exchange(false);
        pendingSet_.clear();
        if (mainPatchManager_)
            mainPatchManager_->setPresetState(text, false);
        lastPublished_ = text;
        hasPublished_ = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(presetMutex_);
        pendingSet_ = text;
    }
    raise(setRequest_);
}

void KxAudioMaster::getPresetsState(PresetStates& out, bool rebuilding)
{
    {
        std::lock_guard<std::mutex> lock(presetMutex_);
        if (setRequest_.exchange(false) && mainPatchManager_) {
            mainPatchManager_->setPresetState(pendingSet_, false);
            pendingSet_.clear();
        }
    }
    for (auto& [container, automator] : automators_) {
        IDspPatchManager* manager = container->get_patch_manager();
        if (!manager)
            continue;
        std::string text;
        manager->getPresetState(text, rebuilding);
        out.emplace_back(container->Handle(), std::move(text));
    }
}

void KxAudioMaster::setPresetsState(const PresetStates& states)
{
    for (const auto& [handle, text] : states)
        if (auto* container = dynamic_cast<ug_container*>(HandleToObject(handle)))
            if (IDspPatchManager* manager = container->get_patch_manager())
                manager->setPresetState(text, false);
}

std::string KxAudioMaster::lastPublishedState() const
{
    std::lock_guard<std::mutex> lock(presetMutex_);
    return lastPublished_;
}

// ---------------------------------------------------------------------------------------
// Messages and handles

void KxAudioMaster::RegisterDspMsgHandle(dsp_msg_target* target, int handle)
{
    if (!target)
        return;
    handles_.emplace(handle, target);
    target->SetHandle(handle);
}

void KxAudioMaster::UnRegisterDspMsgHandle(int handle)
{
    if (handle != kMasterHandle)
        handles_.erase(handle);
}

void KxAudioMaster::AssignTemporaryHandle(dsp_msg_target* target) { RegisterDspMsgHandle(target, nextTemporaryHandle_--); }

dsp_msg_target* KxAudioMaster::HandleToObject(int handle)
{
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

std::map<int32_t, int32_t> KxAudioMaster::GetModuleLatencies()
{
    return shell_ ? shell_->GetModuleLatencies().toMap() : std::map<int32_t, int32_t>{};
}

bool KxAudioMaster::onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream)
{
    dsp_msg_target* target = HandleToObject(handle);
    if (!target)
        return false;
    target->OnUiMsg(id, stream);
    return true;
}

void KxAudioMaster::OnUiMsg(int id, my_input_stream& stream)
{
    if (id == id_to_long("EIPC") && mainPatchManager_)
        mainPatchManager_->OnUiMsg(id, stream);
}

void KxAudioMaster::ServiceGuiQue() noexcept
{
    if (shell_)
        shell_->ServiceDspRingBuffers();
}

void KxAudioMaster::ugmessage(const std::wstring& text, int type)
{
    IWriteableQue* queue = MessageQueToGui();
    if (!queue)
        return;
    const int64_t payload = 4 * static_cast<int64_t>(text.size()) + 8;
    if (payload > INT32_MAX - 64)
        return;
    KxFrameWriter frame(*queue, kMasterHandle, id_to_long("mbox"), static_cast<int32_t>(payload));
    if (!frame.isOpen())
        return;
    frame << text << static_cast<int32_t>(type);
    frame.finish();
}

void KxAudioMaster::sendSimple(int32_t id) noexcept
{
    if (IWriteableQue* queue = MessageQueToGui()) {
        KxFrameWriter frame(*queue, kMasterHandle, id, 0);
        frame.finish();
    }
}

void KxAudioMaster::UpdateUI() noexcept { sendSimple(id_to_long("refr")); }

std::wstring KxAudioMaster::ResolveFilename(const std::wstring& name, const std::wstring& extension)
{
    return shell_ ? shell_->ResolveFilename(name, extension) : std::wstring();
}
