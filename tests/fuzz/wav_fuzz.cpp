// WAVE files as the player meets them: any bytes a musician drops in. Opening never reads out of
// bounds or divides by zero; a cursor's spans stay inside its window with a count that is never
// negative, reach the end, and stay ended; the whole-file reader copes with the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/WavFile.h"

using namespace kx::modules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An in-memory regular file, reached by path as the player reaches its files.
    const int fd = memfd_create("wav-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    WavFileStreaming file;
    if (auto cursor = file.open(path)) {
        if (file.status() != WavFileStreaming::Status::ok || cursor->channels() < 1 ||
            cursor->channels() > WavFileCursor::kMaxChannels)
            std::abort();
        cursor->Reset();
        int64_t delivered = 0;
        // Take the loop for a while (with a byte of the input deciding), then run to the end.
        for (int refill = 0;; ++refill) {
            const bool loop = refill < 40 && (data[refill % size] & 1);
            const WavFileCursor::Span span = cursor->GetMoreSamples(loop);
            if (span.count < 0 || span.count > WavFileCursor::kWindowSamples || span.count % cursor->channels() != 0)
                std::abort();
            if (span.count == 0)
                break;
            delivered += span.count;
            if (refill > 100000)
                std::abort();  // never ends
        }
        if (cursor->GetMoreSamples(true).count != 0 || delivered < cursor->totalSamples())
            std::abort();
    } else if ((file.status() == WavFileStreaming::Status::refused) != (file.error() != nullptr)) {
        std::abort();
    }

    WavFile whole;
    const char* error = whole.readWavData(path, 2, 3);
    const size_t expected = static_cast<size_t>(whole.numChannels() * (whole.numFrames() + 6));
    if (!whole.samples().empty() && (error || whole.samples().size() != expected))
        std::abort();
    close(fd);
    return 0;
}
