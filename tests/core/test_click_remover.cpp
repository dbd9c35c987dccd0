#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "controller/click_remover_settings.h"
#include "controller/program_core.h"
#include "filters/click_remover.h"
#include "settings/settings_model.h"
#include "support/test_signals.h"

using namespace ks;

namespace {

constexpr int delay = ClickDetector::delay;
const double twopi = 2.0 * std::acos(-1.0);

// A steady mixture of three tones, peak about 6500, sample n of a long signal.
double tones(long n) {
    const double t = static_cast<double>(n) / sample_rate;
    return 3000.0 * std::sin(twopi * 350.0 * t) + 2000.0 * std::sin(twopi * 820.0 * t + 1.0) +
           1500.0 * std::sin(twopi * 1530.0 * t + 2.0);
}

// A peak stage with its parameters, fed whole signals block by block.
struct PeakRig {
    ClickRemoverParameters p;
    ClickRemover stage;

    explicit PeakRig(double threshold_db, bool on = true) : p{on, threshold_db} {
        stage.prepare({sample_rate, block_size});
        publish();
    }
    // A new design, as the change handler makes it.
    void publish() {
        stage.set_parameters(p);
        stage.publish();
    }
    void process(double* block) { stage.process({block, block_size}); }
    // Processes x (a whole number of blocks) and returns the output.
    std::vector<double> run(const std::vector<double>& x) {
        std::vector<double> y = x;
        for (size_t b = 0; b + block_size <= y.size(); b += block_size) process(&y[b]);
        return y;
    }
};

std::vector<double> signal(int blocks, double (*f)(long), double noise_deviation, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noise_deviation);
    std::vector<double> x(static_cast<size_t>(blocks) * block_size);
    for (size_t n = 0; n < x.size(); ++n) x[n] = (f ? f(static_cast<long>(n)) : 0.0) + noise(rng);
    return x;
}

}  // namespace

TEST(ClickRemover, SilenceStaysSilentWithNothingReplaced) {
    PeakRig r(10);
    const std::vector<double> y = r.run(std::vector<double>(20 * block_size, 0.0));
    for (double v : y) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(r.stage.peak_count.load(), 0);
}

TEST(ClickRemover, WithNothingReplacedTheOutputIsTheInputDelayedBy55) {
    struct Input {
        const char* name;
        double (*f)(long);
        double noise_deviation;
    };
    const Input cases[] = {
        {"tones", tones, 0.0}, {"noise", nullptr, 2000.0}, {"both", tones, 300.0}};
    for (const Input& c : cases) {
        SCOPED_TRACE(c.name);
        PeakRig r(30);
        const std::vector<double> x = signal(30, c.f, c.noise_deviation, 7);
        const std::vector<double> y = r.run(x);
        ASSERT_EQ(r.stage.peak_count.load(), 0);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_EQ(y[n], n < delay ? 0.0 : x[n - delay]) << "at sample " << n;
    }
}

TEST(ClickRemover, AClickComesOut55SamplesLaterAsTheEstimateOfTheCleanSignal) {
    for (int position : {10, 20, 30}) {
        SCOPED_TRACE(position);
        PeakRig r(position);
        // Three seconds to learn the tones, then a click of about four times their peak.
        const int blocks = 36;
        const std::vector<double> clean = signal(blocks, tones, 30.0, 3);
        std::vector<double> x = clean;
        const size_t at = 33 * block_size + 500;
        const double click = 25000.0;
        x[at] += click;

        const std::vector<double> before = r.run({x.begin(), x.begin() + 33 * block_size});
        const int32_t count_before = r.stage.peak_count.load();
        const std::vector<double> y = r.run({x.begin() + 33 * block_size, x.end()});
        const size_t out = at + delay - 33 * block_size;

        EXPECT_GT(r.stage.peak_count.load(), count_before);
        EXPECT_LT(std::fabs(y[out] - clean[at]), 0.05 * click)
            << "clean " << clean[at] << ", clicked " << x[at] << ", out " << y[out];
        // The click does not leak into the samples around it either.
        for (size_t n = out - 20; n < out + 20; ++n)
            EXPECT_LT(std::fabs(y[n] - clean[n + 33 * block_size - delay]), 0.2 * click) << n - out;
    }
}

