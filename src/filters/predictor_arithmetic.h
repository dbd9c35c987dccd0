// The arithmetic the LMS predictors (click remover, tone remover, noise reduction) share.
#pragma once

#include <cstring>

namespace ks {

// A peak of x² that decays 0.9999 per sample.
inline void track_power(double& power, double x) noexcept {
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
    }
}

// Two doubles in one vector register, and what comparing two such gives: -1 where true.
using Two = double __attribute__((vector_size(16)));
using TwoFlags = long long __attribute__((vector_size(16)));

// The sum of a[k] * b[k] for k < n, n a multiple of 8. Eight partial sums: sum l adds the
// products l, l + 8, l + 16, ... in that order, and the eight are then added pairwise. A
// single running sum would make every add wait on the one before it; this way the adds of
// one sample overlap. The order is written out here, not left to the compiler, so every
// build gives the same bits.
template <int n>
inline double dot_product(const double* a, const double* b) noexcept {
    static_assert(n % 8 == 0);
    Two s[4] = {};
    for (int k = 0; k < n; k += 8)
        for (int l = 0; l < 4; ++l) {
            Two x, y;
            std::memcpy(&x, a + k + 2 * l, sizeof x);
            std::memcpy(&y, b + k + 2 * l, sizeof y);
            s[l] += x * y;
        }
    const Two t = (s[0] + s[2]) + (s[1] + s[3]);
    return t[0] + t[1];
}

}  // namespace ks
