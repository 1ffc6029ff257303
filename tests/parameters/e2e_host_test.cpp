// The host's side of the runtime end to end with the real modules: audio from the host
// inputs to the host outputs, and parameter values both ways through the controller queues.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/my_msg_que_stream.h"
#include "parameters/ParameterMessages.h"
#include "support/automator_rig.h"
#include "support/e2e_engine.h"

namespace {

TEST(E2eHost, InputToOutputIsSampleExactForHostBlocksFrom1To4096)
{
    e2e::Processor p(e2e::readData("passthrough.kx.xml"));
    p.initialize(44100, 4096);
    auto master = p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int frames : {1, 2, 3, 31, 32, 33, 63, 64, 65, 100, 511, 512, 1000, 2047, 4095, 4096, 1}) {
        SCOPED_TRACE(frames);
        std::vector<float> l(static_cast<size_t>(frames)), r(l.size()), outL(l.size(), 9.0f), outR(l.size(), 9.0f);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = sample(rng);
            r[i] = sample(rng);
        }
        const float* ins[] = {l.data(), r.data()};
        float* outs[] = {outL.data(), outR.data()};
        p.process(frames, ins, outs, 2, 2);
        ASSERT_EQ(outL, l);
        ASSERT_EQ(outR, r);
    }
}

class E2eParameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        autorig::registerModules();
        p.initialize(44100, 64);
        master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph()) << std::string(master->buildError().begin(), master->buildError().end());
        for (ug_base* m : master->allModules()) {
            if (auto* probeModule = dynamic_cast<autorig::ParamProbe*>(m))
                probe = probeModule;
            if (auto* emitterModule = dynamic_cast<autorig::ParamEmitter*>(m))
                emitter = emitterModule;
        }
        ASSERT_NE(probe, nullptr);
        ASSERT_NE(emitter, nullptr);
    }
    void run(int frames)
    {
        std::vector<float> l(64), r(64);
        float* outs[] = {l.data(), r.data()};
        for (; frames > 0; frames -= 64)
            p.process(std::min(frames, 64), nullptr, outs, 0, 2);
    }
    int64_t arrivalOf(float v) const
    {
        for (const auto& a : probe->arrivals)
            if (a.value == v)
                return a.time;
        return -1;
    }
    // The "ppc" frames waiting towards the controller: (handle, float value of voice 0).
    std::vector<std::pair<int32_t, float>> drainPpc()
    {
        struct Reader : interThreadQueUser {
            std::vector<std::pair<int32_t, float>> values;
            bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& in) override
            {
                if (id != ParameterMessages::kPpc)
                    return true;
                ParameterMessages::PpcRecordReader records(in, 4);
                int32_t voice = 0;
                std::string value;
                while (records.next(voice, value))
                    if (voice == 0 && value.size() == 4) {
                        float f = 0.0f;
                        std::memcpy(&f, value.data(), 4);
                        values.emplace_back(handle, f);
                    }
                EXPECT_FALSE(records.failed());
                return true;
            }
        } reader;
        p.toController.pollMessage(&reader);
        return reader.values;
    }

    e2e::Processor p{e2e::readData("param_probe.kx.xml")};
    std::shared_ptr<KxAudioMaster> master;
    autorig::ParamProbe* probe = nullptr;
    autorig::ParamEmitter* emitter = nullptr;
};

TEST_F(E2eParameters, ControllerValueReachesThePinAtTheAutomatorsFirstTick)
{
    const float v = 7.5f;
    ASSERT_TRUE(ParameterMessages::sendPpcToEngine(p.fromController, 10, false, 4, RawView(&v, sizeof v)));
    // 44100 / (64 x 60) rounds down to eleven blocks: the first tick is at 704.
    run(704);
    EXPECT_EQ(arrivalOf(v), -1) << "read before the first tick";
    run(128);
    EXPECT_EQ(arrivalOf(v), 704 + 64);
}

} // namespace