TEST(ClickRemover, HigherThresholdReplacesFarFewerSamples) {
    // Tones and noise with a sprinkling of crackle of random size.
    std::vector<double> x = signal(8, tones, 200.0, 11);
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> where(0, x.size() - 1);
    std::uniform_real_distribution<double> size(-20000.0, 20000.0);
    for (int i = 0; i < 60; ++i) x[where(rng)] += size(rng);

    PeakRig low(10), high(30);
    low.run(x);
    high.run(x);
    EXPECT_GT(high.stage.peak_count.load(), 0);
    EXPECT_LT(high.stage.peak_count.load() * 4, low.stage.peak_count.load());
}

TEST(ClickRemover, CountStaysBelow10000AfterEveryBlockCheckedOrNot) {
    PeakRig r(10);
    // Loud noise with crackle: many replacements per block.
    std::vector<double> x = signal(1, nullptr, 3000.0, 9);
    for (size_t n = 0; n < x.size(); n += 7) x[n] *= 12.0;
    int wraps = 0;
    int32_t last = 0;
    for (int b = 0; b < 150; ++b) {
        std::vector<double> y = x;
        r.process(y.data());
        const int32_t c = r.stage.peak_count.load();
        ASSERT_GE(c, 0);
        ASSERT_LT(c, 10000);
        if (c < last) ++wraps;
        last = c;
    }
    EXPECT_GT(wraps, 0);

    // The count is reduced even while the filter is off.
    r.p.on = false;
    r.publish();
    r.stage.peak_count.store(12345);
    std::vector<double> y = x;
    r.process(y.data());
    EXPECT_EQ(r.stage.peak_count.load(), 2345);
    EXPECT_EQ(y, x);
}

TEST(ClickRemover, SwitchingOffAndRebuildingKeepsItsState) {
    PeakRig r(10);
    const std::vector<double> x = signal(3, tones, 100.0, 21);
    const std::vector<double> a(x.begin(), x.begin() + block_size);
    const std::vector<double> b(x.begin() + block_size, x.begin() + 2 * block_size);
    const std::vector<double> c(x.begin() + 2 * block_size, x.end());
    r.run(a);

    // Off: the block passes unchanged.
    r.p.on = false;
    r.publish();
    EXPECT_EQ(r.run(b), b);

    // A new threshold and on again: the delay line resumes with the samples of the first
    // block, not with zeros.
    r.p = {true, 30};
    const int32_t count = r.stage.peak_count.load();
    r.publish();
    const std::vector<double> y = r.run(c);
    ASSERT_EQ(r.stage.peak_count.load(), count);
    for (int n = 0; n < delay; ++n) EXPECT_EQ(y[n], a[block_size - delay + n]);
    for (int n = delay; n < block_size; ++n) EXPECT_EQ(y[n], c[n - delay]);
}

TEST(ClickRemover, ResetStartsAgainAsANewStage) {
    PeakRig used(12), fresh(12);
    const std::vector<double> x = test_signals::reference_signal(3 * block_size);
    used.run(x);
    used.stage.reset();
    EXPECT_EQ(used.run(x), fresh.run(x));
}

TEST(ClickRemover, WithoutADesignTheBlockPassesUnchanged) {
    ClickRemover stage;
    stage.prepare({sample_rate, block_size});
    stage.set_parameters({true, 10});  // designed but not yet published
    std::vector<double> x = signal(1, tones, 0.0, 1);
    const std::vector<double> before = x;
    stage.process(x);
    EXPECT_EQ(x, before);
}

TEST(ClickRemover, SettingsMapOntoTheParameters) {
    SettingsModel s;
    EXPECT_FALSE(click_remover_parameters(s).on);
    EXPECT_EQ(click_remover_parameters(s).threshold_db, 10.0);
    s.set(click_remover_on, 1);
    s.set(click_threshold, 27);
    const ClickRemoverParameters p = click_remover_parameters(s);
    EXPECT_TRUE(p.on);
    EXPECT_EQ(p.threshold_db, 27.0);
}

TEST(ClickRemover, RunsFirstInTheChain) {
    ProgramCore k;
    k.hold_rebuilds(false);
    k.set_control(click_remover_on, 1);
    k.set_control(click_threshold, 30);
    k.apply_filter_settings(-1);
    const std::vector<double> x = signal(2, tones, 0.0, 1);
    k.filter_block(x.data());
    k.filter_block(x.data() + block_size);
    for (int n = delay; n < block_size; ++n)
        ASSERT_EQ(k.last_filtered()[n], x[block_size + n - delay]);
    EXPECT_EQ(k.peak_count(), 0);
}

namespace {

using test_signals::reference_signal;

}  // namespace

