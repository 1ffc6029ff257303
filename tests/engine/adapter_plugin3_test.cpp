// The SDK module adapter on a stand-in engine: a recording plug-in built through the module
// registry sees the engine's events in place with time deltas inside each piece, gets its
// buffers only when the block position changes, and reaches the engine through its host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/CModuleFactory.h"
#include "engine/SdkModuleAdapters.h"
#include "engine/Voice.h"
#include "engine/ug_plugin3.h"
#include "foundation/IdToLong.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/my_msg_que_stream.h"
#include "sdk/mp_ptr.h"
#include "common/AllocationCounter.h"
#include "support/adapter_fixture.h"

using namespace kx::foundation;

namespace {

using adapter_fixture::Frame;
using adapter_fixture::RecordingPlugin2;
using adapter_fixture::SeenEvent;
using adapter_fixture::ServicedMaster;

// The length is given, so zero bytes inside a value are kept and compared too.
std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string floatBytes(float v) { return bytesOf(&v, sizeof v); }

// Positions of the pins in the probe's description. They serve both as indexes into plugs and as
// the pin ids in events and host calls, so the order has to follow the XML.
enum Pin { kGain, kIn, kOut, kMidi, kLevel, kText, kMidiOut };

// Holds the registry with the probe's description, a master and a container. A test calls build()
// for an adapter and, if it needs neighbours and an opened graph, wire(). master comes before
// container because the container is built with its address.
class Plugin3Test : public ::testing::Test {
protected:
    Plugin3Test()
    {
        fixture::registerStandIns();
        installEngineSdkModuleAdapters();
        registry.RegisterPluginWithXml(0, adapter_fixture::kProbeXml, &adapter_fixture::makeRecordingPlugin2);
    }

    // An adapter set up from a patch element with this handle, inside the container.
    ug_plugin3_plugin2* build(int handle = 7, const wchar_t* id = L"Adapter Probe")
    {
        ug_base* module = registry.GetById(id)->BuildSynthOb();
        auto* adapter = dynamic_cast<ug_plugin3_plugin2*>(module);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a pointer cannot do.
        EXPECT_NE(adapter, nullptr);
        container.AddUG(module);
        TiXmlElement element("Module");
        // Setup takes the handle from this attribute; it is the number that host calls, latency
        // reports and GUI frames carry later.
        element.SetAttribute("Id", handle);
        EXPECT_EQ(module->Setup(&master, &element), 0);
        return adapter;
    }

    // The cast is unchecked. It holds for adapters whose description was registered with
    // makeRecordingPlugin2, and not for the older interface's plug-in.
    static RecordingPlugin2& pluginOf(ug_plugin3_plugin2* adapter) { return *static_cast<RecordingPlugin2*>(adapter->plugin()); }

    // The adapter between a source (float, audio, MIDI outputs) and a sink (float, audio,
    // MIDI inputs), sorted source, adapter, sink, and opened.
    void wire(ug_plugin3_plugin2* adapter)
    {
        source = container.add(new fixture::ProbeModule);
        source->addPlug(DR_OUT, DT_FLOAT);
        source->addPlug(DR_OUT, DT_FSAMPLE)->CreateBuffer();
        source->addPlug(DR_OUT, DT_MIDI2);
        sink = container.add(new fixture::ProbeModule);
        sink->addPlug(DR_IN, DT_FLOAT);
        sink->addPlug(DR_IN, DT_FSAMPLE)->CreateBuffer();
        sink->addPlug(DR_IN, DT_MIDI2);
        source->connect(source->plugs[0], adapter->plugs[kGain]);
        source->connect(source->plugs[1], adapter->plugs[kIn]);
        source->connect(source->plugs[2], adapter->plugs[kMidi]);
        adapter->connect(adapter->plugs[kLevel], sink->plugs[0]);
        adapter->connect(adapter->plugs[kOut], sink->plugs[1]);
        adapter->connect(adapter->plugs[kMidiOut], sink->plugs[2]);
        // The order lets one run carry a value all the way: what the source sends reaches the
        // adapter, and what the adapter sends reaches the sink, within the same block.
        source->sortOrder = 0;
        adapter->sortOrder = 1;
        sink->sortOrder = 2;
        // Opening comes after all plugs, connections and sort orders are in place. It also opens
        // the plug-in, so after wire() the buffers given in Open are already recorded.
        master.open(container.modules());
    }

    ServicedMaster master;
    fixture::FakeContainer container{&master};
    CModuleFactory registry;
    fixture::ProbeModule* source = nullptr;
    fixture::ProbeModule* sink = nullptr;
};

TEST_F(Plugin3Test, ThePiecesEventsArriveAsOneListWithDeltasInsideThePiece)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    RecordingPlugin2& plugin = pluginOf(adapter);
    EXPECT_EQ(plugin.opens, 1);

    const float a = 0.25f;
    const float b = 0.75f;
    const unsigned char midi[] = {0x90, 60, 100};
    const wchar_t text[] = L"0123456789";
    // Sent before the earlier value at 3, so the list below also shows that events are ordered by
    // time and not by arrival.
    source->plugs[0]->Transmit(9, sizeof b, &b);
    source->plugs[0]->Transmit(3, sizeof a, &a);
    source->plugs[2]->Transmit(7, sizeof midi, midi);
    // Set directly on the adapter, as wire() connects nothing to the text pin. 40 bytes are ten
    // characters of 4 bytes, without the terminator.
    adapter->SetPinValue(12, kText, DT_TEXT, text, 40);
    source->plugs[0]->Transmit(16, sizeof a, &a);  // the end of the piece: the next one's

