#include "parameters/MidiBuffer3.h"

namespace kx::parameters {

bool MidiBuffer3::Add(int64_t time, const unsigned char* bytes, int n) noexcept
{
    if (n < 0 || n > kMaxMessageBytes || (n > 0 && !bytes))
        return false;
    const int words = entryWords(n);
    if (words > freeWords())
        return false;
    if (write_ + words > kWords) {
        // The rest of the ring becomes a filler (or, one or two words, an unused tail).
        const int tail = kWords - write_;
        if (tail + words > freeWords())
            return false;
        if (tail >= 3)
            writeEntry(kFillerTime, nullptr, tail * 4 - kHeaderBytes);
        write_ = 0;
    }
    writeEntry(time, bytes, n);
    return true;
}

void MidiBuffer3::writeEntry(int64_t time, const unsigned char* bytes, int n) noexcept
{
    uint32_t* at = &words_[static_cast<size_t>(write_)];
    const int32_t count = n;
    std::memcpy(at, &time, sizeof time);
    std::memcpy(at + 2, &count, sizeof count);
    if (bytes && n > 0) {
        at[entryWords(n) - 1] = 0;  // padding bytes read as 0
        std::memcpy(at + 3, bytes, static_cast<size_t>(n));
    }
    write_ = (write_ + entryWords(n)) & (kWords - 1);
}

} // namespace kx::parameters
