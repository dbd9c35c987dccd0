#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "controller/program_core.h"
#include "filters/spectral_noise_reduction.h"

using namespace ks;

namespace {

constexpr double rate = 11025.0;

std::unique_ptr<SpectralNoiseReduction> stage(double sample_rate = rate, double db = 15.0) {
    auto s = std::make_unique<SpectralNoiseReduction>();
    s->prepare({.sample_rate_hz = sample_rate, .block_length = 1024});
    s->set_parameters({.on = true, .reduction_db = db});
    s->publish();
    return s;
}

// The signal through the stage in blocks of the given length.
std::vector<double> run(SpectralNoiseReduction& s, std::vector<double> x, size_t block = 1024) {
    for (size_t i = 0; i < x.size(); i += block)
        s.process(std::span<double>(x.data() + i, std::min(block, x.size() - i)));
    return x;
}

std::vector<double> tone(size_t n, double hz, double amplitude, double sample_rate = rate) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude *
               std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sample_rate);
    return x;
}

std::vector<double> hiss(size_t n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<double> x(n);
    for (double& v : x) v = g(rng);
    return x;
}

double power(const std::vector<double>& x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += x[i] * x[i];
    return s / static_cast<double>(to - from);
}

double db(double ratio) {
    return 10.0 * std::log10(ratio);
}

// Signal and noise through two copies of the stage as s + n and s - n: half the sum of the
// outputs is what became of the signal, half the difference what is left of the noise. Both
// come back aligned with the inputs (the stage's delay taken off).
struct Separated {
    std::vector<double> signal, noise;
};
Separated separate(const std::vector<double>& s, const std::vector<double>& n,
                   double sample_rate = rate) {
    std::vector<double> plus(s.size()), minus(s.size());
    for (size_t i = 0; i < s.size(); ++i) plus[i] = s[i] + n[i], minus[i] = s[i] - n[i];
    auto a = stage(sample_rate), b = stage(sample_rate);
    const size_t delay = static_cast<size_t>(a->frame_length());
    plus = run(*a, plus);
    minus = run(*b, minus);
    Separated r;
    for (size_t i = delay; i < s.size(); ++i) {
        r.signal.push_back((plus[i] + minus[i]) / 2.0);
        r.noise.push_back((plus[i] - minus[i]) / 2.0);
    }
    return r;
}

}  // namespace

TEST(SpectralNoiseReduction, OffLeavesTheBlockUntouched) {
    auto s = stage();
    s->set_parameters({.on = false});
    s->publish();
    const std::vector<double> x = hiss(5000, 3000.0, 1);
    EXPECT_EQ(run(*s, x, 700), x);
}

// A clean signal comes back whole, only late by the frame length: about 23 ms at every rate.
TEST(SpectralNoiseReduction, PassesACleanToneLateByOneFrame) {
    for (const double sample_rate : {8000.0, 11025.0, 44100.0, 48000.0}) {
        auto s = stage(sample_rate);
        const size_t delay = static_cast<size_t>(s->frame_length());
        EXPECT_LE(delay / sample_rate, 0.025) << sample_rate;
        const std::vector<double> x =
            tone(static_cast<size_t>(4 * sample_rate), 700.0, 8000.0, sample_rate);
        const std::vector<double> y = run(*s, x, 333);
        double err = 0.0, sig = 0.0;
        for (size_t i = x.size() / 2; i < x.size(); ++i) {
            err += (y[i] - x[i - delay]) * (y[i] - x[i - delay]);
            sig += x[i - delay] * x[i - delay];
        }
        EXPECT_GT(db(sig / err), 40.0) << sample_rate << " Hz";
    }
}

