// The adapter of the newer module interface: the plug-in gets its host in open(), its events as
// kx::engine::api::Event records rewritten in place, and the engine gets every event back intact.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>

#include "engine/CModuleFactory.h"
#include "engine/SdkModuleAdapters.h"
#include "engine/ug_kxmp.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "sdk/MpRefCounted.h"
#include "support/adapter_fixture.h"

using namespace kx::foundation;

namespace {

using adapter_fixture::RecordingAudioPlugin;
using adapter_fixture::SeenRecord;

// Counts its references so a test sees when the engine lets go of it.
class Counted final : public kxmp::MpRefCounted<kxmp::IMpUnknown> {
public:
    // live goes up here and down in the destructor, so it reads 0 once the last reference has been
    // released. The int is held by reference and must outlive the object.
    explicit Counted(int& live) : live_(live) { ++live_; }
    ~Counted() override { --live_; }
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override { return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN); }

private:
    int& live_;
};

// Wraps one recording plug-in in an adapter, with a float sink behind it. The tests open the
// master themselves, so they can look at the state before open(). master is declared before
// container because the container is built with its address, and it is destroyed after it.
class KxmpAdapterTest : public ::testing::Test {
protected:
    KxmpAdapterTest()
    {
        installEngineSdkModuleAdapters();
        registry.RegisterPluginWithXml(0, adapter_fixture::kProbeXml, &adapter_fixture::makeRecordingPlugin2);
        plugin = kxmp::MpPtr<RecordingAudioPlugin>::attach(new RecordingAudioPlugin);
        // The plug-in is made by the fixture and handed over with its description, so the tests
        // keep a direct pointer to the instance the adapter drives.
        module = sdkModuleAdapters()->adaptAudioPlugin(registry.GetById(L"Adapter Probe"), plugin.get());
        adapter = dynamic_cast<ug_kxmp*>(module);
        container.AddUG(module);
        TiXmlElement element("Module");
        element.SetAttribute("Id", 11);
        module->Setup(&master, &element);
        sink = container.add(new fixture::ProbeModule);
        sink->addPlug(DR_IN, DT_FLOAT);
        module->connect(module->plugs[4], sink->plugs[0]);
        // The adapter sorts before the sink, so a value sent during a block is handled by the sink
        // in that same block.
        module->sortOrder = 0;
        sink->sortOrder = 1;
    }

    adapter_fixture::ServicedMaster master;
    fixture::FakeContainer container{&master};
    CModuleFactory registry;
    kxmp::MpPtr<RecordingAudioPlugin> plugin;
    ug_base* module = nullptr;
    ug_kxmp* adapter = nullptr;
    fixture::ProbeModule* sink = nullptr;
};

TEST_F(KxmpAdapterTest, ThePlugInGetsItsHostInOpenAndNeverEarlier)
{
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getModuleType(), registry.GetById(L"Adapter Probe"));
    EXPECT_EQ(adapter->Create(), nullptr);
    EXPECT_EQ(plugin->host, nullptr);
    master.open(container.modules());
    ASSERT_EQ(plugin->host, static_cast<kx::engine::api::IAudioPluginHost*>(adapter));
    // One buffer for each of the two audio pins, input 1 and then output 2, both given during
    // open().
    EXPECT_EQ(plugin->buffers, (std::vector<std::pair<int32_t, float*>>{{1, module->plugs[1]->GetSamplePtr()},
                                                                         {2, module->plugs[2]->GetSamplePtr()}}));

    struct Answer {
        kxmp::MpGuid iid;
        void* expected;
    };
    // Each expected address is cast to the interface asked for, because the adapter has several
    // bases and their addresses can differ. MP_IID_HOST belongs to the SDK adapter's host and is
    // refused here.
    const Answer answers[] = {
        {kxmp::MP_IID_UNKNOWN, static_cast<kx::engine::api::IAudioPluginHost*>(adapter)},
        {kx::engine::api::IAudioPluginHost::guid, static_cast<kx::engine::api::IAudioPluginHost*>(adapter)},
        {kx::engine::api::IEmbeddedFileSupport::guid, static_cast<kx::engine::api::IEmbeddedFileSupport*>(adapter)},
        {kxmp::MP_IID_HOST, nullptr},
    };
    for (const Answer& a : answers) {
        // Starts at a non-null address, so a refused query has to clear it to pass.
        void* out = &master;
        EXPECT_EQ(plugin->host->queryInterface(a.iid, &out), a.expected ? 0 : -2);
        EXPECT_EQ(out, a.expected);
    }
    auto* host = static_cast<kx::engine::api::IAudioPluginHost*>(adapter);
    EXPECT_EQ(host->getBlockSize(), 16);
    EXPECT_EQ(host->getSampleRate(), 48000.0f);
    EXPECT_EQ(host->getHandle(), 11);
}

