// The parameter setter: one output plug per parameter or per-voice host control, the move
// of a plug to the secondary setter, its initial values and its voice refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "parameters/DspPatchManager.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "parameters/ug_patch_param_setter.h"
#include "support/automator_rig.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

// Handles 10 to 12 belong to modules 3 to 5, so the tests find them by module handle, for example
// parameter(4) for handle 11. Handle 13 names no module and is fetched by its own handle as pitch.
constexpr const char* kParameters = "<PatchManager><Parameters>"
                                    "<Parameter DataType=\"22\" Handle=\"10\" Module=\"3\" RangeMaximum=\"10\"/>"
                                    "<Parameter DataType=\"22\" Handle=\"11\" Module=\"4\" RangeMaximum=\"10\"/>"
                                    "<Parameter DataType=\"22\" Handle=\"12\" Module=\"5\" RangeMaximum=\"10\"/>"
                                    "<Parameter DataType=\"22\" Handle=\"13\" HostControl=\"7\" VoiceCount=\"128\" "
                                    "isPolyphonic=\"1\"/>"
                                    "</Parameters></PatchManager>";

// Looks at both ends of the link, as each plug keeps its own list. The count must be exactly one,
// so a link made twice fails like a missing one.
bool connected(const UPlug* a, const UPlug* b)
{
    return std::count(a->connections.begin(), a->connections.end(), b) == 1 &&
           std::count(b->connections.begin(), b->connections.end(), a) == 1;
}

bool holds(const dsp_patch_parameter_base* p, const UPlug* plug)
{
    return std::count(p->plugs().begin(), p->plugs().end(), plug) == 1;
}

// Gives every test here an unopened container with a patch manager, its primary setter and four
// probes. Connections are made first and open() is called afterwards; tests that look only at
// plugs and records never open.
class SetterRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        autorig::registerModules();
        container.SetHandle(2);
        manager = autorig::buildManager(container, master, kParameters);
        ASSERT_NE(manager, nullptr);
        setter = dynamic_cast<ug_patch_param_setter*>(container.GetParameterSetter());
        ASSERT_NE(setter, nullptr);
        for (int i = 0; i < 4; ++i)
            probes[i] = addProbe();
        pitch = manager->GetParameter(13);
        ASSERT_NE(pitch, nullptr);
    }

    autorig::ParamProbe* addProbe() { return autorig::addModule<autorig::ParamProbe>(container, L"KX Test Param Probe"); }

    dsp_patch_parameter_base* parameter(int moduleHandle) { return manager->GetParameter(moduleHandle, 0); }
    UPlug* in(int probe) { return probes[probe]->plugAt(0); }

    // Opens every module of the container's first voice.
    void open()
    {
        // Handles and parameter values are settled before the modules open, so what a module
        // receives while opening comes from initialized parameters.
        manager->setupContainerHandles(&container);
        manager->InitializeAllParameters();
        master.open(container.voice(0)->modules);
    }

    // The container stores this address, so the master is declared before it and destroyed after
    // it.
    autorig::ServicesMaster master{64, 44100.0f};
    ug_container container;
    DspPatchManager* manager = nullptr;
    ug_patch_param_setter* setter = nullptr;
    autorig::ParamProbe* probes[4] = {};
    dsp_patch_parameter_base* pitch = nullptr;
};

