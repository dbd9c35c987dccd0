// Direct-form FIR over a block, worked on several outputs at once.
//
// Each output is still the sum of its products in tap order, started from 0.0, exactly as a
// sample-by-sample filter adds them up; only the outputs are computed side by side, so the
// adds of one output never wait on each other's rounding and the compiler can put several
// outputs in one vector register. The result is the same to the last bit, whatever the width
// of the vector registers the processor has.
#pragma once

namespace ks {

// out[n] = 0.0 + c[0]·in[n] + c[1]·in[n - 1] + ... (ncoef products), for n = 0..count-1.
// `in` points at the sample of output 0; the ncoef - 1 samples before it must be readable.
// out must not overlap in.
void direct_form(const double* __restrict in, double* __restrict out, int count,
                 const double* __restrict c, int ncoef) noexcept;

// The two builds direct_form() chooses from when the program starts: two doubles to a vector
// register, or four where the processor has AVX2 (four_wide_available() in vector_width.h).
void direct_form_two_wide(const double* __restrict in, double* __restrict out, int count,
                          const double* __restrict c, int ncoef) noexcept;
void direct_form_four_wide(const double* __restrict in, double* __restrict out, int count,
                           const double* __restrict c, int ncoef) noexcept;

}  // namespace ks
