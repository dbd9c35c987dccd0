/*
 * Fills a block of direct-form FIR outputs through one template built at two vector widths,
 * choosing AVX2's four-wide build on each call where the processor has it. Both widths add each
 * output's products in the same tap order.
 */
#include "filters/direct_form.h"

#include <cstring>

#include "filters/vector_width.h"

namespace ks {

namespace {

// Eight vector registers of outputs side by side; for each tap the coefficient meets all of
// them, so eight independent adds are in flight and none waits on another's rounding.
template <typename Vector>
[[gnu::always_inline]] inline void direct_form_with(const double* __restrict in,
                                                    double* __restrict out, int count,
                                                    const double* __restrict c,
                                                    int ncoef) noexcept {
    constexpr int width = sizeof(Vector) / sizeof(double);
    constexpr int registers = 8;
    // With Four this is 32 outputs per pass, with Two 16.
    constexpr int group = width * registers;  // outputs computed together
    int n = 0;
    for (; n + group <= count; n += group) {
        Vector sum[registers] = {};
        const double* p = in + n;
        // p steps back one sample per tap, so lane l of sum[r] gathers c[k]·in[n + r·width + l −
        // k].
        for (int k = 0; k < ncoef; ++k, --p) {
            Vector ck;
            fill_lanes(ck, c[k]);
            for (int r = 0; r < registers; ++r) {
                Vector x;
                // memcpy loads the lanes without needing alignment.
                std::memcpy(&x, p + r * width, sizeof x);
                sum[r] += ck * x;
            }
        }
        std::memcpy(out + n, sum, sizeof sum);
    }
    // The outputs left after the last full group go one at a time in the same tap order. For
    // example, count 40 with Four gives 32 in vectors and 8 here.
    for (; n < count; ++n) {
        double acc = 0.0;
        const double* p = in + n;
        for (int k = 0; k < ncoef; ++k, --p) acc += c[k] * p[0];
        out[n] = acc;
    }
}

}  // namespace

// The target attribute lets only this function use AVX2; direct_form calls it only after
// four_wide_available() agrees.
__attribute__((target("avx2"))) void direct_form_four_wide(const double* __restrict in,
                                                           double* __restrict out, int count,
                                                           const double* __restrict c,
                                                           int ncoef) noexcept {
    direct_form_with<Four>(in, out, count, c, ncoef);
}

void direct_form_two_wide(const double* __restrict in, double* __restrict out, int count,
                          const double* __restrict c, int ncoef) noexcept {
    direct_form_with<Two>(in, out, count, c, ncoef);
}

void direct_form(const double* __restrict in, double* __restrict out, int count,
                 const double* __restrict c, int ncoef) noexcept {
    if (four_wide_available()) {
        direct_form_four_wide(in, out, count, c, ncoef);
    } else {
        direct_form_two_wide(in, out, count, c, ncoef);
    }
}

}  // namespace ks