TEST(ClickRemover, MatchesTheReferenceDecisionsSampleForSample) {
    PeakRig r(12);
    const std::vector<double> x = reference_signal(3 * block_size);
    ASSERT_EQ(x[0], -4938.0);
    ASSERT_EQ(x[700], 21234.0);
    ASSERT_EQ(x[1800], -25570.0);
    const std::vector<double> y = r.run(x);

    const std::vector<int> expected = {
        55,   56,   57,   58,   71,   72,   73,   74,   75,   81,   82,   100,  101,  146,  210,
        211,  256,  257,  302,  303,  348,  365,  366,  367,  393,  411,  412,  457,  458,  497,
        503,  504,  520,  549,  551,  562,  567,  588,  601,  613,  614,  653,  659,  660,  698,
        705,  706,  718,  755,  756,  757,  758,  762,  763,  771,  772,  773,  774,  775,  776,
        779,  780,  781,  782,  783,  815,  848,  860,  861,  900,  906,  907,  913,  923,  952,
        958,  965,  970,  991,  1004, 1016, 1017, 1056, 1062, 1063, 1078, 1108, 1109, 1121, 1147,
        1154, 1160, 1171, 1173, 1199, 1212, 1217, 1218, 1233, 1251, 1257, 1263, 1264, 1279, 1303,
        1309, 1310, 1316, 1326, 1327, 1329, 1348, 1355, 1356, 1357, 1368, 1394, 1407, 1413, 1414,
        1418, 1419, 1420, 1446, 1450, 1459, 1465, 1466, 1481, 1511, 1512, 1524, 1527, 1550, 1556,
        1557, 1563, 1574, 1576, 1602, 1615, 1620, 1621, 1636, 1641, 1654, 1666, 1667, 1682, 1706,
        1712, 1713, 1714, 1719, 1729, 1732, 1758, 1759, 1760, 1771, 1775, 1776, 1797, 1810, 1822,
        1823, 1855, 1856, 1857, 1858, 1861, 1862, 1868, 1871, 1872, 1873, 1874, 1875, 1876, 1879,
        1880, 1881, 1882, 1914, 1915, 1953, 1959, 1960, 1961, 1966, 1977, 1979, 2005, 2008, 2018,
        2023, 2024, 2031, 2069, 2070, 2071, 2109, 2115, 2116, 2122, 2132, 2135, 2161, 2162, 2163,
        2174, 2179, 2180, 2213, 2224, 2225, 2226, 2265, 2271, 2272, 2287, 2316, 2317, 2318, 2334,
        2356, 2363, 2364, 2380, 2381, 2382, 2408, 2411, 2421, 2426, 2427, 2428, 2472, 2473, 2512,
        2518, 2519, 2535, 2555, 2556, 2564, 2565, 2566, 2570, 2571, 2572, 2573, 2574, 2603, 2610,
        2628, 2629, 2668, 2674, 2675, 2690, 2720, 2721, 2759, 2766, 2783, 2784, 2785, 2811, 2824,
        2829, 2830, 2831, 2875, 2876, 2915, 2921, 2922, 2938, 2967, 2968, 2969, 2985, 2986, 3013,
        3031, 3032, 3071};
    std::vector<int> replaced;
    double sum = 0.0, square_sum = 0.0;
    for (int n = 0; n < static_cast<int>(y.size()); ++n) {
        if (y[n] == (n < delay ? 0.0 : x[n - delay])) continue;
        replaced.push_back(n);
        sum += y[n];
        square_sum += y[n] * y[n];
    }
    EXPECT_EQ(replaced, expected);
    // Counted when decided: two of them fall on outputs after the end of the signal.
    EXPECT_EQ(r.stage.peak_count.load(), 290);
    EXPECT_NEAR(sum, -128441.55196938134, 1e-6);
    EXPECT_NEAR(square_sum, 1832374866.1900709, 1e-3);
    const std::pair<int, double> values[] = {{57, -9.919046805386797},   {755, 1484.4561068268413},
                                             {1355, -3198.166454924587}, {1356, -4952.219653277219},
                                             {1855, -931.2794151818468}, {2555, 1624.039574378447}};
    for (const auto& [n, v] : values) EXPECT_NEAR(y[static_cast<size_t>(n)], v, 1e-8) << n;
}

// ---- The trimmed mean ---------------------------------------------------------------------