// The four calls leave two records: the unknown handle 99 and the null parameter add neither
// record nor plug, and their probes stay unconnected.
TEST_F(SetterRig, EachParameterGetsOnePlugShapedAfterItsDestination)
{
    // All three marks go on the destination before it is connected, because the new plug takes its
    // flags at that moment; kAdder is there to show that not every mark is copied.
    in(0)->flags |= plugflag::kParameter | plugflag::kHostControlled | plugflag::kAdder;
    setter->ConnectParameter(3, 0, in(0));
    setter->ConnectParameter(4, 0, in(1));
    setter->ConnectParameter(99, 0, in(2));  // no such parameter: skipped
    setter->ConnectParameter(nullptr, in(3));

    ASSERT_EQ(setter->plugs.size(), 4u);
    ASSERT_EQ(setter->connections().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& record = setter->connections()[i];
        UPlug* plug = setter->recordPlug(i);
        ASSERT_NE(plug, nullptr);
        EXPECT_EQ(plug->pinIndex, static_cast<int>(i) + ug_patch_param_setter::kFirstParameterPlug);
        EXPECT_TRUE(plug->isOut());
        EXPECT_EQ(plug->datatype, DT_FLOAT);
        EXPECT_EQ(record.parameter, parameter(3 + static_cast<int>(i)));
        // A null container and -1 are what a record holds when it is bound to a parameter and not
        // to a voice host control.
        EXPECT_EQ(record.voiceControlContainer, nullptr);
        EXPECT_EQ(record.hostControl, -1);
        EXPECT_TRUE(connected(plug, in(static_cast<int>(i))));
        EXPECT_TRUE(holds(record.parameter, plug));
    }
    // Only the parameter and host-control marks are taken over.
    EXPECT_EQ(setter->recordPlug(0)->flags & (plugflag::kParameter | plugflag::kHostControlled | plugflag::kAdder),
              plugflag::kParameter | plugflag::kHostControlled);
    EXPECT_TRUE(in(2)->connections.empty());
    EXPECT_TRUE(in(3)->connections.empty());
}

// Three calls give two records: the second call with the same parameter finds the first plug and
// adds only a connection, while another parameter gets a plug of its own.
TEST_F(SetterRig, AHostParameterUsesOnePlugForEveryInput)
{
    dsp_patch_parameter_base* p = parameter(5);
    setter->ConnectHostParameter(p, in(0));
    setter->ConnectHostParameter(p, in(1));
    setter->ConnectHostParameter(parameter(3), in(2));
    ASSERT_EQ(setter->connections().size(), 2u);
    EXPECT_TRUE(connected(setter->recordPlug(0), in(0)));
    EXPECT_TRUE(connected(setter->recordPlug(0), in(1)));
    EXPECT_TRUE(connected(setter->recordPlug(1), in(2)));
    EXPECT_EQ(p->plugs().size(), 1u);
}

TEST_F(SetterRig, PitchPlugsArePerVoiceAndStartAtFiveVolts)
{
    setter->ConnectParameter(pitch, in(0));
    UPlug* plug = setter->recordPlug(0);
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(plug->flags & (plugflag::kPerVoice | plugflag::kPendingOutput), plugflag::kPerVoice | plugflag::kPendingOutput);
    ASSERT_NE(plug->ioVariable, nullptr);
    // The variable already holds the value before anything runs, so opening has something to send.
    EXPECT_EQ(*static_cast<const float*>(plug->ioVariable), 5.0f);

    // Sent once when the setter opens, before any note.
    open();
    master.run(64);
    ASSERT_FALSE(probes[0]->arrivals.empty());
    EXPECT_EQ(probes[0]->arrivals.back().time, 0);
    EXPECT_EQ(probes[0]->arrivals.back().value, 5.0f);
    EXPECT_EQ(plug->flags & plugflag::kPendingOutput, 0);
}

// The same pitch parameter marks a float input in the test before; only the destination's data
// type differs here, so the marks depend on the input as well as on the parameter.
TEST_F(SetterRig, PolyphonicHostControlsMarkOnlyInputsThatAreNotMidi)
{
    auto* midiModule = addProbe();
    auto* midiIn = new UPlug(midiModule, DR_IN, DT_MIDI2);
    midiModule->AddPlug(midiIn);
    setter->ConnectParameter(pitch, midiIn);
    EXPECT_EQ(setter->recordPlug(0)->flags & (plugflag::kPerVoice | plugflag::kPendingOutput), 0);
}

