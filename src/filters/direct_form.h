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
inline void direct_form(const double* __restrict in, double* __restrict out, int count,
                        const double* __restrict c, int ncoef, int first, int step) noexcept {
    // Eight outputs in eight named sums: held in registers, two to a vector register, where
    // an array of sums would go through memory on every tap.
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
        const double* p = in + n - first;
        for (int k = 0; k < ncoef; ++k, p -= step) {
            const double ck = c[k];
            a0 += ck * p[0];
            a1 += ck * p[1];
            a2 += ck * p[2];
            a3 += ck * p[3];
            a4 += ck * p[4];
            a5 += ck * p[5];
            a6 += ck * p[6];
            a7 += ck * p[7];
        }
        out[n] = a0;
        out[n + 1] = a1;
        out[n + 2] = a2;
        out[n + 3] = a3;
        out[n + 4] = a4;
        out[n + 5] = a5;
        out[n + 6] = a6;
        out[n + 7] = a7;
    }
    for (; n < count; ++n) {
        double acc = 0.0;
        const double* p = in + n - first;
        for (int k = 0; k < ncoef; ++k, p -= step) acc += c[k] * p[0];
        out[n] = acc;
    }
}

}  // namespace ks