    master.run(16);
    ASSERT_EQ(plugin.calls.size(), 1u);
    EXPECT_EQ(plugin.calls[0].frames, 16);
    // The fields are time delta, type, pin, size and bytes. Type 104 at 0 is the graph start, 100
    // a pin value and 103 MIDI. The piece covers samples 0 to 15, so the value sent for 16 is not
    // in it.
    const std::vector<SeenEvent> expected = {
        {0, 104, 0, 0, ""},
        {3, 100, kGain, 4, floatBytes(a)},
        {7, 103, kMidi, 3, bytesOf(midi, 3)},
        {9, 100, kGain, 4, floatBytes(b)},
        {12, 100, kText, 40, bytesOf(text, 40)},
    };
    // Stops the test on a wrong count, since the loop indexes the plug-in's events with the length
    // of expected.
    ASSERT_EQ(plugin.calls[0].events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const SeenEvent& e = plugin.calls[0].events[i];
        EXPECT_EQ(e.timeDelta, expected[i].timeDelta);
        EXPECT_EQ(e.type, expected[i].type);
        EXPECT_EQ(e.pin, expected[i].pin);
        EXPECT_EQ(e.size, expected[i].size);
        EXPECT_EQ(e.bytes, expected[i].bytes);
    }
    // The adapter's clock stands at the end of the piece, which is the start of the next.
    EXPECT_EQ(adapter->sampleClock, 16);

    // A host block of 10 and one of 6 end in pieces of 10 and 6: the left-over event is the
    // first of the next piece, with a delta measured from that piece.
    master.run(10);
    ASSERT_EQ(plugin.calls.size(), 2u);
    ASSERT_EQ(plugin.calls[1].events.size(), 1u);
    // The piece covers 16 to 25, so the value sent for 16 has a delta of 16 - 16 = 0.
    EXPECT_EQ(plugin.calls[1].events[0].timeDelta, 0);
    // The clock stands at 26 after runs of 16 and 10. The piece of 6 covers 26 to 31, and 29
    // arrives with a delta of 29 - 26 = 3.
    source->plugs[0]->Transmit(29, sizeof b, &b);
    master.run(6);
    ASSERT_EQ(plugin.calls.size(), 3u);
    EXPECT_EQ(plugin.calls[2].frames, 6);
    ASSERT_EQ(plugin.calls[2].events.size(), 1u);
    EXPECT_EQ(plugin.calls[2].events[0].timeDelta, 3);

    // Every handed-over event went back to the pool.
    EXPECT_EQ(master.eventPool().eventsInUse(), 0);
}

TEST_F(Plugin3Test, BuffersAreGivenAgainOnlyWhenTheBlockPositionChanges)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    RecordingPlugin2& plugin = pluginOf(adapter);
    float* in = adapter->plugs[kIn]->GetSamplePtr();
    float* out = adapter->plugs[kOut]->GetSamplePtr();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    using Buffers = std::vector<std::pair<int32_t, float*>>;
    EXPECT_EQ(plugin.buffers, (Buffers{{kIn, in}, {kOut, out}}));  // from Open

    struct Step {
        int hostFrames;
        Buffers expected;  // setBuffer calls during the host block
    };
    // Blocks are 16 samples long and a piece never crosses their end. The third row starts at
    // position 10, so its 10 frames become 6 at position 10 and 4 at position 0. The next rows
    // start at 4 and 8, and the one after at 0 again. Buffers are set when a piece's position
    // differs from the previous piece's, so two pieces in a row at 0 need one set.
    const Step steps[] = {
        {16, {}},                                                          // piece at 0, as at Open
        {10, {}},                                                          // 0 of the next block
        {10, {{kIn, in + 10}, {kOut, out + 10}, {kIn, in}, {kOut, out}}},  // pieces at 10 and 0
        {4, {{kIn, in + 4}, {kOut, out + 4}}},
        {8, {{kIn, in + 8}, {kOut, out + 8}}},
        {16, {{kIn, in}, {kOut, out}}},
        {16, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.hostFrames);
        // Cleared for each step, so the comparison sees the calls of this host block alone.
        plugin.buffers.clear();
        master.run(step.hostFrames);
        EXPECT_EQ(plugin.buffers, step.expected);
    }

    // A reassigned buffer forces a new set at the same position.
    adapter->OnBufferReassigned();
    // Cleared after the call and before the run: the new set is expected from the next piece, not
    // from OnBufferReassigned itself.
    plugin.buffers.clear();
    master.run(16);
    EXPECT_EQ(plugin.buffers, (Buffers{{kIn, in}, {kOut, out}}));

    // A bypassed output is given its input's buffer at the current position.
    plugin.buffers.clear();
    // No run follows, so the output's new buffer has to be given inside the call. The last run
    // ended on a block boundary, so the position is 0 and the address is the start of the input's
    // buffer.
    EXPECT_TRUE(adapter->BypassPin(adapter->plugs[kIn], adapter->plugs[kOut]));
    EXPECT_EQ(plugin.buffers, (Buffers{{kOut, in}}));
}

