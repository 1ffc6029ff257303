#pragma once
// The sample history both oversampling FIRs read: a linear buffer whose live part
// [read, write) slides back to the front when an append would pass the end, so a
// kernel always reads contiguous samples. The owner sizes it so that its live
// part plus one append always fits.
#include <algorithm>
#include <cstring>
#include <vector>

namespace kx::parameters {

class SampleHistory {
public:
    // Set-up.
    void allocate(int capacity, int lead)
    {
        data_.assign(static_cast<size_t>(capacity), 0.0f);
        lead_ = lead;
        reset();
    }

    // Audio thread. Zeros, with `lead` zero samples live in front of the first append.
    void reset() noexcept
    {
        std::fill(data_.begin(), data_.end(), 0.0f);
        read_ = 0;
        write_ = lead_;
    }

    // Audio thread. Appends n samples; drops them if the owner's sizing is broken.
    void append(const float* in, int n) noexcept
    {
        if (write_ + n > static_cast<int>(data_.size())) {
            const int live = write_ - read_;
            std::memmove(data_.data(), data_.data() + read_, sizeof(float) * live);
            read_ = 0;
            write_ = live;
            if (write_ + n > static_cast<int>(data_.size())) return;
        }
        std::copy(in, in + n, data_.data() + write_);
        write_ += n;
    }

    const float* oldest() const noexcept { return data_.data() + read_; }
    void consume(int n) noexcept { read_ += n; }
    bool isAllocated() const noexcept { return !data_.empty(); }

private:
    std::vector<float> data_;
    int lead_ = 0;
    int read_ = 0;
    int write_ = 0;
};

} // namespace kx::parameters
