// Direct-form FIR over a block, worked on several outputs at once.
//
// Each output is still the sum of its products in tap order, started from 0.0, exactly as a
// sample-by-sample filter adds them up; only the outputs are computed side by side, so the
// adds of one output never wait on each other's rounding and the compiler can put several
// outputs in one vector register. The result is the same to the last bit.
#pragma once

namespace ks {

// out[n] = 0.0 + c[0]·in[n - first] + c[1]·in[n - first - step] + ... (ncoef products),
// for n = 0..count-1. `in` points at the sample of output 0; the samples before it that the
// taps reach must be readable. out must not overlap in.
inline void directform(const double* __restrict in, double* __restrict out, int count,
                       const double* __restrict c, int ncoef, int first, int step) noexcept {
    constexpr int lanes = 8;
    int n = 0;
    for (; n + lanes <= count; n += lanes) {
        double acc[lanes] = {};
        const double* p = in + n - first;
        for (int k = 0; k < ncoef; ++k, p -= step) {
            const double ck = c[k];
            for (int l = 0; l < lanes; ++l) acc[l] += ck * p[l];
        }
        for (int l = 0; l < lanes; ++l) out[n + l] = acc[l];
    }
    for (; n < count; ++n) {
        double acc = 0.0;
        const double* p = in + n - first;
        for (int k = 0; k < ncoef; ++k, p -= step) acc += c[k] * p[0];
        out[n] = acc;
    }
}

}  // namespace ks
