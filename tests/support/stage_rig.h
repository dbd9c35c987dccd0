// What the adaptive stages' tests share: a stage fed whole signals block by block, tone-in-noise
// signals, and the comparison with an independent numpy transcription.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "audio/processing_chain.h"
#include "filters/stage.h"

namespace test_signals {

using ks::block_size;
using ks::sample_rate;

const double twopi = 2.0 * std::acos(-1.0);

// A tone of `amp` at `hz` with Gaussian noise of standard deviation `sd`, from sample `from`.
inline std::vector<double> tone_noise(int blocks, double hz, double amp, double sd, unsigned seed,
                                      long from = 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sd);
    std::vector<double> x(static_cast<size_t>(blocks) * block_size);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = amp * std::sin(twopi * hz * static_cast<double>(from + static_cast<long>(n)) /
                              sample_rate) +
               (sd > 0.0 ? noise(rng) : 0.0);
    return x;
}

inline double rms(const double* x, size_t n) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(n));
}

// A stage with its parameters, fed whole signals block by block; every run() publishes
// the parameters as they are then.
template <class Stage, class Parameters>
struct Rig {
    Parameters p;
    Stage st;

    Rig() { st.prepare(ks::StageFormat{}); }
    void apply() {
        st.set_parameters(p);
        st.publish();
    }
    std::vector<double> run(std::vector<double> x) {
        apply();
        for (size_t b = 0; b + block_size <= x.size(); b += block_size)
            st.process(std::span<double>(&x[b], block_size));
        return x;
    }
};

// Figures of a whole output against an independent numpy transcription of a stage.
struct Reference {
    double sum, square_sum, at1, at700, at3071;
};

inline void expect_reference(const std::vector<double>& y, const Reference& r) {
    double sum = 0.0, square_sum = 0.0;
    for (double v : y) {
        sum += v;
        square_sum += v * v;
    }
    EXPECT_NEAR(sum, r.sum, 1e-6);
    EXPECT_NEAR(square_sum, r.square_sum, 1e-12 * r.square_sum);
    EXPECT_NEAR(y[1], r.at1, 1e-9);
    EXPECT_NEAR(y[700], r.at700, 1e-9);
    EXPECT_NEAR(y[3071], r.at3071, 1e-9);
}

}  // namespace test_signals
