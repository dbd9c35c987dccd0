#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "audio/processing_chain.h"
#include "filters/hum_canceller.h"
#include "support/test_signals.h"

using namespace ks;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double fs = sample_rate;

// The hum filter in the given mode, designed for knob_hz.
struct HumRig {
    HumRig(HumMode mode, double knob_hz) : p{mode, knob_hz} {
        hum.prepare(StageFormat{});
        apply();
    }
    // A new design of the present parameters, as every settings change makes.
    void apply() {
        hum.set_parameters(p);
        hum.publish();
    }
    void set_mode(HumMode mode) {
        p.mode = mode;
        apply();
    }

    // Runs `blocks` blocks of signal(n) through the chain; returns the processed samples.
    std::vector<double> run(int blocks, const std::function<double(long)>& signal) {
        std::vector<double> out;
        out.reserve(static_cast<size_t>(blocks) * block_size);
        double b[block_size];
        for (int j = 0; j < blocks; ++j) {
            for (int i = 0; i < block_size; ++i) b[i] = signal(n++);
            hum.process(b);
            out.insert(out.end(), b, b + block_size);
        }
        return out;
    }
    std::vector<double> seconds(double s, const std::function<double(long)>& signal) {
        return run(static_cast<int>(std::ceil(s * fs / block_size)), signal);
    }

    const HumTracker& tracker() const { return *hum.instance(); }

    HumParameters p;
    HumCanceller hum;
    long n = 0;
};

std::function<double(long)> sine(double hz, double amplitude) {
    return [=](long n) { return amplitude * std::sin(2 * pi * hz * n / fs); };
}

double power(const std::vector<double>& x, size_t from = 0) {
    double p = 0.0;
    for (size_t i = from; i < x.size(); ++i) p += x[i] * x[i];
    return p / static_cast<double>(x.size() - from);
}

double db(double ratio) {
    return 10.0 * std::log10(ratio);
}

// Amplitude of the component at hz over the whole of x.
double amplitude(const std::vector<double>& x, double hz) {
    return test_signals::amplitude(x, hz, 0, x.size());
}

}  // namespace

TEST(Hum, AusPassesTheAudioUnchangedAndFreesTheCanceller) {
    HumRig c(HumMode::mains_50, 10);
    c.seconds(0.5, sine(50, 3000));
    ASSERT_NE(c.hum.instance(), nullptr);

    c.set_mode(HumMode::off);
    EXPECT_EQ(c.hum.instance(), nullptr);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 4000.0);
    double b[block_size];
    for (double& v : b) v = noise(rng);
    double y[block_size];
    std::copy(b, b + block_size, y);
    c.hum.process(y);
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(y[i], b[i]);

    // Switched on again it starts from scratch: nothing of the old hum is left in it.
    c.set_mode(HumMode::mains_50);
    ASSERT_NE(c.hum.instance(), nullptr);
    EXPECT_EQ(c.hum.hum_frequency.load(), 100.0);
    const auto out = c.run(1, [](long) { return 0.0; });
    EXPECT_EQ(c.tracker().period, 210.0);
    EXPECT_EQ(c.tracker().energy_mid, 1.0);
    for (double v : out) ASSERT_EQ(v, 0.0);
}

// Silence leaves every energy at its floor: the period slides down at the slowest rate
// until it rests at the bottom of the band, and the probes open fully.
TEST(Hum, SilenceDriftsToTheShortestPeriod) {
    struct Case {
        HumMode mode;
        int knob;
        double rest_period, rest_hz;
    };
    for (const Case t :
         {Case{HumMode::mains_50, 10, 210.0, 52.5}, Case{HumMode::mains_60, 10, 175.0, 63.0},
          Case{HumMode::fixed, 200, 52.5, 210.0},
          Case{HumMode::free_running, 100, 11.025, 1000.0}}) {
        SCOPED_TRACE(static_cast<int>(t.mode));
        HumRig c(t.mode, t.knob);
        const auto silence = [](long) { return 0.0; };
        if (t.mode == HumMode::free_running) {
            c.run(10, silence);
            EXPECT_NEAR(c.tracker().period, 110.25 - 10 * block_size * 0.000275625, 1e-9);
        }
        c.seconds(35.0, silence);
        EXPECT_NEAR(c.tracker().period, t.rest_period, 1e-9);
        EXPECT_EQ(c.tracker().probe, 10.0);
        EXPECT_NEAR(c.hum.hum_frequency.load(), t.rest_hz, 1e-9);
    }
}

// A steady 50 Hz sine is found from either end within about a second and then cancelled.
TEST(Hum, LocksOntoFiftyHertzAndCancelsIt) {
    struct Case {
        HumMode mode;
        int knob;
    };
    for (const Case t : {Case{HumMode::mains_50, 10}, Case{HumMode::free_running, 45}}) {
        SCOPED_TRACE(static_cast<int>(t.mode));
        HumRig c(t.mode, t.knob);
        const auto hum = sine(50, 10000);
        c.seconds(1.5, hum);
        EXPECT_NEAR(c.tracker().period, 220.5, 0.1);
        c.seconds(1.0, hum);
        for (int block = 0; block < 20; ++block) {
            std::vector<double> in(block_size);
            for (int i = 0; i < block_size; ++i) in[static_cast<size_t>(i)] = hum(c.n + i);
            const auto out = c.run(1, hum);
            ASSERT_LT(db(power(out) / power(in)), -60.0) << "block " << block;
            ASSERT_EQ(std::lround(c.hum.hum_frequency.load()), 50);
        }
    }
}