TEST_F(Plugin3Test, OutputsLeaveAtTheirPlaceInThePiece)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    RecordingPlugin2& plugin = pluginOf(adapter);
    kxmp::IMpHost* host = plugin.sdkHost();
    ASSERT_NE(host, nullptr);
    const float level = 0.5f;
    const unsigned char midi[] = {0x80, 60, 0};
    // The calls are made out of time order, 5, then 1, then 2, while the sink is expected to
    // handle them by time. Position 5 is the last sample of the shortest piece, the one of 6.
    plugin.duringProcess = [&](int32_t) {
        EXPECT_EQ(host->setPin(5, kLevel, sizeof level, &level), 0);
        EXPECT_EQ(host->setPin(1, kMidiOut, sizeof midi, midi), 0);
        EXPECT_EQ(host->setPinStreaming(2, kOut, 1), 0);
    };
    // A first piece of 10 at block position 0, then one of 6 at position 10 and one of 10 at
    // the start of the next block: an output at position p of a piece leaves at block start +
    // piece position + p.
    master.run(10);
    master.run(16);
    // The pieces start at 0, 10 and 16. MIDI at position 1 gives 1, 11 and 17, and the value at
    // position 5 gives 5, 15 and 21. Streaming at position 2 shows up once, at 2: the pin is
    // already streaming in the later pieces, so nothing is sent at 12 or 18.
    const std::vector<std::pair<int64_t, int>> expected = {
        {0, EV_GRAPH_START}, {1, EV_MIDI}, {2, EV_STREAM_START}, {5, EV_PIN_VALUE},
        {11, EV_MIDI},       {15, EV_PIN_VALUE},                  // piece at 10; still streaming
        {17, EV_MIDI},       {21, EV_PIN_VALUE}};
    EXPECT_EQ(sink->handled, expected);
    EXPECT_EQ(sink->floats[0], 0.5f);
}

TEST_F(Plugin3Test, RefusedHostCallsAreReportedOncePerModuleAndKind)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    kxmp::IMpHost* host = pluginOf(adapter).sdkHost();
    const float v = 1.0f;
    // Real data of a size that does not match a float, to be refused for its size alone.
    const char twelve[12] = {};
    const std::wstring kInput = L"Adapter Probe sending data out INPUT pin.";
    const std::wstring kNegative = L"Adapter Probe sending data with negative timestamp. Please inform module vendor.";
    const std::wstring kStreaming = L"Adapter Probe Error: DSP Module setting streaming on INPUT pin";
    // Each call must return -1, and a null message means it is refused silently. The order of the
    // rows matters: the last one repeats the kind of the first, and stays silent because that kind
    // has been reported already.
    const struct {
        const char* name;
        std::function<int32_t()> call;
        const std::wstring* message;  // the report, or null for none
    } rows[] = {
        {"value to an input", [&] { return host->setPin(0, kGain, 4, &v); }, &kInput},
        {"negative position", [&] { return host->setPin(-1, kLevel, 4, &v); }, &kNegative},
        {"streaming on an input", [&] { return host->setPinStreaming(0, kIn, 1); }, &kStreaming},
        {"streaming at a negative position", [&] { return host->setPinStreaming(-3, kOut, 1); }, nullptr},
        {"pin beyond the module", [&] { return host->setPin(0, 99, 4, &v); }, nullptr},
        {"negative pin", [&] { return host->setPinStreaming(0, -1, 0); }, nullptr},
        {"twelve bytes for a float", [&] { return host->setPin(0, kLevel, sizeof twelve, twelve); }, nullptr},
        {"negative size", [&] { return host->setPin(0, kLevel, -4, &v); }, nullptr},
        {"size without data", [&] { return host->setPin(0, kLevel, 4, nullptr); }, nullptr},
        {"value to an input again", [&] { return host->setPin(3, kGain, 4, &v); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so a report left by an earlier call is not counted again.
        master.messages.clear();
        EXPECT_EQ(row.call(), -1);
        if (row.message) {
            ASSERT_EQ(master.messages.size(), 1u);
            EXPECT_EQ(master.messages[0].first, *row.message);
        } else {
            EXPECT_TRUE(master.messages.empty());
        }
    }
    // Nothing refused reached the module downstream: it holds only its graph start.
    ASSERT_NE(sink->firstEvent(), nullptr);
    // Nothing has run since wire(), so the sink's events are still queued and can be inspected
    // directly. A refused value that had slipped through would stand behind the graph start.
    EXPECT_EQ(sink->firstEvent()->type(), EV_GRAPH_START);
    EXPECT_EQ(sink->nextEvent(sink->firstEvent()), nullptr);
}

// A message is written whole or not at all. The test fills the queue to one byte less than the
// frame needs, then to exactly what it needs.
TEST_F(Plugin3Test, AGuiMessageIsOneSdkFrameOnlyWhenItFitsWhole)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    kxmp::IMpHost* host = pluginOf(adapter).sdkHost();
    std::string data(100, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);

    // Leaves exactly `free` bytes of room with a frame of another sender.
    auto leaveRoom = [&](int32_t free) {
        // The filler's own header takes 12 bytes. With F bytes free and 119 wanted, the payload is
        // F - 131 and the whole frame F - 119, which leaves 119.
        const int32_t payload = master.queue.freeSpace() - free - 12;
        KxFrameWriter filler(master.queue, -1, id_to_long("fill"), payload);
        // A fatal assertion inside the lambda leaves the lambda and not the test.
        ASSERT_TRUE(filler.isOpen());
        filler.Write(std::string(static_cast<size_t>(payload), 'x').data(), static_cast<unsigned>(payload));
        ASSERT_TRUE(filler.finish());
        ASSERT_EQ(master.queue.freeSpace(), free);
    };

    // 12 bytes of header and a payload of 8 + 100: 120 bytes.
    leaveRoom(119);
    // One byte short: the call fails and writes nothing, so the filler is the one frame taken
    // below.
    EXPECT_EQ(host->sendMessageToGui(42, 100, data.data()), -1);
    // Taking the frames also empties the queue, so the next leaveRoom() starts with room again.
    EXPECT_EQ(master.takeFrames().size(), 1u);

    leaveRoom(120);
    EXPECT_EQ(host->sendMessageToGui(42, 100, data.data()), 0);
    // The frame of 120 bytes uses up the room exactly.
    EXPECT_EQ(master.queue.freeSpace(), 0);
    const std::vector<Frame> frames = master.takeFrames();
    ASSERT_EQ(frames.size(), 2u);
    const Frame& sdk = frames[1];
    EXPECT_EQ(sdk.handle, 7);
    EXPECT_EQ(sdk.id, id_to_long("sdk"));
    // Two int32 values, the message id and the length, come before the 100 bytes of data: 8 + 100
    // = 108.
    ASSERT_EQ(sdk.payload.size(), 108u);
    int32_t head[2];
    // Copied out, because the bytes inside a string need not be aligned for an int32.
    std::memcpy(head, sdk.payload.data(), sizeof head);
    EXPECT_EQ(head[0], 42);
    EXPECT_EQ(head[1], 100);
    EXPECT_EQ(sdk.payload.substr(8), data);

    EXPECT_EQ(host->sendMessageToGui(1, -1, data.data()), -1);
    EXPECT_EQ(host->sendMessageToGui(1, 4, nullptr), -1);
    // 0x7FFFFFF8 is 2147483640. Adding the 8 bytes of id and length already gives 2147483648, one
    // past the largest int32. data holds 100 bytes, so the refusal has to come before anything is
    // read from it.
    EXPECT_EQ(host->sendMessageToGui(1, 0x7FFFFFF8, data.data()), -1);  // frame beyond int32
    EXPECT_TRUE(master.takeFrames().empty());
}