// The key is the pair of container and control. Five calls give three records: the second joins
// the first plug, a different control or container opens a new one, and the null container is
// skipped.
TEST_F(SetterRig, VoiceHostControlsShareAPlugPerContainerAndControl)
{
    ug_container other;
    setter->ConnectVoiceHostControl(&container, HC_VOICE_ACTIVE, in(0));
    setter->ConnectVoiceHostControl(&container, HC_VOICE_ACTIVE, in(1));
    setter->ConnectVoiceHostControl(&container, HC_VOICE_VIRTUAL_VOICE_ID, in(2));
    setter->ConnectVoiceHostControl(&other, HC_VOICE_ACTIVE, in(3));
    setter->ConnectVoiceHostControl(nullptr, HC_VOICE_ACTIVE, in(3));
    ASSERT_EQ(setter->connections().size(), 3u);
    UPlug* active = setter->recordPlug(0);
    EXPECT_TRUE(connected(active, in(0)));
    EXPECT_TRUE(connected(active, in(1)));
    EXPECT_NE(active->flags & plugflag::kPendingOutput, 0);
    EXPECT_NE(setter->recordPlug(1)->flags & plugflag::kPerVoice, 0);
    EXPECT_EQ(setter->connections()[1].hostControl, HC_VOICE_VIRTUAL_VOICE_ID);
    EXPECT_EQ(setter->connections()[2].voiceControlContainer, &other);
    EXPECT_TRUE(connected(setter->recordPlug(2), in(3)));
}

// Taking the middle record shows the renumbering: the plug for parameter(5) was at index 4 and
// must drop to 3, or pin numbers and positions in plugs would disagree.
TEST_F(SetterRig, TransferMovesThePlugToTheSecondarySetterAndRenumbers)
{
    setter->ConnectParameter(3, 0, in(0));
    setter->ConnectParameter(4, 0, in(1));
    setter->ConnectParameter(5, 0, in(2));
    // Fetched before the move, since record numbers shift: afterwards record 1 is the one for
    // parameter(5).
    UPlug* moving = setter->recordPlug(1);
    setter->TransferConnectiontoSecondary(moving);

    auto* secondary = dynamic_cast<ug_patch_param_setter*>(container.GetParameterSetterSecondary());
    ASSERT_NE(secondary, nullptr);
    ASSERT_NE(secondary, setter);
    ASSERT_EQ(setter->plugs.size(), 4u);
    for (size_t i = 0; i < setter->plugs.size(); ++i)
        EXPECT_EQ(setter->plugs[i]->pinIndex, static_cast<int>(i));
    ASSERT_EQ(setter->connections().size(), 2u);
    EXPECT_EQ(setter->connections()[0].parameter, parameter(3));
    EXPECT_EQ(setter->connections()[1].parameter, parameter(5));
    EXPECT_TRUE(connected(setter->recordPlug(1), in(2)));

    ASSERT_EQ(secondary->connections().size(), 1u);
    EXPECT_EQ(secondary->connections()[0].parameter, parameter(4));
    // Looked up afresh on the secondary setter, so the test does not depend on the plug object
    // itself being kept.
    UPlug* moved = secondary->recordPlug(0);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->owner, secondary);
    EXPECT_NE(moved->flags & plugflag::kSetter, 0);
    ASSERT_EQ(in(1)->connections.size(), 1u);
    EXPECT_EQ(in(1)->connections[0], moved) << "the sort must see the secondary setter upstream";
    EXPECT_TRUE(holds(parameter(4), moved));

    // The parameter still reaches its module, now through the secondary setter.
    open();
    master.run(64);
    const float v = 6.0f;
    ASSERT_TRUE(parameter(4)->SetValueRaw2(&v, 4, 0, 0));
    parameter(4)->OnValueChangedFromGUI(false, 0, false);
    // Two blocks, because a value sent through the secondary setter arrives a block later than one
    // from the primary.
    master.run(128);
    ASSERT_FALSE(probes[1]->arrivals.empty());
    EXPECT_EQ(probes[1]->arrivals.back().value, 6.0f);

    // The secondary setter keeps what it has; unknown plugs change nothing.
    secondary->TransferConnectiontoSecondary(moved);
    // Plug 0 comes before the parameter plugs, so no record belongs to it.
    setter->TransferConnectiontoSecondary(setter->plugAt(0));
    setter->TransferConnectiontoSecondary(nullptr);
    EXPECT_EQ(secondary->connections().size(), 1u);
    EXPECT_EQ(setter->plugs.size(), 4u);
}

