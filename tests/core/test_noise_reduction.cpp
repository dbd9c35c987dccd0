/*
 * Tests the NoiseReduction stage on made-up tone-plus-noise signals through a Rig that holds
 * parameters p and the stage st. Tests change p between calls to run, then read the stage's
 * trackers: noise floor, gain table, floor reference and predictor weights. The cases cover
 * pass-through with every switch off, late switching, gain against the threshold and the automatic
 * threshold. They also cover the floor's upper bound, the predictor and its place after the tone
 * remover in ProgramCore's chain, fixed reference figures, and reset. Signals are built with fixed
 * seeds, so runs can be compared for exact equality.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "audio/processing_chain.h"
#include "controller/noise_settings.h"
#include "controller/program_core.h"
#include "controller/tone_settings.h"
#include "filters/noise_reduction.h"
#include "filters/tone_remover.h"
#include "settings/settings_model.h"
#include "support/stage_rig.h"
#include "support/test_signals.h"

using namespace ks;

namespace {

using test_signals::Rig;
using test_signals::rms;
using test_signals::tone_noise;
using test_signals::twopi;

using NoiseRig = Rig<NoiseReduction, NoiseParameters>;

}  // namespace

// ---- Noise reduction ---------------------------------------------------------------------

TEST(NoiseReduction, AllSwitchesOffPassesUnchangedWhileTheTrackersFollow) {
    NoiseRig r;
    // Loud hiss lifts the noise floor.
    const std::vector<double> loud = tone_noise(30, 440.0, 8000.0, 3000.0, 7);
    // With every switch off, the output must equal the input sample for sample, yet the stage
    // still measures the level.
    EXPECT_EQ(r.run(loud), loud);
    EXPECT_GT(r.st.noise_floor(), 1500.0);
    // Below the default threshold the gain the expander would apply drops.
    const std::vector<double> quiet = tone_noise(3, 440.0, 300.0, 100.0, 8);
    EXPECT_EQ(r.run(quiet), quiet);
    // The last gain-table entry shows what the expander would apply at the end of the quiet
    // signal, and it must lie strictly between 0.1 and 0.9.
    EXPECT_LT(r.st.gain_table()[block_size - 1], 0.9);
    EXPECT_GT(r.st.gain_table()[block_size - 1], 0.1);
}

TEST(NoiseReduction, ExpanderSwitchedOnLateActsAsIfItHadBeenOnAllAlong) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        NoiseRig always, late;
        for (NoiseRig* r : {&always, &late}) {
            r->p.gate_auto = automatic;
            r->p.gate_level_dbfs = -15.0;
        }
        always.p.gate_on = true;
        const std::vector<double> x = tone_noise(12, 300.0, 2000.0, 800.0, 14);
        // The signal is split after ten blocks. Both rigs see the first part with only the
        // expander switch differing, then the same rest, so equal outputs show that the trackers
        // ran while the expander was off.
        const std::vector<double> first(x.begin(), x.begin() + 10 * block_size);
        const std::vector<double> rest(x.begin() + 10 * block_size, x.end());
        always.run(first);
        late.run(first);
        late.p.gate_on = true;
        const std::vector<double> y = late.run(rest);
        EXPECT_EQ(y, always.run(rest));
        // The expander must actually change the rest, or the equality above would prove nothing.
        EXPECT_NE(y, rest);
    }
}

TEST(NoiseReduction, SilenceTendsToTheSmallestGain) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        NoiseRig r;
        r.p.gate_on = true;
        r.p.gate_auto = automatic;
        // Silence stays exactly zero whatever the gain. The trackers then settle on a gain near
        // 0.0101, a floor of 1000 and 50 in every reference entry.
        for (double v : r.run(std::vector<double>(10 * block_size, 0.0))) ASSERT_EQ(v, 0.0);
        EXPECT_NEAR(r.st.gain_table()[block_size - 1], 0.0101, 0.0001);
        EXPECT_EQ(r.st.noise_floor(), 1000.0);
        for (double f : r.st.floor_reference()) ASSERT_EQ(f, 50.0);
    }
}

TEST(NoiseReduction, GainFollowsTheLevelAgainstTheThreshold) {
    struct GainCase {
        int position;
        double amplitude;
        bool square;
        double low, high;  // settled gain
    };
    const GainCase cases[] = {
        {40, 32767.0, true, 1.0, 1.0},    // full scale at the highest threshold
        {0, 400.0, false, 1.0, 1.0},      // a tone just above the lowest threshold
        {20, 1638.0, false, 0.45, 0.55},  // half the threshold: half the level
        {40, 400.0, false, 0.01, 0.015},  // 38 dB down: almost the floor
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.position);
        SCOPED_TRACE(c.amplitude);
        NoiseRig r;
        r.p.gate_on = true;
        // Positions 0 to 40 map to levels of -40 to 0 dBFS, so position 20 gives -20 dBFS.
        r.p.gate_level_dbfs = c.position - 40;
        std::vector<double> x = tone_noise(4, 440.0, c.amplitude, 0.0, 0);
        if (c.square)
            for (double& v : x) v = v < 0.0 ? -c.amplitude : c.amplitude;
        const std::vector<double> y = r.run(x);
        const auto& g = r.st.gain_table();
        // The first 100 gain entries are skipped, so only the settled part of the table is
        // bounded.
        const auto [lo, hi] = std::minmax_element(g.begin() + 100, g.end());
        EXPECT_GE(*lo, c.low);
        EXPECT_LE(*hi, c.high);
        const size_t last = x.size() - 1;
        // The last output sample must be its input times the last gain entry, which ties each
        // table entry to the sample at the same place in the block.
        EXPECT_DOUBLE_EQ(y[last], x[last] * g[block_size - 1]);
    }
}

TEST(NoiseReduction, AutomaticThresholdPassesSpeechAndLowersTheGapsBetween) {
    NoiseRig r;
    r.p.gate_on = true;
    r.p.gate_auto = true;
    // Hiss of sd 300 with a loud tone burst in the middle of each second.
    std::vector<double> x = tone_noise(44, 300.0, 0.0, 300.0, 8);
    // Samples 4001 to 7999 of each second carry the burst, and the rest of each second is hiss
    // only.
    for (size_t n = 0; n < x.size(); ++n)
        if (n % sample_rate > 4000 && n % sample_rate < 8000)
            x[n] += 12000.0 * std::sin(twopi * 300.0 * static_cast<double>(n) / sample_rate);
    const std::vector<double> y = r.run(x);
    const size_t second = 3 * sample_rate;
    // Both windows lie in the fourth second: samples 5000 to 6999 after its start fall inside the
    // burst, and samples 9500 to 10499 come after the burst ends at 7999.
    const double burst_in = rms(&x[second + 5000], 2000), burst_out = rms(&y[second + 5000], 2000);
    const double gap_in = rms(&x[second + 9500], 1000), gap_out = rms(&y[second + 9500], 1000);
    EXPECT_NEAR(burst_out / burst_in, 1.0, 0.05);
    EXPECT_LT(gap_out / gap_in, 0.6);  // at least 4.4 dB less hiss
    // The automatic threshold must not let the bursts lift the noise floor past 3000.
    EXPECT_LT(r.st.noise_floor(), 3000.0);
}

TEST(NoiseReduction, NoiseFloorStaysWithinItsBoundsBeyondSixteenBits) {
    NoiseRig r;
    // A constant input of 1.0e6 lies far outside the 16-bit range. Over 200 blocks the floor must
    // reach 200000 and never pass it.
    const std::vector<double> x(block_size, 1.0e6);
    double highest = 0.0;
    for (int b = 0; b < 200; ++b) {
        std::vector<double> y = x;
        r.st.process(y);
        highest = std::max(highest, r.st.noise_floor());
    }
    EXPECT_EQ(highest, 200000.0);
    EXPECT_EQ(r.st.noise_floor(), 200000.0);
}

TEST(NoiseReduction, PredictionLowersTheNoiseOnATone) {
    NoiseRig r;
    r.p.adaptive_on = true;
    const std::vector<double> clean = tone_noise(20, 500.0, 3000.0, 0.0, 0);
    const std::vector<double> x = tone_noise(20, 500.0, 3000.0, 300.0, 9);
    const std::vector<double> y = r.run(x);
    // The first ten blocks are left for the predictor to adapt, and only the remaining noise after
    // that is compared.
    const size_t from = 10 * block_size;
    std::vector<double> before(x.size() - from), after(x.size() - from);
    for (size_t n = from; n < x.size(); ++n) {
        before[n - from] = x[n] - clean[n];
        after[n - from] = y[n] - clean[n];
    }
    // This is the rms of the noise left in the output over the rms of the input noise. Below 0.7
    // means at least about 3.1 dB less.
    const double gain = rms(after.data(), after.size()) / rms(before.data(), before.size());
    EXPECT_LT(gain, 0.7) << "noise left: " << 20.0 * std::log10(gain) << " dB";
}

TEST(NoiseReduction, PredictionSwitchedOffAndOnKeepsItsWeights) {
    NoiseRig r;
    r.p.adaptive_on = true;
    r.run(tone_noise(10, 500.0, 3000.0, 100.0, 10));
    const auto learned = r.st.predictor()->weights;

    r.p.adaptive_on = false;
    // The tone starts at sample 10 * block_size instead of zero.
    const std::vector<double> x = tone_noise(2, 500.0, 3000.0, 100.0, 11, 10 * block_size);
    EXPECT_EQ(r.run(x), x);
    // The weights must survive both the switched-off run and apply.
    r.apply();
    EXPECT_EQ(r.st.predictor()->weights, learned);

    // On again it predicts the tone from the first samples on; fresh weights would give ~0.
    r.p.adaptive_on = true;
    const std::vector<double> tone = tone_noise(1, 500.0, 3000.0, 0.0, 0, 12 * block_size);
    const std::vector<double> y = r.run(tone_noise(1, 500.0, 3000.0, 100.0, 12, 12 * block_size));
    double err = 0.0;
    // Samples 40 to 199 of the first block are compared with the clean tone. A peak error below
    // 600 against an amplitude of 3000 shows the kept weights predict at once.
    for (int n = 40; n < 200; ++n) err = std::max(err, std::fabs(y[n] - tone[n]));
    EXPECT_LT(err, 600.0);
}

TEST(NoiseReduction, TheStagesSitInTheirPlacesInTheChain) {
    // Tone filter then noise prediction: the tone is removed before the prediction sees it,
    // so only a little of the noise is left.
    ProgramCore k;
    k.hold_rebuilds(false);
    k.set_control(tone_on, 1);
    k.set_control(noise_adaptive_on, 1);
    // Rebuilds are released before the switches are set and apply_filter_settings(-1) is called,
    // and the test then requires both predictors to exist.
    k.apply_filter_settings(-1);
    ASSERT_NE(k.chain().stage<ToneRemover>().predictor(), nullptr);
    ASSERT_NE(k.chain().stage<NoiseReduction>().predictor(), nullptr);
    const std::vector<double> x = tone_noise(30, 1000.0, 1000.0, 100.0, 13);
    // The signal is fed one whole block at a time, and its 30 blocks divide exactly.
    for (size_t b = 0; b < x.size(); b += block_size) k.filter_block(x.data() + b);
    // last_filtered must hold little beyond part of the noise, while last_block still carries the
    // 1000-amplitude tone.
    EXPECT_LT(rms(k.last_filtered(), block_size), 100.0);
    EXPECT_GT(rms(k.last_block(), block_size), 700.0);
}

// ---- Both predictors and the expander against an independent numpy transcription --------

namespace {

using test_signals::reference_signal;

using test_signals::expect_reference;
using test_signals::Reference;

}  // namespace

TEST(NoiseReduction, MatchesTheReference) {
    struct RefCase {
        bool filtering, expander, automatic;
        int position;
        Reference r;
    };
    // Each case pins the output of a three-block reference signal to independently computed
    // figures, the same cases and numbers as in Noisereduction.MatchesTheReference.
    const RefCase cases[] = {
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
    for (const RefCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filtering << c.expander << c.automatic << c.position);
        NoiseRig r;
        r.p.adaptive_on = c.filtering;
        r.p.gate_on = c.expander;
        r.p.gate_auto = c.automatic;
        // The position minus 40 gives the level in dBFS, as in the gain test.
        r.p.gate_level_dbfs = c.position - 40;
        expect_reference(r.run(reference_signal(3 * block_size)), c.r);
    }
}

TEST(NoiseReduction, ResetStartsLikeANewStage) {
    NoiseRig used, fresh;
    // Both rigs get identical parameters, so after reset the used stage must match the fresh one
    // bit for bit.
    for (NoiseRig* r : {&used, &fresh}) r->p = {true, true, true, -20.0};
    used.run(tone_noise(8, 500.0, 3000.0, 300.0, 15));
    used.st.reset();
    const std::vector<double> x = tone_noise(4, 700.0, 2000.0, 200.0, 16);
    EXPECT_EQ(used.run(x), fresh.run(x));
}
