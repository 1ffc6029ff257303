// The file work "Wave Player" and "Wave Recorder" do on the audio thread: one window refill of
// the player's cursor (a pread of up to 16 KiB and its decoding), from the page cache and with
// the file's pages dropped first, and one flush of the recorder (2,048 bytes and the header).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modules/WavFile.h"

using namespace kx::modules;

namespace {

std::string makeFile(int channels, int bits, int tag)
{
    static int counter = 0;
    // The process id separates concurrent runs and the counter separates calls within one run, so
    // no two files share a name.
    const std::string path = "/tmp/kx-wave-bench-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".wav";
    const int frames = 48000 * 10;
    // Ten seconds of interleaved frames: stereo at 24 bits is 6 bytes a frame, so 480,000 frames
    // take 2,880,000 bytes.
    std::vector<uint8_t> data(static_cast<size_t>(frames) * static_cast<size_t>(channels * bits / 8));
    // Takes bits 24 to 31 of the product as a cheap, repeatable scramble of the index: i = 1 gives
    // 0x9E.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    if (tag == 3)
        for (size_t i = 0; i + 4 <= data.size(); i += 4)
            data[i + 3] = 0x3E;  // finite floats
    const auto header = wave_format::canonicalHeader(static_cast<uint16_t>(tag), static_cast<uint16_t>(channels), 48000,
                                                static_cast<uint16_t>(bits), data.size());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

// Arguments: channels, bits, format tag, drop the cached pages before each refill.
void BM_PlayerRefill(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const std::string path = makeFile(channels, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    const bool uncached = state.range(3) != 0;
    WavFileStreaming file;
    auto cursor = file.open(path);
    if (!cursor) {
        state.SkipWithError("open failed");
        return;
    }
    // A second descriptor on the same file, used just for the cache advice. Cached pages belong to
    // the file, not to a descriptor, so dropping them here also affects what the cursor reads.
    const int fd = ::open(path.c_str(), O_RDONLY);
    cursor->Reset();
    int64_t samples = 0;
    for (auto _ : state) {
        if (uncached) {
            // Dropping the pages is kept out of the measured time; the refill that follows is not.
            state.PauseTiming();
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            state.ResumeTiming();
        }
        WavFileCursor::Span span = cursor->GetMoreSamples(false);
        // An empty span is taken as the end of the file: rewind and refill, so that the iteration
        // still delivers samples. The empty attempt and the rewind are timed with it.
        if (span.count == 0) {
            cursor->Reset();
            span = cursor->GetMoreSamples(false);
        }
        samples += span.count;
        benchmark::DoNotOptimize(span.data[0]);
    }
    // The spans count samples over all channels, hence the division: 8,192 stereo samples in one
    // refill would report 4,096 frames.
    state.counters["frames/refill"] = benchmark::Counter(static_cast<double>(samples) / channels / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    std::remove(path.c_str());
}

BENCHMARK(BM_PlayerRefill)
    ->ArgNames({"channels", "bits", "tag", "uncached"})
    ->Args({1, 16, 1, 0})
    ->Args({2, 16, 1, 0})
    ->Args({2, 24, 1, 0})
    ->Args({2, 32, 3, 0})
    ->Args({2, 16, 1, 1})
    ->Args({2, 32, 3, 1});

void BM_RecorderFlush(benchmark::State& state)
{
    const std::string folder = "/tmp";
    const std::string name = "kx-wave-bench-rec-" + std::to_string(getpid()) + ".wav";
    WavFileWriter writer;
    if (!writer.create(folder, name, 1, 2, 48000, 16)) {
        state.SkipWithError("create failed");
        return;
    }
    std::vector<uint8_t> block(2048, 0x11);
    for (auto _ : state) {
        // The header is rewritten after each successful append, and a failed append skips it. The
        // file keeps growing over the iterations.
        if (writer.append(block.data(), block.size()) != WavFileWriter::Append::ok || !writer.writeHeader())
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * 2048);
    writer.discard();
}

BENCHMARK(BM_RecorderFlush);

} // namespace