// Hum with its harmonics under noise: the harmonics go, the noise loses no more than the
// comb's gain for uncorrelated signals (11/16 in power at a period of 220.5 samples).
TEST(Hum, RemovesHarmonicsAndKeepsTheRest) {
    HumRig c(HumMode::mains_50, 10);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<double> noise_in;
    const auto signal = [&](long n) {
        const double t = static_cast<double>(n) / fs;
        const double h = 8000 * std::sin(2 * pi * 50 * t) + 4000 * std::sin(2 * pi * 150 * t + 1) +
                         4000 * std::sin(2 * pi * 250 * t + 2) + 2000 * std::sin(2 * pi * 450 * t);
        const double v = noise(rng);
        noise_in.push_back(v);
        return h + v;
    };
    c.seconds(3.0, signal);
    noise_in.clear();
    const auto out = c.seconds(3.0, signal);
    EXPECT_NEAR(c.tracker().period, 220.5, 0.1);
    // Each harmonic at least 30 dB down.
    for (const auto& [hz, in] :
         {std::pair{50.0, 8000.0}, {150.0, 4000.0}, {250.0, 4000.0}, {450.0, 2000.0}})
        EXPECT_LT(amplitude(out, hz), in / 31.6) << hz << " Hz";
    EXPECT_NEAR(db(power(out) / power(noise_in)), db(11.0 / 16.0), 0.2);
}

// Outside the band the tracker stops at the band's edge rather than following.
TEST(Hum, ThePeriodStaysInsideTheBand) {
    struct Case {
        HumMode mode;
        int knob;
        double input_hz, edge_period;
    };
    for (const Case t :
         {Case{HumMode::mains_50, 10, 40.0, 11025 / 47.5}, Case{HumMode::mains_50, 10, 58.0, 210.0},
          Case{HumMode::mains_60, 10, 50.0, 11025 / 57.0},
          Case{HumMode::fixed, 100, 120.0, 105.0}}) {
        SCOPED_TRACE(t.input_hz);
        HumRig c(t.mode, t.knob);
        c.seconds(3.0, sine(t.input_hz, 5000));
        EXPECT_NEAR(c.tracker().period, t.edge_period, 1e-9);
    }
}

// The comb's longest delay must stay inside the history: a period whose third multiple
// would reach past it is read at the longest period that fits (the upper probe in
// "feste Freq" at 10 Hz).
TEST(Hum, OverlongPeriodsAreReadAtTheLongestThatFits) {
    HumRig c(HumMode::fixed, 10);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1000.0);
    c.run(8, [&](long) { return noise(rng); });
    const HumTracker& h = c.tracker();
    EXPECT_NEAR(h.max_period, 11025 / 9.5, 1e-9);
    const double longest = h.hum_comb(1165.0);
    for (const double p : {1166.4, 1166.5, 1166.66, 1166.67, 1170.53, 3000.0})
        EXPECT_EQ(h.hum_comb(p), longest) << p;
    for (const double p : {1164.9, 1165.5, 1166.2}) EXPECT_NE(h.hum_comb(p), longest) << p;
}

// Any redesign in the free-running mode restarts the search at the knob; in the fixed
// modes the tracker keeps its place.
TEST(Hum, RedesignRestartsOnlyTheFreeSearch) {
    struct Case {
        HumMode mode;
        double after_change;
    };
    for (const Case t :
         {Case{HumMode::free_running, 11025 / 45.0}, Case{HumMode::mains_50, -1.0}}) {
        SCOPED_TRACE(static_cast<int>(t.mode));
        HumRig c(t.mode, 45);
        c.seconds(2.5, sine(50, 8000));
        const HumTracker* before = c.hum.instance();
        const double period = c.tracker().period;
        const double energy = c.tracker().energy_mid;
        ASSERT_NEAR(period, 220.5, 0.1);

        c.apply();  // as a change of an unrelated setting redesigns every stage
        EXPECT_EQ(c.hum.instance(), before);
        EXPECT_EQ(c.tracker().period, t.after_change < 0 ? period : t.after_change);
        EXPECT_EQ(c.tracker().energy_mid, energy);
    }
}

// Changing between the fixed modes keeps the canceller and moves its period into the new
// band on the next sample.
TEST(Hum, ModeChangeKeepsTheCancellerAndClampsIntoTheNewBand) {
    HumRig c(HumMode::mains_50, 10);
    c.seconds(2.0, sine(50, 8000));
    const HumTracker* before = c.hum.instance();
    c.set_mode(HumMode::mains_60);
    EXPECT_EQ(c.hum.instance(), before);
    c.run(1, sine(50, 8000));
    EXPECT_LE(c.tracker().period, 11025 / 57.0);
    EXPECT_GE(c.tracker().period, 175.0);
}

// After reset() the canceller carries on as one that has just been switched on.
TEST(Hum, ResetStartsLikeANewCanceller) {
    for (const HumMode mode : {HumMode::mains_50, HumMode::free_running}) {
        SCOPED_TRACE(static_cast<int>(mode));
        HumRig used(mode, 45), fresh(mode, 45);
        used.seconds(2.0, sine(50, 8000));
        used.hum.reset();
        used.n = 0;  // the same signal into both
        EXPECT_EQ(used.hum.hum_frequency.load(), 100.0);
        const auto signal = sine(60, 6000);
        EXPECT_EQ(used.run(12, signal), fresh.run(12, signal));
    }
}
