/*
 * Tests the tonestage and noisestage filters block by block through a small rig that owns a
 * tsettings object and the stage. The rig rebuilds the stage once from default settings and then
 * passes the settings to every process call. A setting changed between runs therefore takes effect
 * without a rebuild, and tests call rebuild themselves where they need one. Signals come from
 * tonenoise, a sine plus seeded Gaussian noise, and are measured with rms. The last section checks
 * both stages against fixed reference figures through expectreference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/klangcore.h"
#include "filters/noisefilter.h"
#include "settings/optionen.h"
#include "testsignals.h"

using namespace ks;

namespace {

// Pi is taken as acos(-1), so twopi is 2π to double precision.
const double twopi = 2.0 * std::acos(-1.0);

// A tone of `amp` at `hz` with Gaussian noise of standard deviation `sd`, from sample `from`.
std::vector<double> tonenoise(int blocks, double hz, double amp, double sd, unsigned seed,
                              long from = 0) {
    // A fixed seed makes every signal repeatable, which the exact-equality tests rely on.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sd);
    std::vector<double> x(static_cast<size_t>(blocks) * blocksize);
    // The sine's phase counts from sample from + n, so a call whose from is where an earlier one
    // stopped continues the same tone. Noise is drawn only when sd is positive.
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = amp * std::sin(twopi * hz * static_cast<double>(from + static_cast<long>(n)) /
                              samplerate) +
               (sd > 0.0 ? noise(rng) : 0.0);
    return x;
}

// This is the root mean square of n samples. n must be at least 1, since n = 0 divides zero by
// zero.
double rms(const double* x, size_t n) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(n));
}

// A stage with its own settings, fed whole signals block by block.
template <class stage>
struct rig {
    tsettings s;
    stage st;

    // The stage is rebuilt once from the default settings, before any test changes them.
    rig() { st.rebuild(s); }
    // x is taken by value and processed in place. A tail shorter than blocksize is left
    // unprocessed, so inputs are built from whole blocks.
    std::vector<double> run(std::vector<double> x) {
        for (size_t b = 0; b + blocksize <= x.size(); b += blocksize) st.process(&x[b], s);
        return x;
    }
};

using tonerig = rig<tonestage>;
using noiserig = rig<noisestage>;

}  // namespace

// ---- Tone filter -------------------------------------------------------------------------

TEST(Tonefilter, RemovesASteadyToneAndLeavesTheNoise) {
    tonerig r;
    r.s.set(CheckBox16, 1);
    // Only the output after these settling blocks is measured.
    const int settle = 22;  // blocks, a little over two seconds
    const std::vector<double> x = tonenoise(settle + 6, 1000.0, 1000.0, 100.0, 1);
    const std::vector<double> y = r.run(x);
    const size_t from = static_cast<size_t>(settle) * blocksize;
    const double in = rms(&x[from], x.size() - from);
    const double out = rms(&y[from], y.size() - from);
    // A sine of amplitude 1000 has an rms of about 707. With noise of sd 100 the input rms is
    // about sqrt(707² + 100²) ≈ 714, above 700.
    EXPECT_GT(in, 700.0);
    // An output near 100 shows the tone is gone and only the noise is left.
    EXPECT_LT(out, 110.0) << "input rms " << in;
    EXPECT_GT(out, 90.0);  // the noise itself is not predictable and stays
}

TEST(Tonefilter, FirstSamplePassesAndSilenceLeavesTheWeights) {
    tonerig r;
    r.s.set(CheckBox16, 1);
    // Silence must come out as silence and leave every weight at zero.
    const std::vector<double> y = r.run(std::vector<double>(4 * blocksize, 0.0));
    for (double v : y) ASSERT_EQ(v, 0.0);
    for (double w : r.st.predictor()->weights) ASSERT_EQ(w, 0.0);

    // After a tone the weights rest once the silence has filled the history.
    std::vector<double> x = tonenoise(4, 700.0, 2000.0, 0.0, 2);
    // The first sample has no history to predict from, so it must pass through unchanged.
    x[0] = 1234.0;
    EXPECT_EQ(r.run(x)[0], 1234.0);
    // After one block of silence following the tone, the recorded weights must be nonzero.
    r.run(std::vector<double>(blocksize, 0.0));
    const auto rested = r.st.predictor()->weights;
    EXPECT_NE(rested[0], 0.0);
    // Further silence gives zero output and leaves those weights as they were.
    for (double v : r.run(std::vector<double>(3 * blocksize, 0.0))) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(r.st.predictor()->weights, rested);
}

TEST(Tonefilter, UncheckedPassesUnchangedWithoutAdaptingAndResumesAfter) {
    tonerig r;
    r.s.set(CheckBox16, 1);
    r.run(tonenoise(22, 1000.0, 1000.0, 100.0, 3));
    const auto learned = r.st.predictor()->weights;

    // Switched off, the stage must return its input unchanged and keep the learned weights.
    r.s.set(CheckBox16, 0);
    // Starting at sample 22 * blocksize continues the tone where the learning run stopped.
    const std::vector<double> x = tonenoise(3, 1000.0, 1000.0, 100.0, 4, 22 * blocksize);
    EXPECT_EQ(r.run(x), x);
    EXPECT_EQ(r.st.predictor()->weights, learned);

    // On again, a rebuild on the way: the tone is removed at once, not learnt anew.
    r.st.rebuild(r.s);
    r.s.set(CheckBox16, 1);
    const std::vector<double> y = r.run(tonenoise(1, 1000.0, 1000.0, 100.0, 5, 25 * blocksize));
    EXPECT_LT(rms(&y[64], blocksize - 64), 125.0);
}

TEST(Tonefilter, ItsTrackBarChangesNothing) {
    tonerig a, b;
    a.s.set(CheckBox16, 1);
    b.s.set(CheckBox16, 1);
    // Different TrackBar10 values, each applied with a rebuild, must give identical outputs.
    a.s.set(TrackBar10, 10);
    b.s.set(TrackBar10, 30);
    a.st.rebuild(a.s);
    b.st.rebuild(b.s);
    const std::vector<double> x = tonenoise(4, 440.0, 3000.0, 300.0, 6);
    EXPECT_EQ(a.run(x), b.run(x));
}

// ---- Noise reduction ---------------------------------------------------------------------

TEST(Noisereduction, AllSwitchesOffPassesUnchangedWhileTheTrackersFollow) {
    noiserig r;
    // Loud hiss lifts the noise floor.
    const std::vector<double> loud = tonenoise(30, 440.0, 8000.0, 3000.0, 7);
    // With all switches off, the output equals the input while the noise floor still rises past
    // 1500.
    EXPECT_EQ(r.run(loud), loud);
    EXPECT_GT(r.st.noisefloor(), 1500.0);
    // Below the default threshold the gain the expander would apply drops.
    const std::vector<double> quiet = tonenoise(3, 440.0, 300.0, 100.0, 8);
    EXPECT_EQ(r.run(quiet), quiet);
    EXPECT_LT(r.st.gaintable()[blocksize - 1], 0.9);
    EXPECT_GT(r.st.gaintable()[blocksize - 1], 0.1);
}

TEST(Noisereduction, ExpanderSwitchedOnLateActsAsIfItHadBeenOnAllAlong) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        noiserig always, late;
        for (noiserig* r : {&always, &late}) {
            // Both rigs share rauschauto and rauschpegel, and only rauschein differs during the
            // first ten blocks.
            r->s.set(rauschauto, automatic);
            r->s.set(rauschpegel, 25);
        }
        always.s.set(rauschein, 1);
        const std::vector<double> x = tonenoise(12, 300.0, 2000.0, 800.0, 14);
        const std::vector<double> first(x.begin(), x.begin() + 10 * blocksize);
        const std::vector<double> rest(x.begin() + 10 * blocksize, x.end());
        always.run(first);
        late.run(first);
        late.s.set(rauschein, 1);
        const std::vector<double> y = late.run(rest);
        // Equal outputs on the rest show that the trackers ran while rauschein was off, and the
        // check below shows the expander acted.
        EXPECT_EQ(y, always.run(rest));
        EXPECT_NE(y, rest);
    }
}

TEST(Noisereduction, SilenceTendsToTheSmallestGain) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        noiserig r;
        r.s.set(rauschein, 1);
        r.s.set(rauschauto, automatic ? 1 : 0);
        // Silence stays zero. The gain table ends near 0.0101, the floor settles on 1000 and every
        // floor-reference entry on 50.
        for (double v : r.run(std::vector<double>(10 * blocksize, 0.0))) ASSERT_EQ(v, 0.0);
        EXPECT_NEAR(r.st.gaintable()[blocksize - 1], 0.0101, 0.0001);
        EXPECT_EQ(r.st.noisefloor(), 1000.0);
        for (double f : r.st.floorreference()) ASSERT_EQ(f, 50.0);
    }
}

TEST(Noisereduction, GainFollowsTheLevelAgainstTheThreshold) {
    struct gaincase {
        int position;
        double amplitude;
        bool square;
        double low, high;  // settled gain
    };
    const gaincase cases[] = {
        {40, 32767.0, true, 1.0, 1.0},    // full scale at the highest threshold
        {0, 400.0, false, 1.0, 1.0},      // a tone just above the lowest threshold
        {20, 1638.0, false, 0.45, 0.55},  // half the threshold: half the level
        {40, 400.0, false, 0.01, 0.015},  // 38 dB down: almost the floor
    };
    for (const gaincase& c : cases) {
        SCOPED_TRACE(c.position);
        SCOPED_TRACE(c.amplitude);
        noiserig r;
        r.s.set(rauschein, 1);
        // Here the position is set directly as rauschpegel, where the NoiseReduction version
        // passes position - 40 as gate_level_dbfs.
        r.s.set(rauschpegel, c.position);
        std::vector<double> x = tonenoise(4, 440.0, c.amplitude, 0.0, 0);
        if (c.square)
            for (double& v : x) v = v < 0.0 ? -c.amplitude : c.amplitude;
        const std::vector<double> y = r.run(x);
        const auto& g = r.st.gaintable();
        // Only entries from 100 on are bounded, so the start of the table is ignored.
        const auto [lo, hi] = std::minmax_element(g.begin() + 100, g.end());
        EXPECT_GE(*lo, c.low);
        EXPECT_LE(*hi, c.high);
        const size_t last = x.size() - 1;
        // The last output sample must be the input scaled by the last gain entry.
        EXPECT_DOUBLE_EQ(y[last], x[last] * g[blocksize - 1]);
    }
}

TEST(Noisereduction, AutomaticThresholdPassesSpeechAndLowersTheGapsBetween) {
    noiserig r;
    r.s.set(rauschein, 1);
    r.s.set(rauschauto, 1);
    // Hiss of sd 300 with a loud tone burst in the middle of each second.
    std::vector<double> x = tonenoise(44, 300.0, 0.0, 300.0, 8);
    // Each second gets a 300 Hz burst of amplitude 12000 on samples 4001 to 7999.
    for (size_t n = 0; n < x.size(); ++n)
        if (n % samplerate > 4000 && n % samplerate < 8000)
            x[n] += 12000.0 * std::sin(twopi * 300.0 * static_cast<double>(n) / samplerate);
    const std::vector<double> y = r.run(x);
    const size_t second = 3 * samplerate;
    // The windows lie in the fourth second: 5000 to 6999 inside the burst, and 9500 to 10499 after
    // it.
    const double burstin = rms(&x[second + 5000], 2000), burstout = rms(&y[second + 5000], 2000);
    const double gapin = rms(&x[second + 9500], 1000), gapout = rms(&y[second + 9500], 1000);
    // The burst must pass within 5 percent of its input level.
    EXPECT_NEAR(burstout / burstin, 1.0, 0.05);
    EXPECT_LT(gapout / gapin, 0.6);  // at least 4.4 dB less hiss
    EXPECT_LT(r.st.noisefloor(), 3000.0);
}

TEST(Noisereduction, NoiseFloorStaysWithinItsBoundsBeyondSixteenBits) {
    noiserig r;
    // Samples of 1.0e6 exceed the 16-bit range. The floor must reach 200000 and never pass it.
    const std::vector<double> x(blocksize, 1.0e6);
    double highest = 0.0;
    for (int b = 0; b < 200; ++b) {
        std::vector<double> y = x;
        // process is called directly on a fresh copy of the block each time, so every block sees
        // the same input.
        r.st.process(y.data(), r.s);
        highest = std::max(highest, r.st.noisefloor());
    }
    EXPECT_EQ(highest, 200000.0);
    EXPECT_EQ(r.st.noisefloor(), 200000.0);
}

TEST(Noisereduction, PredictionLowersTheNoiseOnATone) {
    noiserig r;
    r.s.set(CheckBox3, 1);
    const std::vector<double> clean = tonenoise(20, 500.0, 3000.0, 0.0, 0);
    const std::vector<double> x = tonenoise(20, 500.0, 3000.0, 300.0, 9);
    const std::vector<double> y = r.run(x);
    // Only samples from the tenth block on are compared, after the predictor has adapted.
    const size_t from = 10 * blocksize;
    std::vector<double> before(x.size() - from), after(x.size() - from);
    for (size_t n = from; n < x.size(); ++n) {
        before[n - from] = x[n] - clean[n];
        after[n - from] = y[n] - clean[n];
    }
    // This is the rms of the residual noise over the rms of the input noise, and 0.7 is about 3.1
    // dB less.
    const double gain = rms(after.data(), after.size()) / rms(before.data(), before.size());
    EXPECT_LT(gain, 0.7) << "noise left: " << 20.0 * std::log10(gain) << " dB";
}

TEST(Noisereduction, PredictionSwitchedOffAndOnKeepsItsWeights) {
    noiserig r;
    r.s.set(CheckBox3, 1);
    r.run(tonenoise(10, 500.0, 3000.0, 100.0, 10));
    const auto learned = r.st.predictor()->weights;

    r.s.set(CheckBox3, 0);
    const std::vector<double> x = tonenoise(2, 500.0, 3000.0, 100.0, 11, 10 * blocksize);
    EXPECT_EQ(r.run(x), x);
    // The rebuild must keep the learned weights.
    r.st.rebuild(r.s);
    EXPECT_EQ(r.st.predictor()->weights, learned);

    // On again it predicts the tone from the first samples on; fresh weights would give ~0.
    r.s.set(CheckBox3, 1);
    const std::vector<double> tone = tonenoise(1, 500.0, 3000.0, 0.0, 0, 12 * blocksize);
    const std::vector<double> y = r.run(tonenoise(1, 500.0, 3000.0, 100.0, 12, 12 * blocksize));
    double err = 0.0;
    // This is the peak error over samples 40 to 199 against the clean tone, which must stay below
    // 600 for an amplitude of 3000.
    for (int n = 40; n < 200; ++n) err = std::max(err, std::fabs(y[n] - tone[n]));
    EXPECT_LT(err, 600.0);
}

TEST(Noisereduction, TheStagesSitInTheirPlacesInTheChain) {
    // Tone filter then noise prediction: the tone is removed before the prediction sees it,
    // so only a little of the noise is left.
    klangcore k;
    // The settings are marked ready before CheckBox16 and CheckBox3 are set and
    // filtmodusupdate(-1) is called. Both predictors must then exist.
    k.settings.setready(true);
    k.settings.set(CheckBox16, 1);
    k.settings.set(CheckBox3, 1);
    k.filtmodusupdate(-1);
    ASSERT_NE(k.chain.tone.predictor(), nullptr);
    ASSERT_NE(k.chain.noise.predictor(), nullptr);
    const std::vector<double> x = tonenoise(30, 1000.0, 1000.0, 100.0, 13);
    // Thirty whole blocks go through processblock. processedhalf must keep only part of the noise,
    // while inputhalf still carries the tone above 700 rms.
    for (size_t b = 0; b < x.size(); b += blocksize) k.chain.processblock(x.data() + b);
    EXPECT_LT(rms(k.chain.processedhalf(), blocksize), 100.0);
    EXPECT_GT(rms(k.chain.inputhalf(), blocksize), 700.0);
}

// ---- Both predictors and the expander against an independent numpy transcription --------

namespace {

using kstest::referencesignal;

// An output is described by its sum, its sum of squares and its samples at indices 1, 700 and
// 3071.
struct reference {
    double sum, sumsq, at1, at700, at3071;
};

// The sum must agree within 1e-6, the sum of squares within a relative 1e-12, and each sample
// within 1e-9. y needs at least 3072 samples.
void expectreference(const std::vector<double>& y, const reference& r) {
    double sum = 0.0, sumsq = 0.0;
    for (double v : y) {
        sum += v;
        sumsq += v * v;
    }
    EXPECT_NEAR(sum, r.sum, 1e-6);
    EXPECT_NEAR(sumsq, r.sumsq, 1e-12 * r.sumsq);
    EXPECT_NEAR(y[1], r.at1, 1e-9);
    EXPECT_NEAR(y[700], r.at700, 1e-9);
    EXPECT_NEAR(y[3071], r.at3071, 1e-9);
}

}  // namespace

TEST(Tonefilter, MatchesTheReference) {
    tonerig r;
    r.s.set(CheckBox16, 1);
    // The tone stage, switched on with CheckBox16, is checked against its figures for three blocks
    // of referencesignal.
    expectreference(
        r.run(referencesignal(3 * blocksize)),
        {-58520.487933371565, 8801857068.193537, -3959.0, 20517.000516038333, -1285.8532777145933});
}

TEST(Noisereduction, MatchesTheReference) {
    struct refcase {
        bool filtering, expander, automatic;
        int position;
        reference r;
    };
    // The three cases are prediction and expander with the automatic threshold at position 10, the
    // same with a fixed threshold at 25, and the expander alone at 25.
    const refcase cases[] = {
        {true,
         true,
         true,
         10,
         {-3153.9120162387358, 4941800777.997, 0.0, 1010.1151154973298, -1327.2978588936949}},
        {true,
         true,
         false,
         25,
         {-3038.664899579234, 3964504599.3047695, 0.0, 882.1725143269556, -1253.37369126193}},
        {false,
         true,
         false,
         25,
         {-61491.048207493004, 13492357112.484203, -120.57043085725633, 17376.650403290118,
          -2425.0}},
    };
    for (const refcase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filtering << c.expander << c.automatic << c.position);
        noiserig r;
        r.s.set(CheckBox3, c.filtering);
        r.s.set(rauschein, c.expander);
        r.s.set(rauschauto, c.automatic);
        r.s.set(rauschpegel, c.position);
        expectreference(r.run(referencesignal(3 * blocksize)), c.r);
    }
}