TEST_F(KxmpAdapterTest, EventsArriveAsRecordsAndGoBackToTheEngineIntact)
{
    master.open(container.modules());
    int live = 0;
    auto* object = new Counted(live);
    const float gain = 0.5f;
    const wchar_t text[] = L"0123456789";
    const unsigned char midi[] = {0x40, 0x90, 60, 0, 0x80, 0, 0, 0};
    module->SetPinValue(2, 0, DT_FLOAT, &gain, sizeof gain);
    // 40 bytes are the ten characters at 4 bytes each; the terminator is not sent.
    module->SetPinValue(4, 5, DT_TEXT, text, 40);
    module->SetPinValue(6, 3, DT_MIDI2, midi, sizeof midi);
    // The payload is the pointer itself, so the record shows the 8 bytes of the address and not
    // the object's contents.
    module->SetPinValue(8, 6, DT_BLOB2, &object, sizeof object);
    object->release();  // the event holds the only reference now
    ASSERT_EQ(live, 1);
    // Time 20 lies past the first block of 16. The event waits through the first run and arrives
    // in the second with a delta of 20 - 16 = 4.
    module->SetPinValue(20, 0, DT_FLOAT, &gain, sizeof gain);

    master.run(16);
    ASSERT_EQ(plugin->calls.size(), 1u);
    const std::vector<SeenRecord>& records = plugin->calls[0];
    auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    // The fields are time delta, type, pin, size and bytes. The first record was not sent by the
    // test: it comes at 0 and carries no data.
    const std::vector<SeenRecord> expected = {
        {0, 4, 0, 0, ""},
        {2, 0, 0, 4, bytes(&gain, 4)},
        {4, 0, 5, 40, bytes(text, 40)},
        {6, 3, 3, 8, bytes(midi, 8)},
        {8, 0, 6, 8, bytes(&object, 8)},
    };
    // A wrong count ends the test here, before the loop indexes records with the length of
    // expected.
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].timeDelta, expected[i].timeDelta);
        EXPECT_EQ(records[i].type, expected[i].type);
        EXPECT_EQ(records[i].pin, expected[i].pin);
        EXPECT_EQ(records[i].size, expected[i].size);
        EXPECT_EQ(records[i].bytes, expected[i].bytes);
    }
    // The reference the blob event held was given back once, and every event returned to
    // the pool except the one still waiting.
    EXPECT_EQ(live, 0);
    EXPECT_EQ(master.eventPool().eventsInUse(), 1);

    master.run(16);
    ASSERT_EQ(plugin->calls.size(), 2u);
    ASSERT_EQ(plugin->calls[1].size(), 1u);
    EXPECT_EQ(plugin->calls[1][0].timeDelta, 4);
    EXPECT_EQ(master.eventPool().eventsInUse(), 0);
}

TEST_F(KxmpAdapterTest, OutputsAndRefusalsBehaveAsForTheSdkAdapter)
{
    master.open(container.modules());
    auto* host = static_cast<kx::engine::api::IAudioPluginHost*>(adapter);
    const float level = 0.75f;
    // The plug-in calls back while it processes: position 3 in the piece, pin 4, which the fixture
    // connected to the sink.
    plugin->duringProcess = [&](int32_t) { EXPECT_EQ(host->setPin(3, 4, sizeof level, &level), 0); };
    master.run(16);
    EXPECT_EQ(sink->floats[0], 0.75f);
    EXPECT_EQ(sink->handled, (std::vector<std::pair<int64_t, int>>{{0, EV_GRAPH_START}, {3, EV_PIN_VALUE}}));

    EXPECT_EQ(host->setPin(0, 0, sizeof level, &level), -1);
    ASSERT_EQ(master.messages.size(), 1u);
    EXPECT_EQ(master.messages[0].first, L"Adapter Probe sending data out INPUT pin.");
    EXPECT_EQ(host->setPinStreaming(0, 1, true), -1);
    EXPECT_EQ(master.messages.back().first, L"Adapter Probe Error: DSP Module setting streaming on INPUT pin");
    EXPECT_EQ(host->setLatency(64), 0);
    EXPECT_EQ(master.latencies, (std::vector<std::pair<int32_t, int32_t>>{{11, 64}}));

    // No GUI road: an "sdk" message is not read.
    my_memory_output_stream payload;
    // The header of a message with id 1 and no data, 8 bytes in all. All 8 still unread afterwards
    // shows that not even the header was taken.
    payload << int32_t{1} << int32_t{0};
    my_memory_input_stream stream(RawView(payload.bytes()));
    module->OnUiMsg(id_to_long("sdk"), stream);
    EXPECT_EQ(stream.remaining(), 8);
}

} // namespace
