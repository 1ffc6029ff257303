#include "engine/KestrixRuntime.h"

#include <algorithm>
#include <map>

#include "engine/CModuleFactory.h"
#include "engine/SharedLookupTables.h"
#include "engine/ug_plugin3.h"
#include "foundation/BundleInfo.h"
#include "foundation/FilePaths.h"
#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "foundation/interThreadQue.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::engine {
using namespace foundation;

namespace {
// The byte every stored patch byte is combined with.
constexpr unsigned char kScrambleByte = 0x5A;
} // namespace

// ---------------------------------------------------------------------------------------
// Module latency map

int32_t ModuleLatencyMap::find(int32_t handle) const noexcept
{
    for (int i = 0; i < count_; ++i)
        if (entries_[static_cast<size_t>(i)].first == handle)
            return entries_[static_cast<size_t>(i)].second;
    return -1;
}

bool ModuleLatencyMap::store(int32_t handle, int32_t latency) noexcept
{
    for (int i = 0; i < count_; ++i)
        if (entries_[static_cast<size_t>(i)].first == handle) {
            entries_[static_cast<size_t>(i)].second = latency;
            return true;
        }
    if (count_ >= kCapacity)
        return false;
    entries_[static_cast<size_t>(count_++)] = {handle, latency};
    return true;
}

std::map<int32_t, int32_t> ModuleLatencyMap::toMap() const
{
    std::map<int32_t, int32_t> out;
    for (int i = 0; i < count_; ++i)
        out[entries_[static_cast<size_t>(i)].first] = entries_[static_cast<size_t>(i)].second;
    return out;
}

// ---------------------------------------------------------------------------------------

KestrixRuntime::KestrixRuntime()
    : KestrixRuntime([](const char* name) { return BundleInfo::instance()->getResource(name); },
                     BundleInfo::instance()->getResourceFolder(), BundleInfo::instance()->getPluginInfo().latencyCompensation)
{
}

KestrixRuntime::KestrixRuntime(ResourceReader reader, std::wstring resourceFolder, int32_t latencyConstraint)
    : reader_(std::move(reader)), resourceFolder_(std::move(resourceFolder)), latencyConstraint_(latencyConstraint)
{
}

KestrixRuntime::~KestrixRuntime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (master_)
        master_->Close();
    queuedUsers_.Reset();
    master_.reset();
    // The instance's own shared tables (its engines are gone).
    SharedLookupTables::instance().release(static_cast<const IKxShellDsp*>(this));
}

bool KestrixRuntime::isScrambled(const std::string& bytes) noexcept
{
    size_t i = 0;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
        static_cast<unsigned char>(bytes[2]) == 0xBF)
        i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return i < bytes.size() && bytes[i] != '<';
}

void KestrixRuntime::Scramble(std::string& bytes) noexcept
{
    for (char& c : bytes)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleByte);
}

void KestrixRuntime::prepareToPlay(IShellServices* services, int sampleRate, int maxBlockSize, bool realtime)
{
    prepare(services, sampleRate, maxBlockSize, realtime, true);
}

void KestrixRuntime::prepareGraph(IShellServices* services, int sampleRate, int maxBlockSize, bool realtime)
{
    prepare(services, sampleRate, maxBlockSize, realtime, false);
}

void KestrixRuntime::prepare(IShellServices* services, int sampleRate, int maxBlockSize, bool realtime, bool open)
{
    // One caller at a time: an audio-thread restart and a host-thread call that overlap
    // decide in turn, so the second finds the first one's engine and builds no other.
    std::lock_guard<std::mutex> prepare(prepareMutex_);
    services_.store(services);
    const int blockSize = KxAudioMaster::CalcBlockSize(maxBlockSize);
    const bool due = rebuildDue(sampleRate, blockSize, realtime, open);
    if (!restartPending_.exchange(false) && !due) {
        // Under the runtime mutex: the audio thread may be running a block of this master.
        std::lock_guard<std::mutex> lock(mutex_);
        bool ready = true;
        if (stage_.load() == kOpen)
            master_->SetHostControl(HC_PROCESSOR_OFFLINE, realtime ? 0 : 2);
        else if (open)
            ready = openLocked(realtime);
        if (ready) {
            lastRealtime_ = realtime;
            return;
        }
    }

    static std::once_flag adapters;
    std::call_once(adapters, [] { installEngineSdkModuleAdapters(); });
    CModuleFactory::Instance().RegisterExternalPluginsXmlOnce();

    std::string xml = reader_ ? reader_("dsp.kx.xml") : std::string();
    if (isScrambled(xml))
        Scramble(xml);
    build(xml, sampleRate, blockSize, realtime, open);
    lastRealtime_ = realtime;
}

bool KestrixRuntime::rebuildDue(int sampleRate, int blockSize, bool realtime, bool open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!master_)
        return true;
    // A graph never opened is as fresh as a new one in either mode: only what its build
    // read of the rate and the block size counts, and what reached it meanwhile (a preset
    // state, controller messages waiting): a graph starts from what it was built with.
    if (stage_.load() != kOpen)
        return (open && (stateBeforeOpen_ || controllerMessagesWaiting())) ||
               !master_->retune(static_cast<float>(sampleRate), blockSize);
    return master_->SampleRate() != static_cast<float>(sampleRate) || master_->BlockSize() != blockSize ||
           (!realtime && lastRealtime_);
}