namespace {

// The trimmed mean as the plain definition has it: 30 times over, the largest nonzero error
// not yet left out (the oldest among equal ones), or the oldest slot when none is left.
double trimmed_mean_bypasses(const double* e2) {
    constexpr int n = ClickDetector::window_size;
    bool trimmed[n] = {};
    int spare_passes = 0;
    for (int pass = 0; pass < ClickDetector::trim_passes; ++pass) {
        int idx = -1;
        for (int k = 0; k < n; ++k)
            if (!trimmed[k] && e2[k] > 0.0 && (idx < 0 || e2[k] > e2[idx])) idx = k;
        if (idx < 0) {
            if (trimmed[0]) ++spare_passes;
            idx = 0;
        }
        trimmed[idx] = true;
    }
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        if (!trimmed[k]) sum += e2[k];
    return sum / n + 0.01 * spare_passes;
}

}  // namespace

// Windows sliding over errors of every kind: spread values, many equal ones, runs of zeros,
// fewer nonzero errors than passes; the search starting from the last window's cut must leave
// out the same errors as the plain definition. The sum of what is left may be added up in
// another order, so it may differ in its last bits, never more; exact zeros stay exact.
TEST(ClickTrimmedMean, SameAsThirtyPasses) {
    std::mt19937 rng(11);
    struct Case {
        const char* name;
        double zeros;  // share of exact zeros
        int levels;    // 0: continuous values, else only this many distinct ones
    };
    const Case cases[] = {{"spread", 0.0, 0},
                          {"some zeros", 0.3, 0},
                          {"mostly zeros", 0.8, 0},
                          {"ties", 0.0, 5},
                          {"ties and zeros", 0.5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> e2(5000);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::lognormal_distribution<double> spread(8.0, 3.0);
        for (size_t i = 0; i < e2.size(); ++i) {
            // Bursts of silence now and then, as between transmissions.
            const bool silent = (i / 700) % 3 == 2;
            if (silent || u(rng) < c.zeros) {
                e2[i] = 0.0;
            } else if (c.levels > 0) {
                e2[i] = 1.0 + std::floor(u(rng) * c.levels) * 1000.0;
            } else {
                e2[i] = spread(rng);
            }
        }
        double cut = 0.0;
        for (size_t k = 0; k + ClickDetector::window_size <= e2.size();
             k += ClickDetector::stride) {
            const double want = trimmed_mean_bypasses(&e2[k]);
            const double got = ClickDetector::trimmed_mean(&e2[k], cut);
            if (want == 0.0) {
                ASSERT_EQ(got, 0.0) << k;
            } else {
                ASSERT_NEAR(got, want, 1e-13 * want) << k;
            }
        }
    }
}

// The decision e² / m / threshold > 1 near its bar: for many window levels and thresholds,
// squared errors a few units in the last place either side of m * threshold, each decided
// as the plain division decides it.
TEST(ClickDecision, NearTheBarDecidesAsTheDivision) {
    ClickDetector d(block_size);
    constexpr int n = ClickDetector::window_size;
    const int first = n - ClickDetector::delay;
    std::mt19937 rng(17);
    std::lognormal_distribution<double> level(6.0, 4.0);
    std::uniform_real_distribution<double> decibels(2.0, 30.0);
    int clicks = 0, decided = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // A window of equal errors v, and the ten decided samples far above them: the trimmed
        // mean is 0.7 v whatever the ten are, as they are among the 30 left out.
        const double v = level(rng);
        d.threshold = std::exp(std::log(10.0) * decibels(rng) / 10.0);
        for (int j = 0; j < n; ++j) {
            d.inputs[static_cast<size_t>(j)] = 1.0;
            d.predictions[static_cast<size_t>(j)] = 0.0;
            d.errors[static_cast<size_t>(j)] =
                j >= first && j < first + 10 ? 2.0 * v * d.threshold : v;
        }
        double cut = 0.0;
        const double m = ClickDetector::trimmed_mean(d.errors.data(), cut);
        const double bar = m * d.threshold;
        for (int i = 0; i < ClickDetector::stride; ++i)
            d.errors[static_cast<size_t>(first + i)] = bar * (1.0 + (i - 5) * 0x1p-53);
        d.cut = 0.0;
        d.peak_decide(n);
        for (int i = 0; i < ClickDetector::stride; ++i) {
            const size_t j = static_cast<size_t>(first + i);
            const bool want = d.errors[j] / m / d.threshold > 1.0;
            ASSERT_EQ(d.outputs[static_cast<size_t>(i)] == d.predictions[j], want)
                << "level " << v << ", threshold " << d.threshold << ", step " << i - 5;
            clicks += want ? 1 : 0;
            ++decided;
        }
    }
    // Both sides of the bar were met.
    EXPECT_GT(clicks, decided / 4);
    EXPECT_LT(clicks, 3 * decided / 4);
}
