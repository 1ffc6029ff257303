#include "support/e2e_engine.h"

#include "common/TestInstrumentModules.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/CModuleFactory.h"
#include "engine/KestrixEvent.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "parameters/KxEngineModules.h"
#include "parameters/VoiceControlState.h"
#include "sdk/MpPins.h"
#include "sdk/mp_registration.h"

namespace e2e {

void registerTestModules() { registerTestInstrumentModules(); }

std::string readData(const char* name)
{
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Processor::Processor(std::string patchText)
    : patch(std::move(patchText)),
      runtime([this](const char* name) { return std::string(name) == "dsp.kx.xml" ? patch : std::string(); }, L"/res", 0)
{
    registerTestModules();
    runtime.setMessageQues(this);
}

void Processor::process(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                        const std::vector<MidiEvent>& midi)
{
    KestrixRuntime::ProcessAccess access = runtime.lockForProcess();
    if (!access) {
        for (int c = 0; c < outputCount; ++c)
            std::fill_n(outputs[c], frames, 0.0f);
        return;
    }
    for (const MidiEvent& e : midi)
        access.master->MidiIn(e.offset, e.bytes.data(), static_cast<int>(e.bytes.size()));
    access.master->DoProcess(frames, inputs, outputs, inputCount, outputCount, 1, 1, 0);
}

std::vector<float> Processor::render(int frames, int block, const std::vector<MidiEvent>& midi)
{
    std::vector<float> out(static_cast<size_t>(frames)), left(static_cast<size_t>(block)), right(left.size());
    float* outs[] = {left.data(), right.data()};
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        std::vector<MidiEvent> now;
        for (const MidiEvent& e : midi)
            if (e.offset >= done && e.offset < done + n)
                now.push_back({e.offset - done, e.bytes});
        process(n, nullptr, outs, 0, 2, now);
        std::copy_n(left.begin(), n, out.begin() + done);
    }
    return out;
}

double zeroCrossingHz(const std::vector<float>& samples, size_t from, size_t to, double sampleRate)
{
    to = std::min(to, samples.size());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        const double a = samples[i - 1], b = samples[i];
        if (a < 0.0 && b >= 0.0) {
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

float peak(const std::vector<float>& samples, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        m = std::max(m, std::fabs(samples[i]));
    return m;
}

} // namespace e2e