// One message to the shared handle goes to the whole clone chain. Each plug-in gets it, asleep or
// not, but waking depends on the voice flag.
TEST_F(Plugin3Test, SdkMessagesReachEveryCloneAndWakeOnlyThoseAsleepOutsideAVoice)
{
    ug_plugin3_plugin2* adapter = build();
    CUGLookupList list;
    ug_base* sleeper = adapter->Clone(list);
    ug_base* suspended = adapter->Clone(list);
    ASSERT_NE(sleeper, nullptr);
    ASSERT_NE(suspended, nullptr);
    container.AddUG(sleeper);
    container.AddUG(suspended);
    // Both clones are made from the first adapter, and the later one goes to the end of the chain:
    // adapter, sleeper, suspended.
    ASSERT_EQ(adapter->nextClone, sleeper);
    ASSERT_EQ(sleeper->nextClone, suspended);
    // The clone never had Setup called on it here; it takes the handle of its original.
    EXPECT_EQ(sleeper->Handle(), 7);
    master.open(container.modules());
    master.run(16);  // takes the graph-start events

    sleeper->SleepMode();
    suspended->SleepMode();
    // This is the one difference between the two sleeping clones, so it accounts for one waking
    // and the other staying asleep.
    suspended->setFlags(ugflag::kVoiceSuspended);
    ASSERT_TRUE(sleeper->sleeping && suspended->sleeping);

    // The claimed size is passed apart from the bytes, so a message can claim more than it holds.
    // The payload is laid out as id, size, then data.
    auto deliver = [&](int32_t id, int32_t messageId, int32_t size, const std::string& bytes) {
        my_memory_output_stream payload;
        payload << messageId << size;
        payload.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
        my_memory_input_stream stream(RawView{payload.bytes().data(), static_cast<int32_t>(payload.bytes().size())});
        master.HandleToObject(7)->OnUiMsg(id, stream);
    };
    deliver(id_to_long("sdk"), 5, 3, "abc");
    for (ug_base* m : {static_cast<ug_base*>(adapter), sleeper, suspended}) {
        auto& plugin = pluginOf(static_cast<ug_plugin3_plugin2*>(m));
        ASSERT_EQ(plugin.guiMessages.size(), 1u);
        EXPECT_EQ(plugin.guiMessages[0], (std::pair<int32_t, std::string>{5, "abc"}));
    }
    EXPECT_FALSE(sleeper->sleeping);
    EXPECT_TRUE(suspended->sleeping);

    // Messages that do not hold what they claim, or are not "sdk", reach nobody.
    deliver(id_to_long("sdk"), 6, 10, "abc");
    deliver(id_to_long("sdk"), 6, -1, "");
    deliver(id_to_long("sdx"), 6, 3, "abc");
    EXPECT_EQ(pluginOf(adapter).guiMessages.size(), 1u);

    // The clone iterator walks the chain's plug-ins in order.
    void* out = nullptr;
    ASSERT_EQ(pluginOf(adapter).sdkHost()->createCloneIterator(&out), 0);
    auto iterator = kxmp::MpPtr<kxmp::IMpCloneIterator>::attach(static_cast<kxmp::IMpCloneIterator*>(out));
    std::vector<kxmp::IMpUnknown*> seenPlugins;
    kxmp::IMpUnknown* p = nullptr;
    // first() sets the position and hands nothing out; the first plug-in comes from the first
    // next().
    ASSERT_EQ(iterator->first(), 0);
    while (iterator->next(&p) == 0)
        seenPlugins.push_back(p);
    EXPECT_EQ(seenPlugins, (std::vector<kxmp::IMpUnknown*>{adapter->GetKxmpPlugin(),
                                                           static_cast<ug_plugin3_plugin2*>(sleeper)->GetKxmpPlugin(),
                                                           static_cast<ug_plugin3_plugin2*>(suspended)->GetKxmpPlugin()}));
    // The call that ends the walk also clears the pointer, so it no longer holds the last plug-in.
    EXPECT_EQ(p, nullptr);
}