bool KestrixRuntime::openLocked(bool realtime)
{
    // Modules may report latencies as they open; a build for the host's rate would have
    // had those of an earlier opening, so new ones call for that build.
    const std::map<int32_t, int32_t> known = latencies_.toMap();
    master_->Open();
    master_->SetHostControl(HC_PROCESSOR_OFFLINE, realtime ? 0 : 2);
    stage_.store(kOpen);
    return latencies_.toMap() == known;
}

void KestrixRuntime::build(const std::string& xml, int sampleRate, int blockSize, bool realtime, bool open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PresetStates saved;
    if (master_) {
        ServiceDspRingBuffers();
        master_->getPresetsState(saved, true);
        master_->Close();
        queuedUsers_.Reset();
        master_.reset();
        stage_.store(kNone);
    }
    auto master = std::make_shared<KxAudioMaster>(static_cast<float>(sampleRate), this, latencyConstraint_);
    master->setBlockSize(blockSize);
    master->BuildDspGraph(xml.c_str(), saved);
    master_ = master;
    stage_.store(kBuilt);
    stateBeforeOpen_ = false;
    if (open)
        openLocked(realtime);
    builds_.fetch_add(1);
    const int latency = master->getLatencySamples();
    if (latency != announcedLatency_) {
        announcedLatency_ = latency;
        sendLatencyChanged();
    }
}

int KestrixRuntime::getLatencySamples()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return announcedLatency_;
}

KestrixRuntime::ProcessAccess KestrixRuntime::lockForProcess() noexcept
{
    ProcessAccess access{std::unique_lock<std::mutex>(mutex_, std::try_to_lock), nullptr};
    if (access.lock.owns_lock() && stage_.load() == kOpen)
        access.master = master_.get();
    return access;
}

std::shared_ptr<KxAudioMaster> KestrixRuntime::audioMaster()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return master_;
}

void KestrixRuntime::getPresetState(std::string& out, bool running)
{
    // The wait for the audio thread happens outside the runtime mutex, which the audio
    // thread needs to run its block.
    if (auto m = audioMaster())
        m->getPresetState_UI_THREAD(out, running, false);
}

void KestrixRuntime::setPresetState(const std::string& text, bool running)
{
    // Under the runtime mutex: a rebuild either sees this set as pending (and applies it
    // before saving the state) or has finished and this goes to the new master.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!master_)
        return;
    master_->setPresetState_UI_THREAD(text, running);
    // A graph starts from a state it was built with, not from one set before it opened.
    if (stage_.load() == kBuilt)
        stateBeforeOpen_ = true;
}

void KestrixRuntime::sendLatencyChanged() noexcept
{
    if (IWriteableQue* queue = MessageQueToGui()) {
        KxFrameWriter frame(*queue, KxAudioMaster::kMasterHandle, id_to_long("ltnc"), 0);
        frame.finish();
    }
    if (ques_)
        ques_->Service();
}

IWriteableQue* KestrixRuntime::MessageQueToGui() noexcept { return ques_ ? ques_->MessageQueToGui() : nullptr; }

bool KestrixRuntime::controllerMessagesWaiting() noexcept
{
    interThreadQue* queue = ques_ ? ques_->ControllerToProcessorQue() : nullptr;
    return queue && !queue->isEmpty();
}

void KestrixRuntime::ServiceDspRingBuffers() noexcept
{
    // Caller: the audio thread inside a block, or the rebuilding thread holding the mutex.
    KxAudioMaster* master = master_.get();
    if (ques_ && master)
        if (interThreadQue* queue = ques_->ControllerToProcessorQue())
            queue->pollMessage(master);
}

void KestrixRuntime::ServiceDspWaiters2(int frames, int period) noexcept
{
    queuedUsers_.ServiceWaitersIncremental(MessageQueToGui(), frames, period, IProcessorMessageQues::kQueueBytes - 1);
    if (ques_)
        ques_->Service();
}

void KestrixRuntime::OnSaveStateDspStalled()
{
    if (IShellServices* services = services_.load())
        services->flushPendingParameterUpdates();
}

std::wstring KestrixRuntime::getDefaultPath(const std::wstring&) { return resourceFolder_; }

std::wstring KestrixRuntime::ResolveFilename(const std::wstring& name, const std::wstring& extension)
{
    if (name.find(L'\0') != std::wstring::npos)
        return {};
    std::wstring result = name;
    if (GetExtension(name).empty() && !extension.empty())
        result += L"." + extension;
    if (!result.empty() && result[0] == L'/')
        return result;
    if (result.empty())
        return {};
    // Relative: must stay inside the resource folder.
    int depth = 0;
    size_t start = 0;
    while (start <= result.size()) {
        size_t end = result.find(L'/', start);
        if (end == std::wstring::npos)
            end = result.size();
        const std::wstring part = result.substr(start, end - start);
        if (part == L"..") {
            if (--depth < 0)
                return {};
        } else if (!part.empty() && part != L".") {
            ++depth;
        }
        start = end + 1;
    }
    if (resourceFolder_.empty())
        return {};
    return combine_path_and_file_imp(resourceFolder_, result);
}

} // namespace kx::engine
