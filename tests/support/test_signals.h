// Test signals shared by several test files.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace test_signals {

// Integer test signal shared with independent numpy transcriptions of the adaptive stages:
// two triangle waves, pseudo-random noise of +-100 and five clicks, one of them two samples.
inline std::vector<double> reference_signal(int n) {
    auto floor_div = [](long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto tri = [](long k, long p) {
        k %= p;
        return 2 * k < p ? 4 * k - p : 3 * p - 4 * k;
    };
    std::vector<double> x(static_cast<size_t>(n));
    uint64_t st = 12345;
    for (long i = 0; i < n; ++i) {
        st = (st * 1103515245u + 12345u) % (1u << 31);
        const long noise = static_cast<long>((st >> 16) % 201) - 100;
        x[static_cast<size_t>(i)] = static_cast<double>(floor_div(3000 * tri(i, 31), 31) +
                                                        floor_div(2000 * tri(i, 13), 13) + noise);
    }
    const std::pair<int, double> clicks[] = {
        {700, 20000}, {1300, -15000}, {1301, 9000}, {1800, -25000}, {2500, 12000}};
    for (const auto& [at, a] : clicks) x[static_cast<size_t>(at)] += a;
    return x;
}

// Amplitude of the component at hz (sample rate fs) in x[from, from + len), by a Hann-windowed
// projection.
inline double amplitude(const std::vector<double>& x, double hz, size_t from, size_t len,
                        double fs = 11025.0) {
    constexpr double pi = 3.141592653589793;
    std::complex<double> acc = 0.0;
    double weight_sum = 0.0;
    for (size_t i = 0; i < len; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(len));
        const double t = static_cast<double>(from + i) / fs;
        acc += w * x[from + i] * std::polar(1.0, -2 * pi * hz * t);
        weight_sum += w;
    }
    return 2.0 * std::abs(acc) / weight_sum;
}

}  // namespace test_signals