TEST_F(Plugin3Test, SharedMemoryIsFilledByTheFirstAskerOfItsPlugInInstance)
{
    // Gives each run of the test within one process a name of its own. With a name used before,
    // the first asker might not be told to fill the memory.
    static std::atomic<int> run{0};
    const std::wstring name = L"adapter shared " + std::to_wstring(run++);
    // Both adapters sit in the same container under one master, which makes them modules of the
    // same plug-in instance.
    ug_plugin3_plugin2* first = build(7);
    ug_plugin3_plugin2* second = build(8);
    kxmp::IMpHost* a = pluginOf(first).sdkHost();
    kxmp::IMpHost* b = pluginOf(second).sdkHost();

    void* memoryA = nullptr;
    void* memoryB = nullptr;
    // -1 is neither of the two expected answers, so a call that leaves the flag untouched fails
    // the checks.
    int32_t mustA = -1;
    int32_t mustB = -1;
    EXPECT_EQ(a->allocateSharedMemory(name.c_str(), &memoryA, 48000.0f, 100, mustA), 0);
    EXPECT_EQ(b->allocateSharedMemory(name.c_str(), &memoryB, 48000.0f, 100, mustB), 0);
    ASSERT_NE(memoryA, nullptr);
    EXPECT_EQ(memoryA, memoryB);
    EXPECT_EQ(mustA, 1);
    EXPECT_EQ(mustB, 0);

    // Another plug-in instance has its own memory of the name.
    ServicedMaster otherMaster;
    fixture::FakeContainer otherContainer{&otherMaster};
    ug_base* other = registry.GetById(L"Adapter Probe")->BuildSynthOb();
    otherContainer.AddUG(other);
    void* memoryC = nullptr;
    int32_t mustC = -1;
    // Asked on the adapter itself, after AddUG and without Setup. The same name under another
    // master gives a different address, and this asker has to fill it.
    EXPECT_EQ(static_cast<ug_plugin3_plugin2*>(other)->allocateSharedMemory(name.c_str(), &memoryC, 48000.0f, 100, mustC), 0);
    EXPECT_NE(memoryC, memoryA);
    EXPECT_EQ(mustC, 1);

    // A probe of older modules with a size of -10 to -7 finds nothing and is no failure.
    void* none = &mustC;
    EXPECT_EQ(a->allocateSharedMemory((name + L" absent").c_str(), &none, 48000.0f, -8, mustA), 0);
    EXPECT_EQ(none, nullptr);
    // A size of -1 lies outside the range of those probes and is a failure, although the name is
    // just as absent.
    EXPECT_EQ(a->allocateSharedMemory((name + L" absent").c_str(), &none, 48000.0f, -1, mustA), -1);
}

