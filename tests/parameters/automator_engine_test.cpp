// The patch automator inside the real audio master: the controller's messages enter the
// engine only at its tick, which only the top container's automator runs.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/KxAudioMaster.h"
#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "parameters/DspPatchManager.h"
#include "parameters/ParameterMessages.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "parameters/ug_patch_automator.h"
#include "parameters/ug_patch_param_setter.h"
#include "support/automator_rig.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

// The tests rely on three facts here: handle 10 is bound to pin 0 of the probe (module 3), handle
// 11 to pin 0 of the emitter (module 4), and there are two containers, so one automator is
// expected besides the top one.
constexpr const char* kPatch = R"(<?xml version="1.0"?>
<Document><DSP>
  <Container Id="1">
    <PatchManager/>
    <Modules>
      <Module Type="Container" Id="2" ExpandInline="0">
        <PatchManager><Parameters>
          <Parameter DataType="22" Handle="10" Module="3" ModuleParamId="0" RangeMaximum="10"/>
          <Parameter DataType="22" Handle="11" Module="4" ModuleParamId="0" RangeMaximum="10"/>
        </Parameters></PatchManager>
        <Modules>
          <Module Type="KX Test Param Probe" Id="3"/>
          <Module Type="KX Test Param Emitter" Id="4"/>
        </Modules>
      </Module>
    </Modules>
  </Container>
</DSP></Document>)";

class AutomatorEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        autorig::registerModules();
        shell.receiver = &master;
        // Set before the graph is built: the times expected below, starting with the tick period
        // of 704, follow from blocks of 64.
        master.setBlockSize(64);
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can use the
        // master and both module pointers without checking them again.
        ASSERT_TRUE(master.BuildDspGraph(kPatch, {})) << std::string(master.buildError().begin(), master.buildError().end());
        master.Open();
        for (ug_base* m : master.allModules()) {
            if (auto* p = dynamic_cast<autorig::ParamProbe*>(m))
                probe = p;
            if (auto* e = dynamic_cast<autorig::ParamEmitter*>(m))
                emitter = e;
        }
        ASSERT_NE(probe, nullptr);
        ASSERT_NE(emitter, nullptr);
    }

    // Advances the engine without audio buffers, in blocks of 64 with a shorter last one when
    // `frames` is not a multiple: 704 gives eleven full blocks, 100 would give 64 and then 36.
    void run(int frames)
    {
        for (; frames > 0; frames -= 64)
            master.DoProcess(std::min(frames, 64), nullptr, nullptr, 0, 0, 0, 0, 0);
    }

    void sendValue(int32_t handle, float v)
    {
        // ASSERT returns from this helper alone: a failed send marks the test as failed, but the
        // calling test carries on.
        ASSERT_TRUE(ParameterMessages::sendPpcToEngine(shell.fromController, handle, false, 4, RawView(&v, sizeof v)));
    }

    // The time at which the probe first received `v`, or -1.
    int64_t arrivalOf(float v) const
    {
        for (const auto& a : probe->arrivals)
            if (a.value == v)
                return a.time;
        return -1;
    }

    autorig::TestShell shell;
    // Declared after the shell, whose address it takes, so it is destroyed before it.
    KxAudioMaster master{44100.0f, &shell, 0};
    autorig::ParamProbe* probe = nullptr;
    autorig::ParamEmitter* emitter = nullptr;
};

TEST_F(AutomatorEngine, OnlyTheTopContainersAutomatorTicks)
{
    auto* top = dynamic_cast<ug_patch_automator*>(master.topContainer()->patchAutomator());
    ASSERT_NE(top, nullptr);
    // 44100 / (64 x 60) = 11.48: eleven blocks of 64.
    EXPECT_EQ(top->tickPeriod(), 704);
    int inner = 0;
    for (ug_base* m : master.allModules())
        if (auto* a = dynamic_cast<ug_patch_automator*>(m); a && a != top) {
            ++inner;
            EXPECT_EQ(a->tickPeriod(), 0);
        }
    EXPECT_EQ(inner, 1);
    // Registered automators are what make the engine ask for the host's transport.
    EXPECT_GE(shell.tempoRequests, 1);
}

TEST_F(AutomatorEngine, SetterSortsAfterItsContainersAutomator)
{
    ug_base* setter = nullptr;
    ug_base* automator = nullptr;
    for (ug_base* m : master.allModules()) {
        // A setter can have clones; CloneOf() == m picks the original.
        if (dynamic_cast<ug_patch_param_setter*>(m) && m->CloneOf() == m)
            setter = m;
        if (dynamic_cast<ug_patch_automator*>(m) && m != master.topContainer()->patchAutomator())
            automator = m;
    }
    ASSERT_NE(setter, nullptr);
    ASSERT_NE(automator, nullptr);
    UPlug* hidden = automator->GetPlug(L"Hidden Output");
    ASSERT_NE(hidden, nullptr);
    // The size is asserted first because the next line indexes the list. This one connection makes
    // the automator the setter's upstream module, which the sort order has to respect.
    ASSERT_EQ(setter->plugAt(0)->connections.size(), 1u);
    EXPECT_EQ(setter->plugAt(0)->connections[0], hidden);
    EXPECT_GT(setter->sortOrder, automator->sortOrder);
}

TEST_F(AutomatorEngine, ControllerValueReachesThePinAtTheFirstTick)
{
    sendValue(10, 7.5f);
    // Covers samples 0 to 703, one short of the tick at 704, so the message must still be waiting.
    run(704);
    EXPECT_EQ(shell.services, 0) << "the queue is read only at the tick";
    EXPECT_EQ(arrivalOf(7.5f), -1);
    run(64);
    EXPECT_EQ(shell.services, 1);
    run(64);
    // Read at 704; a value from the controller is applied from the next block on.
    EXPECT_EQ(arrivalOf(7.5f), 768);

    // The next frame waits for the second tick, one period later.
    sendValue(10, 2.25f);
    // 832 samples have run so far. Going on to 1536 passes the second tick at 1408 and the block
    // starting at 1472, where the value is due.
    run(1536 - 832);
    EXPECT_EQ(shell.services, 2);
    EXPECT_EQ(arrivalOf(2.25f), 1408 + 64);
}

TEST_F(AutomatorEngine, ModuleOutputBoundToAParameterIsStored)
{
    run(128);
    // The engine stands at 128, so time 130 lies two samples into the block that the next run
    // processes first.
    emitter->emit(130, 3.5f);
    run(128);
    auto* manager = dynamic_cast<DspPatchManager*>(master.mainPatchManager());
    ASSERT_NE(manager, nullptr);
    // Looked up by module and pin: the pair that handle 11 is bound to in kPatch.
    dsp_patch_parameter_base* p = manager->GetParameter(4, 0);
    ASSERT_NE(p, nullptr);
    const RawView raw = p->GetValueRaw2(0, 0);
    ASSERT_EQ(raw.size, 4);
    float stored = 0.0f;
    std::memcpy(&stored, raw.data, 4);
    EXPECT_EQ(stored, 3.5f);
    EXPECT_TRUE(p->dspChangePending());
    EXPECT_TRUE(p->isChanged(0));
}

} // namespace
