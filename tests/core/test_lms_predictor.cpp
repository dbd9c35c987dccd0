#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "filters/predictor_arithmetic.h"
#include "filters/vector_width.h"

namespace ks {
namespace {

constexpr double leak = 0.9999;

// A tone, a slower tone, noise and the odd click.
std::vector<double> test_signal(int n) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 700.0);
    std::vector<double> x(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t)
        x[static_cast<size_t>(t)] = 5000.0 * std::sin(0.41 * t) + 1500.0 * std::sin(0.033 * t) +
                                    noise(rng) + (t % 613 == 0 ? 15000.0 : 0.0);
    return x;
}

// A normalised step size, as the stages work theirs out.
struct StepSize {
    double power = 0.0;
    double operator()(double x, double prediction) {
        if (x * x > power) power = x * x;
        power *= 0.9999;
        if (power < 1.0) power = 1.0;
        return 0.05 * (x - prediction) / (LmsState::taps * power);
    }
};

// The predictor as it is defined, a sample at a time: predict from the history, move the
// weights along it, shift the sample in.
std::vector<double> plain_predictions(const std::vector<double>& x, bool leaky) {
    std::array<double, LmsState::taps> w{}, h{};  // h[0] the newest sample
    StepSize step;
    std::vector<double> out;
    for (const double xi : x) {
        double p = 0.0;
        for (int i = 0; i < LmsState::taps; ++i) p += w[i] * h[i];
        out.push_back(p);
        const double g = step(xi, p);
        for (int i = 0; i < LmsState::taps; ++i) {
            w[i] += g * h[i];
            if (leaky) w[i] *= leak;
        }
        for (int i = LmsState::taps - 1; i > 0; --i) h[i] = h[i - 1];
        h[0] = xi;
    }
    return out;
}

// The same through LmsState::run, in runs of the given lengths (repeated until x is used up);
// the final weights too.
template <bool leaky>
std::vector<double> run_predictions(const std::vector<double>& x, const std::vector<int>& runs,
                                    std::array<double, LmsState::taps>& weights) {
    LmsState s;
    StepSize step;
    std::vector<double> out;
    size_t at = 0;
    for (size_t r = 0; at < x.size(); ++r) {
        const int n = std::min(runs[r % runs.size()], static_cast<int>(x.size() - at));
        run_widest([&]<typename Vector>() __attribute__((always_inline)) {
            s.run<Vector, leaky>(x.data() + at, n, [&](int, double xi, double p) {
                out.push_back(p);
                return step(xi, p);
            });
        });
        at += static_cast<size_t>(n);
    }
    weights = s.weights;
    return out;
}

template <bool leaky>
void check_runs() {
    const std::vector<double> x = test_signal(6000);
    std::array<double, LmsState::taps> whole_weights{}, split_weights{};
    const std::vector<double> whole = run_predictions<leaky>(x, {6000}, whole_weights);

    // The sums are laid out differently, so they differ from the plain definition in the last
    // bits only.
    const std::vector<double> plain = plain_predictions(x, leaky);
    ASSERT_EQ(whole.size(), plain.size());
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(whole[i] - plain[i]));
    EXPECT_LT(worst, 1e-8);                     // samples of up to about 25000
    EXPECT_GT(std::fabs(whole.back()), 100.0);  // it does predict

    // Where runs begin and end changes no bit: a run of one, runs across the line's stretch
    // of 256 samples, and block-sized runs.
    for (const std::vector<int>& runs : std::vector<std::vector<int>>{
             {1}, {7, 1, 300}, {255, 256, 257}, {1024}, {3, 1021, 512, 2}}) {
        const std::vector<double> split = run_predictions<leaky>(x, runs, split_weights);
        ASSERT_EQ(split.size(), whole.size());
        EXPECT_EQ(std::memcmp(split.data(), whole.data(), whole.size() * sizeof(double)), 0)
            << "runs starting with " << runs[0];
        EXPECT_EQ(split_weights, whole_weights);
    }
}

TEST(LmsPredictor, AgreesWithTheDefinitionAndRunLengthsChangeNoBit) {
    check_runs<false>();
}

TEST(LmsPredictor, LeakyAgreesWithTheDefinitionAndRunLengthsChangeNoBit) {
    check_runs<true>();
}

}  // namespace
}  // namespace ks