TEST_F(Plugin3Test, TheHostAnswersForItsModule)
{
    ug_plugin3_plugin2* adapter = build();
    RecordingPlugin2& plugin = pluginOf(adapter);
    ASSERT_NE(plugin.host, nullptr);

    // Pins iterated before the module opens are reported (and still listed).
    kxmp::IMpHost* host = plugin.sdkHost();
    kxmp::MpPtr<kxmp::IMpPinIterator> pins;
    // The adapter is built but the master has not opened it, so this counts as iterating too
    // early.
    ASSERT_EQ(host->createPinIterator(pins.put()), 0);
    ASSERT_EQ(master.messages.size(), 1u);
    EXPECT_EQ(master.messages[0].first, L"Adapter Probe: Can't iterate pins in constructor. use open() method instead.");
    int32_t count = 0;
    pins->getCount(count);
    EXPECT_EQ(count, 7);
    // A local type that hides the enum of the same name until the end of the test. The defaulted
    // comparison lets whole vectors be compared.
    struct Pin {
        int32_t id, direction, datatype;
        bool operator==(const Pin&) const = default;
    };
    std::vector<Pin> listed;
    // first() and next() return 0 while they stand on a pin and another value past the last one,
    // which also covers a module without pins.
    for (int32_t r = pins->first(); r == 0; r = pins->next()) {
        Pin p{};
        pins->getPinId(p.id);
        pins->getPinDirection(p.direction);
        pins->getPinDatatype(p.datatype);
        listed.push_back(p);
    }
    // Each entry is id, direction and datatype. Direction 1 is an output: pins 2, 4 and 6, which
    // are kOut, kLevel and kMidiOut. The ids run in the order of the description.
    EXPECT_EQ(listed, (std::vector<Pin>{{0, 0, 6}, {1, 0, 5}, {2, 1, 5}, {3, 0, 2}, {4, 1, 6}, {5, 0, 1}, {6, 1, 2}}));
    // Stepping again past the end still fails, and there is no pin left to ask about.
    EXPECT_EQ(pins->next(), -1);
    int32_t id = 0;
    EXPECT_EQ(pins->getPinId(id), -1);

    struct Answer {
        kxmp::MpGuid iid;
        void* expected;
    };
    // Expected addresses are cast to each interface, because the adapter's bases need not share
    // one address. The plain unknown interface has to give the IMpHost base. The last id is the
    // plug-in's own interface, which the host does not answer.
    const Answer answers[] = {
        {kxmp::MP_IID_UNKNOWN, static_cast<kxmp::IMpHost*>(adapter)},
        {kxmp::MP_IID_HOST, static_cast<kxmp::IMpHost*>(adapter)},
        {kxmp::MP_IID_PROCESSOR_HOST, static_cast<kxmp::IKxmpHost*>(adapter)},
        {kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT, static_cast<kxmp::IEmbeddedFileSupport*>(adapter)},
        {kxmp::MP_IID_PLUGIN2, nullptr},
    };
    for (const Answer& a : answers) {
        // Set to a non-null address so that a refused query, which returns -2, is also seen to
        // clear it.
        void* out = &count;
        EXPECT_EQ(plugin.host->queryInterface(a.iid, &out), a.expected ? 0 : -2);
        EXPECT_EQ(out, a.expected);
    }

    wchar_t hostId[16] = L"xxxxxxxxxxxxxxx";
    EXPECT_EQ(host->getHostId(16, hostId), 0);
    EXPECT_EQ(std::wstring(hostId), L"Kestrix");
    // The size counts the terminator: with room for 4 the name is cut to three characters and an
    // end. With room for 0 not even the end fits, and the call fails.
    EXPECT_EQ(host->getHostId(4, hostId), 0);
    EXPECT_EQ(std::wstring(hostId), L"Kes");
    EXPECT_EQ(host->getHostId(0, hostId), -1);
    int32_t value = 0;
    host->getHostVersion(value);
    EXPECT_EQ(value, 150000);
    host->getBlockSize(value);
    EXPECT_EQ(value, 16);
    host->getHandle(value);
    EXPECT_EQ(value, 7);
    float rate = 0;
    host->getSampleRate(rate);
    EXPECT_EQ(rate, 48000.0f);
    auto* processorHost = static_cast<kxmp::IKxmpHost*>(adapter);
    EXPECT_EQ(processorHost->getBlockSize(), 16);
    EXPECT_EQ(processorHost->getHandle(), 7);
    EXPECT_EQ(processorHost->getSampleRate(), 48000.0f);
    host->isCloned(&value);
    EXPECT_EQ(value, 0);
    // The answer follows this setting: no clone has been made, yet the host now reports the module
    // as cloned.
    adapter->SetPolyphonic(true);
    host->isCloned(&value);
    EXPECT_EQ(value, 1);
}

TEST_F(Plugin3Test, LatencyReportsAreClampedToWhatCompensationCanDo)
{
    ug_plugin3_plugin2* adapter = build();
    auto* host = static_cast<kxmp::IKxmpHost*>(adapter);
    for (int32_t samples : {100, 5000, -5})
        EXPECT_EQ(host->setLatency(samples), 0);
    // 100 passes unchanged, 5000 is cut to 2400 and -5 is raised to 0. The call returns 0 for all
    // three, so the plug-in is not told that its value was changed.
    EXPECT_EQ(master.latencies, (std::vector<std::pair<int32_t, int32_t>>{{7, 100}, {7, 2400}, {7, 0}}));
}

