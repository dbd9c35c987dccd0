// Test signals shared by several test files.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kstest {

// Integer test signal shared with independent numpy transcriptions of the adaptive stages:
// two triangle waves, pseudo-random noise of +-100 and five clicks, one of them two samples.
inline std::vector<double> referencesignal(int n) {
    auto floordiv = [](long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto tri = [](long k, long p) {
        k %= p;
        return 2 * k < p ? 4 * k - p : 3 * p - 4 * k;
    };
    std::vector<double> x(static_cast<size_t>(n));
    uint64_t st = 12345;
    for (long i = 0; i < n; ++i) {
        st = (st * 1103515245u + 12345u) % (1u << 31);
        const long noise = static_cast<long>((st >> 16) % 201) - 100;
        x[static_cast<size_t>(i)] = static_cast<double>(floordiv(3000 * tri(i, 31), 31) +
                                                        floordiv(2000 * tri(i, 13), 13) + noise);
    }
    const std::pair<int, double> clicks[] = {
        {700, 20000}, {1300, -15000}, {1301, 9000}, {1800, -25000}, {2500, 12000}};
    for (const auto& [at, a] : clicks) x[static_cast<size_t>(at)] += a;
    return x;
}

}  // namespace kstest
