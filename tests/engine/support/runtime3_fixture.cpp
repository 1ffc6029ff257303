/*
 * Drives MIDI and SDK messages through an engine behind a TestProcessor and collects what comes
 * out. processBlock passes host MIDI to the audio master, services its message queue and then
 * renders; any MidiRecorder in the patch appends what it handles to one process-wide list.
 * takeFrames and pushSdkMessage act as the controller on the queue they are given. Call
 * registerStandIns before building a patch that names these modules. Nothing here empties the
 * record list, so a test that counts records must clear it first.
 */
#include "runtime3_fixture.h"

#include <algorithm>
#include <mutex>

#include "engine/CModuleFactory.h"
#include "engine/KestrixEvent.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"

using namespace kx::foundation;

namespace runtime3 {

namespace {

class MidiRecorder : public ug_base {
public:
    MidiRecorder() { SetSubProcess(&ug_base::process_sleep); }
    static ug_base* CreateObject() { return new MidiRecorder; }
    ug_base* Create() override { return new MidiRecorder; }
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"", L"", 0, L"", nullptr);
    }
    void HandleEvent(KestrixEvent* event) noexcept override
    {
        if (event->type() == EV_MIDI) {
            const auto* data = static_cast<const uint8_t*>(event->data());
            // Null data counts as size 0, so the vector is built from an empty range; a negative
            // size is raised to 0 as well.
            const int size = data ? std::max(event->size(), 0) : 0;
            midiRecords().push_back({event->timeStamp, std::vector<uint8_t>(data, data + size)});
        }
        ug_base::HandleEvent(event);
    }
};

// The probe's description, renamed and marked as a cloned note source.
std::string voiceProbeXml()
{
    std::string xml = adapter_fixture::kProbeXml;
    const std::string from = R"(id="Adapter Probe" name="Adapter Probe")";
    const size_t at = xml.find(from);
    // If the wording of kProbeXml changes, the search fails and the description goes back
    // unchanged, so the probe would be registered under its old id.
    if (at != std::string::npos)
        xml.replace(at, from.size(), R"(id="Voice Probe" name="Voice Probe" polyphonicSource="true" cloned="true")");
    return xml;
}

} // namespace

std::vector<MidiRecord>& midiRecords()
{
    static std::vector<MidiRecord> records;
    return records;
}

void registerStandIns()
{
    runtime_fixture::registerIoStandIns();
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = CModuleFactory::Instance();
        registry.RegisterModule(
            new Module_Info(L"MIDI Recorder", L"MIDI Recorder", L"Test", nullptr, &MidiRecorder::CreateObject, 0));
        registry.RegisterPluginWithXml(0, voiceProbeXml().c_str(), &adapter_fixture::makeRecordingPlugin2);
    });
}

bool processBlock(runtime_fixture::TestProcessor& p, int frames, const float* const* inputs, float* const* outputs,
                  int channels, const std::vector<TimedMidi>& midi)
{
    // Held until return, so all steps use the same master. Unlike TestProcessor::process, this
    // neither serves a pending restart nor clears the outputs when there is no master.
    KestrixRuntime::ProcessAccess access = p.runtime.lockForProcess();
    if (!access)
        return false;
    for (const TimedMidi& m : midi)
        access.master->MidiIn(m.offset, m.bytes.data(), static_cast<int>(m.bytes.size()));
    access.master->ServiceGuiQue();
    access.master->DoProcess(frames, inputs, outputs, channels, channels, 1, 1, 0);
    return true;
}

std::vector<adapter_fixture::Frame> takeFrames(interThreadQue& queue)
{
    struct Collector : interThreadQueUser {
        std::vector<adapter_fixture::Frame> frames;
        bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            adapter_fixture::Frame f{handle, id, std::string(static_cast<size_t>(std::max<int64_t>(stream.remaining(), 0)), '\0')};
            if (!f.payload.empty())
                stream.Read(f.payload.data(), static_cast<unsigned>(f.payload.size()));
            frames.push_back(std::move(f));
            return true;
        }
    } collector;
    queue.pollMessage(&collector);
    // The explicit move matters: frames is a member of a local object, so a plain return would
    // copy it.
    return std::move(collector.frames);
}

bool pushSdkMessage(interThreadQue& queue, int32_t handle, int32_t messageId, const std::string& bytes)
{
    const auto size = static_cast<int32_t>(bytes.size());
    // The length covers the message id and the byte count, four bytes each, plus the bytes: 3
    // bytes make 11.
    KxFrameWriter frame(queue, handle, id_to_long("sdk"), 8 + size);
    if (!frame.isOpen())
        return false;
    frame << messageId << size;
    frame.Write(bytes.data(), static_cast<unsigned>(size));
    return frame.finish();
}

} // namespace runtime3
