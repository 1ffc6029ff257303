// An SDK module from a module bundle (the SDK tests' trace module, loaded with dlopen through the
// module registry) runs inside the engine: its events arrive where they were sent, its audio
// is computed in the right spans, and its outputs and log lines come back through the adapter.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/CModuleFactory.h"
#include "engine/ug_plugin3.h"
#include "foundation/IdToLong.h"
#include "support/adapter_fixture.h"

using namespace kx::foundation;

namespace {

#ifdef KX_TRACE_MODULE_BUNDLE

const char* const kDatabase = R"(<Document><PluginList>
  <Plugin id="KX Test Trace" name="Trace" imbeddedFilename="Trace.kxm"><Audio>
    <Pin name="Gain" datatype="float"/>
    <Pin name="Mode" datatype="int"/>
    <Pin name="In" datatype="float" rate="audio"/>
    <Pin name="Out" datatype="float" rate="audio" direction="out"/>
    <Pin name="MIDI" datatype="midi"/>
    <Pin name="Echo" datatype="float" direction="out"/>
    <Pin name="Text" datatype="string"/>
  </Audio></Plugin>
</PluginList></Document>)";

constexpr int32_t kTraceMessageId = 0x7472;  // the trace module's log lines
enum Pin { kGain, kMode, kIn, kOut, kMidi, kEcho, kText };

TEST(AdapterBundle, ATraceModuleFromABundleRunsInsideTheEngine)
{
    installEngineSdkModuleAdapters();
    adapter_fixture::TempFolder plugins;
    const auto arch = plugins.path() / "Trace.kxm" / "Contents" / "x86_64-linux";
    std::filesystem::create_directories(arch);
    std::filesystem::copy_file(KX_TRACE_MODULE_BUNDLE, arch / "Trace.so");
    const std::string folder = plugins.path().string();
    CModuleFactory registry(CModuleFactory::BundleAccess{[](const char*) { return std::string(kDatabase); },
                                                         [folder] { return std::wstring(folder.begin(), folder.end()); }});
    registry.RegisterExternalPluginsXmlOnce();
    Module_Info* description = registry.GetById(L"KX Test Trace");
    ASSERT_NE(description, nullptr);

    adapter_fixture::ServicedMaster master(16);
    {
        fixture::FakeContainer container(&master);
        ug_base* module = description->BuildSynthOb();
        ASSERT_NE(dynamic_cast<ug_plugin3_plugin2*>(module), nullptr);
        container.AddUG(module);
        TiXmlElement element("Module");
        element.SetAttribute("Id", 21);
        ASSERT_EQ(module->Setup(&master, &element), 0);

        auto* source = container.add(new fixture::ProbeModule);
        source->addPlug(DR_OUT, DT_FLOAT);
        source->addPlug(DR_OUT, DT_FSAMPLE)->CreateBuffer();
        source->addPlug(DR_OUT, DT_MIDI2);
        auto* sink = container.add(new fixture::ProbeModule);
        sink->addPlug(DR_IN, DT_FLOAT);
        sink->addPlug(DR_IN, DT_FSAMPLE)->CreateBuffer();
        source->connect(source->plugs[0], module->plugs[kGain]);
        source->connect(source->plugs[1], module->plugs[kIn]);
        source->connect(source->plugs[2], module->plugs[kMidi]);
        module->connect(module->plugs[kEcho], sink->plugs[0]);
        module->connect(module->plugs[kOut], sink->plugs[1]);
        source->sortOrder = 0;
        module->sortOrder = 1;
        sink->sortOrder = 2;
        master.open(container.modules());

        float* in = source->plugs[1]->GetSamplePtr();
        ASSERT_NE(in, nullptr);
        for (int i = 0; i < 16; ++i)
            in[i] = static_cast<float>(i + 1);
        const float loud = 2.0f;
        const float quiet = 0.5f;
        const unsigned char midi[] = {0x90, 0x3c, 0x64};
        source->plugs[1]->TransmitState(0, STATE_STREAMING);
        source->plugs[0]->Transmit(0, sizeof loud, &loud);
        source->plugs[0]->Transmit(5, sizeof quiet, &quiet);
        source->plugs[2]->Transmit(9, sizeof midi, midi);
        master.run(16);

        // out = in x gain, the gain changing at sample 5 (computed here, not by the module).
        const float* out = sink->plugs[1]->GetSamplePtr();
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(out[i], static_cast<float>(i + 1) * (i < 5 ? 2.0f : 0.5f)) << i;

        // Echo (2 x gain) reached the sink at the times the gain changed.
        std::vector<std::pair<int64_t, float>> echoes;
        for (const auto& call : sink->calls)
            if (call.pin == 0)
                echoes.emplace_back(call.time, call.floatValues[0]);
        EXPECT_EQ(echoes, (std::vector<std::pair<int64_t, float>>{{0, 4.0f}, {5, 1.0f}}));

        // The module's own log, sent through the adapter as "sdk" frames of handle 21: its
        // spans were cut at the event times, and the MIDI arrived at 9.
        std::vector<std::string> lines;
        for (const adapter_fixture::Frame& f : master.takeFrames()) {
            ASSERT_EQ(f.handle, 21);
            ASSERT_EQ(f.id, id_to_long("sdk"));
            ASSERT_GE(f.payload.size(), 8u);
            int32_t head[2];
            std::memcpy(head, f.payload.data(), sizeof head);
            ASSERT_EQ(head[0], kTraceMessageId);
            ASSERT_EQ(static_cast<size_t>(head[1]) + 8, f.payload.size());
            lines.push_back(f.payload.substr(8));
        }
        std::vector<std::string> spans;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(spans),
                     [](const std::string& l) { return l.rfind("span", 0) == 0 || l.rfind("midi", 0) == 0; });
        EXPECT_EQ(spans, (std::vector<std::string>{"span @0 n5", "span @5 n4", "midi pin4 90 3c 64", "span @9 n7"}));
    }
    EXPECT_EQ(master.eventPool().eventsInUse(), 0);
}

#else

TEST(AdapterBundle, ATraceModuleFromABundleRunsInsideTheEngine)
{
    GTEST_SKIP() << "the SDK tests' trace module is not built";
}

#endif

} // namespace
