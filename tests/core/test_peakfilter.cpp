/*
 * Tests the peak stage, which replaces single outsized samples with an estimate of the clean
 * signal and delays its output by tpeakfilter::delay samples. peakrig pairs a tsettings with a
 * peakstage: CheckBox7 switches the stage and TrackBar9 sets its threshold position, and rebuild
 * must run before process acts on a block. The tests compare output against delayed input, count
 * replacements through peakcount, check that the count is reduced below 10000 and that state
 * survives switching off and rebuilding. The last test checks the stage's place at the head of
 * klangcore's chain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/klangcore.h"
#include "filters/peakfilter.h"
#include "settings/optionen.h"

using namespace ks;

namespace {

constexpr int delay = tpeakfilter::delay;
// Pi taken as acos(-1).
const double twopi = 2.0 * std::acos(-1.0);

// A steady mixture of three tones, peak about 6500, sample n of a long signal.
double tones(long n) {
    // Sample index converted to seconds at the project's sample rate.
    const double t = static_cast<double>(n) / samplerate;
    return 3000.0 * std::sin(twopi * 350.0 * t) + 2000.0 * std::sin(twopi * 820.0 * t + 1.0) +
           1500.0 * std::sin(twopi * 1530.0 * t + 2.0);
}

// A peak stage with its settings, fed whole signals block by block.
struct peakrig {
    tsettings s;
    peakstage stage;

    // rebuild reads the switch and threshold just set, so the stage starts configured.
    explicit peakrig(int position, bool on = true) {
        s.set(CheckBox7, on ? 1 : 0);
        s.set(TrackBar9, position);
        stage.rebuild(s);
    }
    // Processes x (a whole number of blocks) and returns the output.
    std::vector<double> run(const std::vector<double>& x) {
        std::vector<double> y = x;
        // Only whole blocks are processed; a trailing partial block would be returned unchanged.
        for (size_t b = 0; b + blocksize <= y.size(); b += blocksize) stage.process(&y[b], s);
        return y;
    }
};

// Builds blocks * blocksize samples of f(n), or zero when f is null, plus Gaussian noise from a
// fixed seed so every run sees the same signal.
std::vector<double> signal(int blocks, double (*f)(long), double noisesd, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noisesd);
    std::vector<double> x(static_cast<size_t>(blocks) * blocksize);
    for (size_t n = 0; n < x.size(); ++n) x[n] = (f ? f(static_cast<long>(n)) : 0.0) + noise(rng);
    return x;
}

}  // namespace

TEST(Peakfilter, SilenceStaysSilentWithNothingReplaced) {
    peakrig r(10);
    const std::vector<double> y = r.run(std::vector<double>(20 * blocksize, 0.0));
    for (double v : y) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(r.stage.peakcount.load(), 0);
}

TEST(Peakfilter, WithNothingReplacedTheOutputIsTheInputDelayedBy55) {
    struct input {
        const char* name;
        double (*f)(long);
        double noisesd;
    };
    const input cases[] = {
        {"tones", tones, 0.0}, {"noise", nullptr, 2000.0}, {"both", tones, 300.0}};
    for (const input& c : cases) {
        SCOPED_TRACE(c.name);
        peakrig r(30);
        const std::vector<double> x = signal(30, c.f, c.noisesd, 7);
        const std::vector<double> y = r.run(x);
        ASSERT_EQ(r.stage.peakcount.load(), 0);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_EQ(y[n], n < delay ? 0.0 : x[n - delay]) << "at sample " << n;
    }
}

TEST(Peakfilter, AClickComesOut55SamplesLaterAsTheEstimateOfTheCleanSignal) {
    for (int position : {10, 20, 30}) {
        SCOPED_TRACE(position);
        peakrig r(position);
        // Three seconds to learn the tones, then a click of about four times their peak.
        const int blocks = 36;
        const std::vector<double> clean = signal(blocks, tones, 30.0, 3);
        std::vector<double> x = clean;
        // The click sits 500 samples into block 33; the first run of 33 blocks lets the stage
        // learn the tones, and the second run holds the click.
        const size_t at = 33 * blocksize + 500;
        const double click = 25000.0;
        x[at] += click;

        const std::vector<double> before = r.run({x.begin(), x.begin() + 33 * blocksize});
        const int32_t countbefore = r.stage.peakcount.load();
        const std::vector<double> y = r.run({x.begin() + 33 * blocksize, x.end()});
        // Index of the click in the second run's output: 500 + delay.
        const size_t out = at + delay - 33 * blocksize;

        EXPECT_GT(r.stage.peakcount.load(), countbefore);
        // The output must land within 5% of the click size (1250) of the clean sample.
        EXPECT_LT(std::fabs(y[out] - clean[at]), 0.05 * click)
            << "clean " << clean[at] << ", clicked " << x[at] << ", out " << y[out];
        // The click does not leak into the samples around it either.
        for (size_t n = out - 20; n < out + 20; ++n)
            EXPECT_LT(std::fabs(y[n] - clean[n + 33 * blocksize - delay]), 0.2 * click) << n - out;
    }
}

TEST(Peakfilter, HigherThresholdReplacesFarFewerSamples) {
    // Tones and noise with a sprinkling of crackle of random size.
    std::vector<double> x = signal(8, tones, 200.0, 11);
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> where(0, x.size() - 1);
    std::uniform_real_distribution<double> size(-20000.0, 20000.0);
    // Sixty random samples get up to ±20000 added on top.
    for (int i = 0; i < 60; ++i) x[where(rng)] += size(rng);

    peakrig low(10), high(30);
    low.run(x);
    high.run(x);
    EXPECT_GT(high.stage.peakcount.load(), 0);
    // The high threshold must replace fewer than a quarter as many samples as the low one.
    EXPECT_LT(high.stage.peakcount.load() * 4, low.stage.peakcount.load());
}

TEST(Peakfilter, CountStaysBelow10000AfterEveryBlockCheckedOrNot) {
    peakrig r(10);
    // Loud noise with crackle: many replacements per block.
    std::vector<double> x = signal(1, nullptr, 3000.0, 9);
    // Every seventh sample is made twelve times louder.
    for (size_t n = 0; n < x.size(); n += 7) x[n] *= 12.0;
    int wraps = 0;
    int32_t last = 0;
    for (int b = 0; b < 150; ++b) {
        std::vector<double> y = x;
        r.stage.process(y.data(), r.s);
        const int32_t c = r.stage.peakcount.load();
        ASSERT_GE(c, 0);
        ASSERT_LT(c, 10000);
        // A drop from one block to the next means the count was reduced.
        if (c < last) ++wraps;
        last = c;
    }
    EXPECT_GT(wraps, 0);

    // The count is reduced even while the filter is off.
    r.s.set(CheckBox7, 0);
    // 12345 turns into 2345 after one block with the stage off: the count loses 10000 even though
    // no sample is touched.
    r.stage.peakcount.store(12345);
    std::vector<double> y = x;
    r.stage.process(y.data(), r.s);
    EXPECT_EQ(r.stage.peakcount.load(), 2345);
    EXPECT_EQ(y, x);
}

TEST(Peakfilter, SwitchingOffAndRebuildingKeepsItsState) {
    peakrig r(10);
    const std::vector<double> x = signal(3, tones, 100.0, 21);
    const std::vector<double> a(x.begin(), x.begin() + blocksize);
    const std::vector<double> b(x.begin() + blocksize, x.begin() + 2 * blocksize);
    const std::vector<double> c(x.begin() + 2 * blocksize, x.end());
    // Fills the delay line with block a before switching off.
    r.run(a);

    // Off: the block passes unchanged.
    r.s.set(CheckBox7, 0);
    EXPECT_EQ(r.run(b), b);

    // A new threshold and on again: the delay line resumes with the samples of the first
    // block, not with zeros.
    r.s.set(CheckBox7, 1);
    r.s.set(TrackBar9, 30);
    const int32_t count = r.stage.peakcount.load();
    r.stage.rebuild(r.s);
    const std::vector<double> y = r.run(c);
    ASSERT_EQ(r.stage.peakcount.load(), count);
    // The first delay outputs are a's last delay samples, since b bypassed the delay line.
    for (int n = 0; n < delay; ++n) EXPECT_EQ(y[n], a[blocksize - delay + n]);
    for (int n = delay; n < blocksize; ++n) EXPECT_EQ(y[n], c[n - delay]);
}

TEST(Peakfilter, WithoutARebuildTheBlockPassesUnchanged) {
    tsettings s;
    s.set(CheckBox7, 1);
    peakstage stage;
    std::vector<double> x = signal(1, tones, 0.0, 1);
    const std::vector<double> before = x;
    // Never rebuilt, the stage leaves the block alone even with CheckBox7 set.
    stage.process(x.data(), s);
    EXPECT_EQ(x, before);
}

TEST(Peakfilter, RunsFirstInTheChain) {
    klangcore k;
    k.settings.setready(true);
    k.settings.set(CheckBox7, 1);
    k.settings.set(TrackBar9, 30);
    k.filtmodusupdate(-1);
    const std::vector<double> x = signal(2, tones, 0.0, 1);
    // After two blocks the processed half equals the input delayed by exactly the peak stage's
    // delay, with no sample replaced.
    k.chain.processblock(x.data());
    k.chain.processblock(x.data() + blocksize);
    for (int n = delay; n < blocksize; ++n)
        ASSERT_EQ(k.chain.processedhalf()[n], x[blocksize + n - delay]);
    EXPECT_EQ(k.chain.peak.peakcount.load(), 0);
}
