#include "filters/direct_form.h"

#include <cstring>

namespace ks {

namespace {

using Two = double __attribute__((vector_size(16)));
using Four = double __attribute__((vector_size(32)));

// Eight vector registers of outputs side by side; for each tap the coefficient meets all of
// them, so eight independent adds are in flight and none waits on another's rounding.
template <typename Vector>
[[gnu::always_inline]] inline void direct_form_with(const double* __restrict in,
                                                    double* __restrict out, int count,
                                                    const double* __restrict c, int ncoef,
                                                    int first, int step) noexcept {
    constexpr int width = sizeof(Vector) / sizeof(double);
    constexpr int registers = 8;
    constexpr int group = width * registers;  // outputs computed together
    int n = 0;
    for (; n + group <= count; n += group) {
        Vector sum[registers] = {};
        const double* p = in + n - first;
        for (int k = 0; k < ncoef; ++k, p -= step) {
            const Vector ck = Vector{} + c[k];
            for (int r = 0; r < registers; ++r) {
                Vector x;
                std::memcpy(&x, p + r * width, sizeof x);
                sum[r] += ck * x;
            }
        }
        std::memcpy(out + n, sum, sizeof sum);
    }
    for (; n < count; ++n) {
        double acc = 0.0;
        const double* p = in + n - first;
        for (int k = 0; k < ncoef; ++k, p -= step) acc += c[k] * p[0];
        out[n] = acc;
    }
}

}  // namespace

__attribute__((target("avx2"))) void direct_form_four_wide(const double* __restrict in,
                                                           double* __restrict out, int count,
                                                           const double* __restrict c, int ncoef,
                                                           int first, int step) noexcept {
    direct_form_with<Four>(in, out, count, c, ncoef, first, step);
}

void direct_form_two_wide(const double* __restrict in, double* __restrict out, int count,
                          const double* __restrict c, int ncoef, int first, int step) noexcept {
    direct_form_with<Two>(in, out, count, c, ncoef, first, step);
}

bool four_wide_available() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

using DirectForm = void (*)(const double*, double*, int, const double*, int, int, int) noexcept;

// Chosen once, before main: four doubles to a register where the processor has AVX2.
const DirectForm chosen_direct_form =
    four_wide_available() ? direct_form_four_wide : direct_form_two_wide;

}  // namespace

void direct_form(const double* __restrict in, double* __restrict out, int count,
                 const double* __restrict c, int ncoef, int first, int step) noexcept {
    chosen_direct_form(in, out, count, c, ncoef, first, step);
}

}  // namespace ks
