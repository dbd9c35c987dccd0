/*
 * Records once, during static initialisation, whether the processor has AVX2, and holds a flag
 * that tests set to force the two-wide path; four_wide_available() combines both.
 */
#include "filters/vector_width.h"

#include <atomic>

namespace ks {

namespace {

const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

std::atomic<bool> two_wide_asked{false};

}  // namespace

bool four_wide_available() noexcept {
    return has_avx2 && !two_wide_asked.load(std::memory_order_relaxed);
}

void prefer_two_wide(bool two_wide) noexcept {
    two_wide_asked.store(two_wide, std::memory_order_relaxed);
}

}  // namespace ks
