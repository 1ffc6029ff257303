/*
 * Gives adapter tests a host to run against and plug-ins that write down what the adapter did to
 * them. The master resolves file names and drains its message queue into frames. The recording
 * plug-ins append what they receive to public vectors, which a test reads after the calls. The SDK
 * plug-in classes share one process routine, while the newer interface has its own because its
 * events carry their bytes differently. The factory function returns a bare interface pointer, so
 * live() is the way to the concrete object.
 */
#include "adapter_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "foundation/FilePaths.h"

using namespace kx::foundation;

namespace adapter_fixture {

// ---------------------------------------------------------------------------------------
// Master with services

ServicedMaster::ServicedMaster(int blockSize, int queueBytes) : FakeAudioMaster(blockSize), queue(queueBytes) {}

std::wstring ServicedMaster::ResolveFilename(const std::wstring& name, const std::wstring& extension)
{
    std::wstring result = name;
    if (GetExtension(name).empty()) {
        // With no extension to add, the name goes back untouched and skips the folder step below.
        if (extension.empty())
            return result;
        result += L"." + extension;
    }
    // For example, "kick" with "wav" becomes "kick.wav", then "/resources/kick.wav" under the
    // default folder, while "/tmp/a.wav" stays as it is. Empty and one-character names are left
    // alone.
    if (result.size() > 1 && result.front() != L'/')
        result = resourceFolder + L"/" + result;
    return result;
}

std::vector<Frame> ServicedMaster::takeFrames()
{
    struct Collector : interThreadQueUser {
        std::vector<Frame> frames;
        bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            Frame f{handle, id, {}};
            // A negative count would become a huge size_t, hence the clamp to 0. The string must
            // have its full size before Read, which writes straight into its storage.
            f.payload.resize(static_cast<size_t>(std::max<int64_t>(stream.remaining(), 0)));
            if (!f.payload.empty())
                stream.Read(f.payload.data(), static_cast<unsigned>(f.payload.size()));
            frames.push_back(std::move(f));
            return true;
        }
    } collector;
    queue.pollMessage(&collector);
    return collector.frames;
}

// ---------------------------------------------------------------------------------------
// Recording plug-ins

SeenEvent seen(const kxmp::MpEvent& e)
{
    const void* data = kxmp::eventData(e);
    std::string bytes;
    // The bytes are copied, so the record stays valid after the event is gone. Without data, bytes
    // is empty but the size field still holds parm2.
    if (data && e.parm2 > 0)
        bytes.assign(static_cast<const char*>(data), static_cast<size_t>(e.parm2));
    return {e.timeDelta, e.eventType, e.parm1, e.parm2, bytes};
}

namespace {

// A template because one interface passes const events and the other mutable ones.
template <class EventPointer>
void record(PluginLog& log, int32_t frames, EventPointer events)
{
    // Quiet mode leaves out the recording alone; the hook below still runs.
    if (!log.quiet) {
        ProcessCall call{frames, {}};
        // The events form a list that ends in null, so a null head records a call with its frame
        // count and no events.
        for (auto e = events; e; e = e->next)
            call.events.push_back(seen(*e));
        log.calls.push_back(std::move(call));
    }
    if (log.duringProcess)
        log.duringProcess(frames);
}

} // namespace

std::vector<RecordingPlugin2*>& RecordingPlugin2::live()
{
    // A function-local static exists from its first use, whatever the order of static
    // initialisation. No lock guards it.
    static std::vector<RecordingPlugin2*> list;
    return list;
}

RecordingPlugin2::RecordingPlugin2() { live().push_back(this); }

// Erasing by value keeps the others in construction order. A pointer taken from live() dangles
// after this.
RecordingPlugin2::~RecordingPlugin2() { std::erase(live(), this); }

int32_t RecordingPlugin2::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, kxmp::MP_IID_PLUGIN2);
}

int32_t RecordingPlugin2::setHost(kxmp::IMpUnknown* h)
{
    // Kept without taking a reference, so it is good only as long as the caller keeps the host
    // alive.
    host = h;
    return 0;
}

void RecordingPlugin2::process(int32_t frames, const kxmp::MpEvent* events) { record(*this, frames, events); }

int32_t RecordingPlugin2::receiveMessageFromGui(int32_t id, int32_t size, const void* data)
{
    // Copies exactly size bytes, embedded zeros included; size must not be negative.
    guiMessages.emplace_back(id, std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    return 0;
}

kxmp::IMpHost* RecordingPlugin2::sdkHost()
{
    // Starts null, so an unset host gives null, and so does a refused query that leaves it alone.
    void* out = nullptr;
    if (host)
        host->queryInterface(kxmp::MP_IID_HOST, &out);
    return static_cast<kxmp::IMpHost*>(out);
}

int32_t RecordingLegacyPlugin::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, kxmp::MP_IID_PLUGIN);
}

void RecordingLegacyPlugin::process(int32_t frames, kxmp::MpEvent* events) { record(*this, frames, events); }

int32_t RecordingLegacyPlugin::receiveMessageFromGui(int32_t id, int32_t size, void* data)
{
    guiMessages.emplace_back(id, std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    return 0;
}

int32_t RecordingAudioPlugin::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, kx::engine::api::IAudioPlugin::guid);
}

int32_t RecordingAudioPlugin::open(kx::engine::api::IUnknown* h)
{
    host = h;
    return 0;
}

int32_t RecordingAudioPlugin::setBuffer(int32_t pin, float* buffer)
{
    buffers.emplace_back(pin, buffer);
    return 0;
}

void RecordingAudioPlugin::process(int32_t frames, const kx::engine::api::Event* events)
{
    std::vector<SeenRecord> call;
    for (const kx::engine::api::Event* e = events; e; e = e->next) {
        SeenRecord r{e->timeDelta, e->eventType, e->pinIndex, e->size, {}};
        // Size decides where the bytes are: 8 bytes are read from the event itself, 9 through its
        // data pointer.
        if (e->size > 8)
            r.bytes.assign(e->data, static_cast<size_t>(e->size));
        else if (e->size > 0)
            r.bytes.assign(e->inlineData, static_cast<size_t>(e->size));
        call.push_back(std::move(r));
    }
    calls.push_back(std::move(call));
    if (duringProcess)
        duringProcess(frames);
}

// Tests address plugs by number, so moving a pin here shifts the indexes listed in the header.
const char* const kProbeXml = R"(<PluginList><Plugin id="Adapter Probe" name="Adapter Probe"><Audio>
  <Pin name="Gain" datatype="float"/>
  <Pin name="In" datatype="float" rate="audio"/>
  <Pin name="Out" datatype="float" rate="audio" direction="out"/>
  <Pin name="MIDI" datatype="midi"/>
  <Pin name="Level" datatype="float" direction="out"/>
  <Pin name="Text" datatype="string"/>
  <Pin name="MIDI Out" datatype="midi" direction="out"/>
</Audio></Plugin></PluginList>)";

// Nothing here keeps or releases the object; that falls to the caller. Right after the call it is
// live().back().
kxmp::IMpUnknown* makeRecordingPlugin2() { return static_cast<kxmp::IMpPlugin2*>(new RecordingPlugin2); }

// ---------------------------------------------------------------------------------------

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-adapter-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so pattern holds the real
    // path afterwards and each instance gets its own folder.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::file(const std::string& name, const std::string& content) const
{
    const auto full = path_ / name;
    // Lets name contain subfolders: "a/b.txt" creates "a" first.
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
}

} // namespace adapter_fixture
