#pragma once
// Audio thread. Sum of a[j] b[j] for j < n, n a multiple of 4. Four running sums
// break the chain of dependent additions, which the compiler may not reorder
// without fast-math: the 16-tap interpolator runs about 1.7 times as fast.

namespace kx::parameters {

inline float innerProduct4(const float* a, const float* b, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (int j = 0; j < n; j += 4) {
        s0 += a[j] * b[j];
        s1 += a[j + 1] * b[j + 1];
        s2 += a[j + 2] * b[j + 2];
        s3 += a[j + 3] * b[j + 3];
    }
    return (s0 + s1) + (s2 + s3);
}

} // namespace kx::parameters
