// Vector registers of two and four doubles, and running a piece of code at the widest the
// processor has.
//
// Code written for either width keeps its own order of operations lane by lane, so that both
// builds give the same bits; only how many lanes share a register changes.
#pragma once

namespace ks {

using Two = double __attribute__((vector_size(16)));
using TwoFlags = long long __attribute__((vector_size(16)));  // a compare of Two: -1 where true
using Four = double __attribute__((vector_size(32)));
using FourFlags = long long __attribute__((vector_size(32)));  // a compare of Four

// The processor has AVX2, so Four fits one register (found out once, when the program
// starts), and the two-wide code has not been asked for.
bool four_wide_available() noexcept;
// Makes run_widest() take the two-wide code even where four would fit: for tests that compare
// the two builds.
void prefer_two_wide(bool two_wide) noexcept;

// v into every lane of r. (Vector{} + v would add to zero first: one more add on the way.
// Returning the register instead would pass it in a way that depends on the build.)
template <typename Vector>
[[gnu::always_inline]] inline void fill_lanes(Vector& r, double v) noexcept {
    for (int j = 0; j < static_cast<int>(sizeof(Vector) / sizeof(double)); ++j) r[j] = v;
}

template <class Body>
__attribute__((target("avx2"))) void run_four_wide(Body& body) noexcept {
    body.template operator()<Four>();
}

template <class Body>
void run_two_wide(Body& body) noexcept {
    body.template operator()<Two>();
}

// Calls body.operator()<Four>() where the processor has AVX2, else body.operator()<Two>(). The
// body, a lambda with a template parameter and [[gnu::always_inline]], is compiled into the
// caller of each width, so the wide one runs on AVX2 instructions.
template <class Body>
void run_widest(Body&& body) noexcept {
    if (four_wide_available()) {
        run_four_wide(body);
    } else {
        run_two_wide(body);
    }
}

}  // namespace ks