// Covers the older host calls with wide names and the newer file interface with byte names. Both
// share the resource folder and refuse names that climb out of it.
TEST_F(Plugin3Test, FilesAreResolvedInTheResourceFolderAndOpenedOnlyWhenRegular)
{
    ug_plugin3_plugin2* adapter = build();
    kxmp::IMpHost* host = pluginOf(adapter).sdkHost();
    auto* files = static_cast<kxmp::IEmbeddedFileSupport*>(adapter);
    adapter_fixture::TempFolder folder;
    // The resource folder's name is bytes: one that is not UTF-8 works the same.
    for (const char* sub : {"plain", "lat\xFCn"}) {
        SCOPED_TRACE(sub);
        const std::string resources = (folder.path() / sub).string();
        const std::string wave = folder.file(std::string(sub) + "/a.wav", "RIFF0123");
        // The folder and the file's path go through the same conversion, so the resolved name can
        // be compared with waveW character by character.
        master.resourceFolder = PathToWide(resources);
        // A pipe with a legal name inside the folder. Opening a pipe to read normally waits for a
        // writer, so the checks further down would hang if it were opened like a regular file.
        ASSERT_EQ(::mkfifo((folder.path() / sub / "pipe.wav").c_str(), 0600), 0);
        const std::wstring waveW = PathToWide(wave);

        wchar_t path[512];
        EXPECT_EQ(host->resolveFilename(L"a.wav", 512, path), 0);
        EXPECT_EQ(std::wstring(path), waveW);
        // A full path comes back unchanged. Nothing exists at this one: resolving builds a name
        // and does not look for the file.
        EXPECT_EQ(host->resolveFilename(L"/elsewhere/b.wav", 512, path), 0);
        EXPECT_EQ(std::wstring(path), L"/elsewhere/b.wav");
        // The size given equals the number of characters, so the terminator has no place. The call
        // fails and leaves an empty string, not a shortened path.
        EXPECT_EQ(host->resolveFilename(L"a.wav", static_cast<int32_t>(waveW.size()), path), -1);  // no room for the end
        EXPECT_EQ(path[0], L'\0');
        for (const wchar_t* climbing : {L"../a.wav", L"sub/../../a.wav", L"sub//a.wav"})
            EXPECT_EQ(host->resolveFilename(climbing, 512, path), -1);
        kxmp_sdk::MpString text;
        EXPECT_EQ(files->resolveFilename("a.wav", &text), 0);
        EXPECT_EQ(text.str(), wave);
        EXPECT_EQ(files->resolveFilename("../a.wav", &text), -1);
        // A name of bytes that are not UTF-8 resolves to those bytes.
        EXPECT_EQ(files->resolveFilename("b\xE4r.wav", &text), 0);
        // No such file was made; the bytes of the name are appended to the folder as they are.
        EXPECT_EQ(text.str(), resources + "/b\xE4r.wav");

        // The older file interface ends its life with close().
        kxmp::IProtectedFile* legacy = nullptr;
        ASSERT_EQ(host->openProtectedFile(L"a.wav", &legacy), 0);
        int32_t size = 0;
        legacy->getSize32(size);
        // The file was written above with the eight characters RIFF0123.
        EXPECT_EQ(size, 8);
        char bytes[8] = {};
        legacy->read(bytes, 8);
        EXPECT_EQ(std::string(bytes, 8), "RIFF0123");
        legacy->close();
        ASSERT_EQ(host->openProtectedFile(waveW.c_str(), &legacy), 0);  // the full path resolved before
        legacy->close();

        kxmp::IMpUnknown* opened = nullptr;
        ASSERT_EQ(files->openUri(wave.c_str(), &opened), 0);
        // query() takes a reference of its own, so the one from openUri can be given back on the
        // next line while file keeps the object alive.
        auto file = kxmp::MpPtr<kxmp::IProtectedFile2>::query(opened, kxmp::MP_IID_PROTECTED_FILE2);
        opened->release();
        ASSERT_TRUE(file);
        int64_t size64 = 0;
        file->getSize(&size64);
        EXPECT_EQ(size64, 8);

        // Paths openUri must turn down. Unlike openProtectedFile it does not look in the resource
        // folder, so the plain name a.wav fails here although the file exists there.
        const struct {
            const char* name;
            std::string path;
        } refused[] = {
            {"relative path", "a.wav"},
            {"pipe", (folder.path() / sub / "pipe.wav").string()},
            {"folder", resources},
            {"missing file", (folder.path() / sub / "none.wav").string()},
            {"empty", ""},
        };
        for (const auto& row : refused) {
            SCOPED_TRACE(row.name);
            // A non-null placeholder that is never dereferenced; a refusal has to replace it with
            // null.
            kxmp::IMpUnknown* none = reinterpret_cast<kxmp::IMpUnknown*>(&size);
            EXPECT_EQ(files->openUri(row.path.c_str(), &none), -1);
            EXPECT_EQ(none, nullptr);
        }
        kxmp::IProtectedFile* none = nullptr;
        // The name is legal and resolves to the pipe made above, so the refusal comes from the
        // kind of file and not from its path.
        EXPECT_EQ(host->openProtectedFile(L"pipe.wav", &none), -1);
        EXPECT_EQ(host->openProtectedFile(L"../a.wav", &none), -1);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(Plugin3Test, EngineEventsAreHandledByTheEngineNotShownToThePlugin)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    // Static, so the lambda can count without a capture. It is set back to 0 because the variable
    // keeps its value if the test is repeated in the same process.
    static int calls = 0;
    calls = 0;
    ASSERT_TRUE(adapter->RunDelayed(4, [](EventProcessor*, KestrixEvent*) { ++calls; }));
    KestrixEvent* suspend = adapter->newEvent(6, EV_VOICE_SUSPEND);
    // This value comes out again as the second number in container.suspended, next to the event's
    // time of 6.
    suspend->mp.parm3 = 2;
    adapter->AddEvent(suspend, -1);

    master.run(16);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(container.suspended, (std::vector<std::pair<int64_t, int>>{{6, 2}}));
    // One call for the whole block: the engine's events at 4 and 6 did not split the piece.
    ASSERT_EQ(pluginOf(adapter).calls.size(), 1u);
    ASSERT_EQ(pluginOf(adapter).calls[0].events.size(), 1u);
    EXPECT_EQ(pluginOf(adapter).calls[0].events[0].type, EV_GRAPH_START);
}

TEST_F(Plugin3Test, TheOlderInterfaceGetsItsHostAtCreationAndTheSameEvents)
{
    ISdkModuleAdapters* adapters = sdkModuleAdapters();
    ASSERT_NE(adapters, nullptr);
    kxmp::IMpHost* host = nullptr;
    // The host exists before the plug-in does, which lets an older plug-in receive it when it is
    // created. The plug-in is attached afterwards.
    ug_base* module = adapters->createLegacyAdapter(&host);
    ASSERT_NE(host, nullptr);
    auto plugin = kxmp::MpPtr<adapter_fixture::RecordingLegacyPlugin>::attach(new adapter_fixture::RecordingLegacyPlugin);
    adapters->attachLegacyPlugin(module, plugin.get());
    // This adapter was not built from a description, so the type is set by hand.
    module->setModuleType(registry.GetById(L"Adapter Probe"));
    container.AddUG(module);
    TiXmlElement element("Module");
    element.SetAttribute("Id", 9);
    ASSERT_EQ(module->Setup(&master, &element), 0);
    master.open(container.modules());
    const float v = 2.0f;
    module->SetPinValue(5, kGain, DT_FLOAT, &v, 4);
    master.run(16);
    ASSERT_EQ(plugin->calls.size(), 1u);
    // The graph start comes first and the value second, which is why the checks below look at
    // index 1.
    ASSERT_EQ(plugin->calls[0].events.size(), 2u);
    EXPECT_EQ(plugin->calls[0].events[1].timeDelta, 5);
    EXPECT_EQ(plugin->calls[0].events[1].bytes, floatBytes(v));
    int32_t handle = 0;
    host->getHandle(handle);
    EXPECT_EQ(handle, 9);
}

TEST_F(Plugin3Test, DescriptionFlagsAddTheHelpersTheyAskFor)
{
    registry.RegisterPluginWithXml(0, R"(<PluginList><Plugin id="KX Patch Point out"><Audio>
        <Pin name="MIDI" datatype="midi"/><Pin name="Out" datatype="float" direction="out"/></Audio></Plugin></PluginList>)",
                                   &adapter_fixture::makeRecordingPlugin2);
    // Cloned with its own MIDI: a redirector takes the module's MIDI input.
    ug_base* module = registry.GetById(L"KX Patch Point out")->BuildSynthOb();
    // The flags are in place before the module is added and set up; the redirector is looked for
    // after both.
    module->setFlags(ugflag::kCloned | ugflag::kClonedMidi);
    container.AddUG(module);
    TiXmlElement element("Module");
    element.SetAttribute("Id", 3);
    ASSERT_EQ(module->Setup(&master, &element), 0);
    ASSERT_NE(module->plugs[0]->reroutedTo, nullptr);
    EXPECT_TRUE(module->plugs[0]->reroutedTo->owner->hasFlags(ugflag::kMidiRedirector));

    // A patch point out whose second plug leads nowhere ignores the voice monitor.
    ug_base* point = registry.GetById(L"KX Patch Point out")->BuildSynthOb();
    container.AddUG(point);
    // The element is reused, and setting the attribute again replaces the handle of the first
    // module.
    element.SetAttribute("Id", 4);
    ASSERT_EQ(point->Setup(&master, &element), 0);
    // The first call leaves the flag clear. The second differs in that the module is already
    // marked as visited downstream, and that is when it is set.
    point->PPGetActiveFlag();
    EXPECT_FALSE(point->hasFlags(ugflag::kVoiceMonitorIgnore));
    point->setFlags(ugflag::kPPDownstreamVisited);
    point->PPGetActiveFlag();
    EXPECT_TRUE(point->hasFlags(ugflag::kVoiceMonitorIgnore));
}

