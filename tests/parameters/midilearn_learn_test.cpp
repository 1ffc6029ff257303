// MIDI learn: "CCID" -2 makes a parameter wait; the next learnable event maps it and the
// controller hears "lern", however full its queue was at that moment.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StagingMemoryBuffer.h"
#include "parameters/ParameterMessages.h"
#include "support/ParamTestSupport.h"
#include "support/patchmgr_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace patchmgr;
using paramtest::BytesInput;
using paramtest::collected;
using paramtest::frame;
using paramtest::le32;
namespace pm = ParameterMessages;

namespace {

// Handle 9 starts unmapped and handle 10 starts on 33554439, which is 0x02000007: kind 2 in the
// top byte, controller 7 below it. Its range ends at 10, so a full controller value of 127 reads
// back as 10.0.
struct LearnRig {
    LearnRig()
        : rig("<Parameter DataType=\"22\" Handle=\"9\" RangeMaximum=\"10\"/>"
              "<Parameter DataType=\"22\" Handle=\"10\" RangeMaximum=\"10\" MIDI=\"33554439\"/>"),
          queue(4096)
    {
        // The engine keeps the address of this object's own queue, so a rig must stay where it was
        // built; copying it would leave the engine writing to the old queue.
        rig.engine->queue = &queue;
    }
    void ccid(int32_t handle, int32_t id)
    {
        BytesInput in(le32(id));
        rig.param(handle).OnUiMsg(pm::kAutomationId, in);
    }
    void midi(std::vector<uint8_t> bytes) { rig.manager->OnMidi(nullptr, 0, bytes.data(), static_cast<int32_t>(bytes.size()), false); }
    Rig rig;
    StagingMemoryBuffer queue;
};

} // namespace

TEST(MidiLearn, TheFirstLearnableEventMapsTheWaitingParameter)
{
    LearnRig r;
    r.ccid(9, -2);
    EXPECT_EQ(r.rig.manager->learningParameter(), &r.rig.param(9));

    r.midi({0x90, 60, 100}); // notes are not learnable
    r.midi({0xB0, 74, 127});
    EXPECT_EQ(r.rig.manager->learningParameter(), nullptr);
    EXPECT_EQ(r.rig.param(9).automationId(), 0x0200004A);
    // Controller 74 is 0x4A, and with kind 2 in the top byte the id becomes 0x0200004A.
    EXPECT_EQ(r.rig.manager->mappedUnder(0x0200004A), (std::vector<dsp_patch_parameter_base*>{&r.rig.param(9)}));
    EXPECT_EQ(collected(r.queue), frame(9, pm::kLearn, le32(0x0200004A)));
    EXPECT_FLOAT_EQ(floatOf(r.rig.param(9), 0), 10.0f) << "the learning event itself reaches the parameter";

    // Mapped now: later events move it and no further "lern" is sent.
    r.midi({0xB0, 74, 0});
    EXPECT_FLOAT_EQ(floatOf(r.rig.param(9), 0), 0.0f);
    // Comparing the whole content again works because reading it above left the frame in place; a
    // second "lern" would make the queue one frame longer.
    EXPECT_EQ(collected(r.queue), frame(9, pm::kLearn, le32(0x0200004A)));
}

TEST(MidiLearn, OnlyControllerKindsAreLearnable)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        int32_t learned; // -2: still waiting
    };
    const std::vector<Case> cases = {
        {"bender", {0xE0, 0, 0x40}, 0x06000000},
        {"channel pressure", {0xD0, 10}, 0x07000000},
        {"NRPN", {0xB0, 99, 0}, -2}, // selecting a number is not an event
        {"poly pressure", {0xA0, 60, 10}, -2},
        {"note off", {0x80, 60, 10}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps a mapping learned in one row from ending the wait in the
        // next.
        LearnRig r;
        r.ccid(9, -2);
        r.midi(c.message);
        if (c.learned == -2) {
            EXPECT_EQ(r.rig.manager->learningParameter(), &r.rig.param(9));
            EXPECT_EQ(r.queue.size(), 0);
        } else {
            EXPECT_EQ(r.rig.param(9).automationId(), c.learned);
            EXPECT_EQ(collected(r.queue), frame(9, pm::kLearn, le32(c.learned)));
        }
    }
    // The full NRPN sequence is learnable once data arrives: controllers 99 and 98 select number 0
    // * 128 + 5, and controller 6 is the event. The id is then kind 4 with number 5, not a mapping
    // to controller 6.
    LearnRig r;
    r.ccid(9, -2);
    r.midi({0xB0, 99, 0});
    r.midi({0xB0, 98, 5});
    r.midi({0xB0, 6, 1});
    EXPECT_EQ(r.rig.param(9).automationId(), 0x04000005);
}

TEST(MidiLearn, WaitingEndsByMappingOrByAnotherParameter)
{
    LearnRig r;
    r.ccid(9, -2);
    r.ccid(10, -2);
    // One parameter waits at a time, so the later request takes the place of handle 9.
    EXPECT_EQ(r.rig.manager->learningParameter(), &r.rig.param(10));
    EXPECT_TRUE(r.rig.manager->mappedUnder(0x02000007).empty()) << "parameter 10 left its mapping to learn";
    r.ccid(10, -1);
    EXPECT_EQ(r.rig.manager->learningParameter(), nullptr);
    r.midi({0xB0, 1, 1});
    // Handle 9 lost its turn but still reports -2, so the id alone does not tell whether the
    // manager is waiting for it.
    EXPECT_EQ(r.rig.param(9).automationId(), -2);
    EXPECT_EQ(r.queue.size(), 0);

    r.ccid(9, 0x02000010); // a direct mapping sends no "lern"
    EXPECT_EQ(r.rig.manager->mappedUnder(0x02000010), (std::vector<dsp_patch_parameter_base*>{&r.rig.param(9)}));
    EXPECT_EQ(r.queue.size(), 0);
}

TEST(MidiLearn, TheReplyWaitsForRoomInsteadOfBeingDropped)
{
    LearnRig r;
    StagingMemoryBuffer tight(20);
    const std::string filler(10, 'x');
    // The filler uses up enough of the small queue that the "lern" frame cannot fit behind it.
    tight.pushString(static_cast<int32_t>(filler.size()), reinterpret_cast<const unsigned char*>(filler.data()));
    r.rig.engine->queue = &tight;

    r.ccid(9, -2);
    r.midi({0xB0, 20, 1});
    EXPECT_EQ(r.rig.param(9).automationId(), 0x02000014) << "mapped at once";
    EXPECT_EQ(r.rig.manager->pendingLearnReplies(), 1);

    r.midi({0xB0, 21, 1}); // still no room
    // The count stays at 1 because handle 9 is already mapped, so controller 21 teaches nothing
    // and adds no second reply.
    EXPECT_EQ(r.rig.manager->pendingLearnReplies(), 1);

    StagingMemoryBuffer roomy(64);
    r.rig.engine->queue = &roomy;
    // A timing clock byte has nothing to map, yet handling it is enough for the waiting reply to
    // go out. The reply carries controller 20 (0x14), the one learned earlier, not 21.
    r.midi({0xF8});
    EXPECT_EQ(r.rig.manager->pendingLearnReplies(), 0);
    EXPECT_EQ(collected(roomy), frame(9, pm::kLearn, le32(0x02000014)));
}