TEST(SpectralNoiseReduction, TheBlockLengthDoesNotChangeTheOutput) {
    const std::vector<double> x = [] {
        std::vector<double> v = hiss(30000, 2000.0, 2);
        const std::vector<double> t = tone(v.size(), 440.0, 5000.0);
        for (size_t i = 0; i < v.size(); ++i) v[i] += (i / 4000) % 2 == 0 ? t[i] : 0.0;
        return v;
    }();
    auto reference = stage();
    const std::vector<double> want = run(*reference, x, 1024);
    for (const size_t block : {1, 77, 128, 4096}) {
        auto s = stage();
        EXPECT_EQ(run(*s, x, block), want) << block;
    }
}

// A steady CW tone or carrier at 0 dB SNR in white hiss: it keeps its level within 1 dB
// however long it lasts, while the hiss falls by 10 dB or more.
TEST(SpectralNoiseReduction, KeepsASteadyToneAndLowersTheHissAroundIt) {
    const size_t n = static_cast<size_t>(60 * rate);
    for (const double hz : {700.0, 1500.0}) {
        const std::vector<double> s = tone(n, hz, 3000.0);
        const std::vector<double> noise = hiss(n, 3000.0 / std::sqrt(2.0), 3);
        const Separated r = separate(s, noise);
        // The last 10 s, when any slow noise tracker would have taken the tone for noise.
        const size_t from = r.signal.size() - static_cast<size_t>(10 * rate);
        const size_t to = r.signal.size();
        EXPECT_NEAR(db(power(r.signal, from, to) / power(s, from, to)), 0.0, 1.0) << hz;
        EXPECT_LT(db(power(r.noise, from, to) / power(noise, from, to)), -10.0) << hz;
    }
}

// The noise floor rises by 20 dB while a tone goes on: the estimate follows within seconds,
// with no pause in the signal to learn from.
TEST(SpectralNoiseReduction, FollowsARisingNoiseFloorWithoutAPause) {
    const size_t n = static_cast<size_t>(20 * rate);
    const std::vector<double> s = tone(n, 1000.0, 6000.0);
    std::vector<double> noise = hiss(n, 100.0, 4);
    for (size_t i = n / 2; i < n; ++i) noise[i] *= 10.0;
    const Separated r = separate(s, noise);
    const size_t from = n / 2 + static_cast<size_t>(3 * rate), to = r.noise.size();
    EXPECT_LT(db(power(r.noise, from, to) / power(noise, from, to)), -10.0);
    EXPECT_NEAR(db(power(r.signal, from, to) / power(s, from, to)), 0.0, 1.0);
}

// The reduction the user sets is how far the hiss falls at most, and nearly how far it falls.
TEST(SpectralNoiseReduction, LowersPureHissByTheReductionSet) {
    for (const double reduction : {6.0, 15.0, 30.0}) {
        auto s = stage(rate, reduction);
        const std::vector<double> x = hiss(static_cast<size_t>(10 * rate), 1000.0, 5);
        const std::vector<double> y = run(*s, x);
        const size_t from = static_cast<size_t>(3 * rate);
        const double fall = -db(power(y, from, y.size()) / power(x, from, x.size()));
        EXPECT_LE(fall, reduction + 1.0) << reduction;
        EXPECT_GE(fall, 0.8 * reduction) << reduction;
    }
}

// In the chain: after the noise reduction, before the shifter, switched by its settings.
TEST(SpectralNoiseReduction, TheChainRunsItFromTheSettings) {
    auto k = std::make_unique<ProgramCore>();
    k->hold_rebuilds(false);
    k->apply_filter_settings(-1);
    const std::vector<double> x = hiss(static_cast<size_t>(5 * rate), 1000.0, 6);
    auto level = [&] {
        double sum = 0.0;
        for (size_t b = 0; b + block_size <= x.size(); b += block_size) {
            k->filter_block(x.data() + b);
            if (b > x.size() / 2)
                for (int i = 0; i < block_size; ++i)
                    sum += k->last_filtered()[i] * k->last_filtered()[i];
        }
        return sum;
    };
    const double off = level();
    k->set_extended(spectral_on, 1);
    k->set_extended(spectral_reduction_db, 20);
    EXPECT_LT(db(level() / off), -16.0);
}