TEST_F(Plugin3Test, ASteadyRunAllocatesNothing)
{
    ug_plugin3_plugin2* adapter = build();
    wire(adapter);
    RecordingPlugin2& plugin = pluginOf(adapter);
    plugin.quiet = true;
    kxmp::IMpHost* host = plugin.sdkHost();
    const float level = 0.25f;
    // Assigned before the count is taken, since storing a lambda in a std::function may allocate.
    plugin.duringProcess = [&](int32_t) { host->setPin(2, kLevel, sizeof level, &level); };
    auto block = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const float v = static_cast<float>(i);
            // Each block takes one value in at its fourth sample, while the plug-in sends one out
            // at position 2, so the count covers events in both directions.
            source->plugs[0]->Transmit(master.SampleClock() + 3, sizeof v, &v);
            master.run(16);
        }
    };
    // The modules around it record what they see: room for that is made beforehand.
    sink->calls.reserve(256);
    // The runs below make 8 + 32 = 40 blocks with one value each for the sink, well under 256, so
    // these vectors do not grow while allocations are counted.
    sink->handled.reserve(256);
    source->handled.reserve(256);
    sink->recordSpans = source->recordSpans = false;
    // Warm-up blocks outside the count: whatever is allocated once at the start, such as for the
    // graph-start events, happens here.
    block(8);
    const size_t before = alloc_counter::count();
    {
        // The scope marks just the 32 counted blocks and ends before the check, so gtest's own
        // work is not part of it.
        alloc_counter::AudioThreadScope audio;
        block(32);
    }
    EXPECT_EQ(alloc_counter::count(), before);
}

} // namespace
