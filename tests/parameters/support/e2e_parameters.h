/*
 * Test fixture that loads the parameter patch, finds its probe and emitter in the built graph, and
 * lets tests run audio and then look at both ends of the parameter path. Values going into the
 * graph show up in the probe's arrivals; values going out are decoded from the link queue by
 * drainPpc. Tests call run between causing a change and checking it.
 */
#pragma once
// The parameter patch ("param_probe.kx.xml") on the real runtime: a probe module that
// records the values reaching its pin and an emitter module whose output is bound to a
// parameter, with the "ppc" frames waiting towards the controller read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/my_msg_que_stream.h"
#include "parameters/ParameterMessages.h"
#include "support/automator_rig.h"
#include "support/e2e_engine.h"

using namespace kx::parameters;

class E2eParameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before initialize so that the patch's test module ids are known when its graph is
        // built.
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
        // Both buffers match the maximum block of 64 given to initialize; run(100) makes blocks of
        // 64 and 36.
        std::vector<float> l(64), r(64);
        float* outs[] = {l.data(), r.data()};
        for (; frames > 0; frames -= 64)
            p.process(std::min(frames, 64), nullptr, outs, 0, 2);
    }
    int64_t arrivalOf(float v) const
    {
        // Compares floats exactly and returns the earliest match, or -1 if the value never
        // arrived.
        for (const auto& a : probe->arrivals)
            if (a.value == v)
                return a.time;
        return -1;
    }
    // The "ppc" frames waiting towards the controller: (handle, float value of voice 0).
    std::vector<std::pair<int32_t, float>> drainPpc()
    {
        struct Reader : kx::foundation::interThreadQueUser {
            std::vector<std::pair<int32_t, float>> values;
            bool onQueMessageReady(int32_t handle, int32_t id, kx::foundation::my_input_stream& in) override
            {
                // Other message kinds are accepted but ignored.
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
        // Frames still with the communication thread would be missed by the poll, so the link is
        // drained first.
        p.drainLink();
        p.toController.pollMessage(&reader);
        return reader.values;
    }

    e2e::Processor p{e2e::readData("param_probe.kx.xml")};
    std::shared_ptr<KxAudioMaster> master;
    autorig::ParamProbe* probe = nullptr;
    autorig::ParamEmitter* emitter = nullptr;
};
