/*
 * Text substitution for patch files, plus a stereo renderer and a peak finder that read latency
 * off rendered audio: the index of an impulse's peak at the output, less its index at the input,
 * is the delay.
 */
#include "support/e2e3_rig.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/e2e_engine.h"

namespace e2e3 {

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty())
        return text;
    // The search resumes after the inserted text, so replacing "a" by "aa" terminates.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::array<std::vector<float>, 2> LatencyProcessor::run(const std::vector<float>& in, int block)
{
    std::array<std::vector<float>, 2> out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    // One silent block serves every pass, because n never exceeds block.
    const std::vector<float> silence(static_cast<size_t>(block), 0.0f);
    for (size_t done = 0; done < in.size(); done += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(in.size() - done, static_cast<size_t>(block)));
        const float* ins[] = {in.data() + done, silence.data()};
        float* outs[] = {out[0].data() + done, out[1].data() + done};
        process(n, ins, outs, 2, 2);
    }
    return out;
}

int peakIndex(const std::vector<float>& samples)
{
    if (samples.empty())
        return -1;
    auto largest = std::max_element(samples.begin(), samples.end(),
                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<int>(largest - samples.begin());
}

} // namespace e2e3