// A plug on the secondary setter feeds modules upstream of the patch automator: its
// values arrive one block after those of the primary setter, initial values aside.
TEST_F(SetterRig, SecondarySetterValuesArriveOneBlockLate)
{
    setter->ConnectParameter(3, 0, in(0));
    setter->ConnectParameter(4, 0, in(1));
    setter->TransferConnectiontoSecondary(setter->recordPlug(1));
    open();
    master.run(64);
    ASSERT_FALSE(probes[0]->arrivals.empty());
    ASSERT_FALSE(probes[1]->arrivals.empty());
    EXPECT_EQ(probes[1]->arrivals.front().time, probes[0]->arrivals.front().time) << "initial values";

    for (int p : {0, 1})
        probes[p]->arrivals.clear();
    const float v = 6.0f;
    for (int handle : {3, 4}) {
        ASSERT_TRUE(parameter(handle)->SetValueRaw2(&v, 4, 0, 0));
        parameter(handle)->OnValueChangedFromGUI(false, 0, false);
    }
    master.run(256);
    ASSERT_EQ(probes[0]->arrivals.size(), 1u);
    ASSERT_EQ(probes[1]->arrivals.size(), 1u);
    EXPECT_EQ(probes[1]->arrivals[0].value, 6.0f);
    EXPECT_EQ(probes[1]->arrivals[0].time, probes[0]->arrivals[0].time + 64);
}

// Without polyphony the period is 0 and no refresh tick is queued, so the setter can fall asleep
// once the initial value is out.
TEST_F(SetterRig, MonophonicContainerQueuesNoRefreshAndSleeps)
{
    setter->ConnectParameter(3, 0, in(0));
    open();
    for (KestrixEvent* e = setter->firstEvent(); e; e = setter->nextEvent(e))
        EXPECT_NE(e->type(), EV_VOICE_REFRESH_TICK);
    EXPECT_EQ(setter->refreshPeriod(), 0);
    master.run(256);
    EXPECT_TRUE(setter->sleeping);
}

TEST_F(SetterRig, PolyphonicContainerRefreshesEveryFourBlocks)
{
    // Comes before open(), as the period and the first tick are checked right after it.
    container.SetContainerPolyphonic();
    setter->ConnectParameter(3, 0, in(0));
    open();
    EXPECT_EQ(setter->refreshPeriod(), 4 * 64);
    // Collects the times of the ticks waiting in the event queue. Comparing the whole list shows
    // also that there is just one at a time.
    auto refreshTimes = [&] {
        std::vector<int64_t> times;
        for (KestrixEvent* e = setter->firstEvent(); e; e = setter->nextEvent(e))
            if (e->type() == EV_VOICE_REFRESH_TICK)
                times.push_back(e->timeStamp);
        return times;
    };
    EXPECT_EQ(refreshTimes(), std::vector<int64_t>{8 * 64});
    // Frame 512 has to be passed for its tick to be handled, hence the extra frame. Handling it
    // queues the next one 256 frames on, at 768.
    master.run(8 * 64 + 1);
    EXPECT_EQ(refreshTimes(), std::vector<int64_t>{12 * 64});
    master.run(4 * 64);
    EXPECT_EQ(refreshTimes(), std::vector<int64_t>{16 * 64});
    EXPECT_FALSE(setter->sleeping);
}

TEST_F(SetterRig, CloneBindsItsPlugsToTheSameParametersAndValues)
{
    setter->ConnectParameter(3, 0, in(0));
    setter->ConnectParameter(pitch, in(1));
    setter->ConnectVoiceHostControl(&container, HC_VOICE_ACTIVE, in(2));
    CUGLookupList list;
    // A local of the test, so the clone is destroyed before the fixture's container, whose
    // parameters list its plugs.
    std::unique_ptr<ug_base> owned(setter->Clone(list));
    auto* clone = dynamic_cast<ug_patch_param_setter*>(owned.get());
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->plugs.size(), setter->plugs.size());
    ASSERT_EQ(clone->connections().size(), 3u);
    EXPECT_TRUE(holds(parameter(3), clone->recordPlug(0)));
    EXPECT_TRUE(holds(pitch, clone->recordPlug(1)));
    // One plug from the original and one from the clone: cloning adds to the parameter's list and
    // does not replace what is there.
    EXPECT_EQ(parameter(3)->plugs().size(), 2u);
    ASSERT_NE(clone->recordPlug(1)->ioVariable, nullptr);
    EXPECT_EQ(*static_cast<const float*>(clone->recordPlug(1)->ioVariable), 5.0f);
    EXPECT_EQ(clone->connections()[2].hostControl, HC_VOICE_ACTIVE);
}

} // namespace
