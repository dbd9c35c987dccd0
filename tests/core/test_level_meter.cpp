/*
 * Checks LevelMeter, which turns a block of input samples followed by processed samples into an
 * input level and a processed level, in peak, RMS or dynamics mode. Each test feeds whole blocks
 * through level_meter and reads the two levels, and some also read the per-sample envelope and
 * envelope-floor arrays the call leaves behind. One test drives a ProcessingChain to show the
 * meter updates only in view mode 2, bypass or not. The last test checks raise_floor and
 * level_dbfs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "audio/processing_chain.h"
#include "display/level_meter.h"
#include "settings/view_state.h"

using namespace ks;

namespace {

// A block buffer: input half, then processed half.
struct Block {
    // Value-initialised, then every slot is set by the constructor; level_meter reads the input
    // half from b[0] and the processed half right after it.
    double b[2 * level_block] = {};
    Block(double in, double out) {
        for (int i = 0; i < level_block; ++i) b[i] = in, b[level_block + i] = out;
    }
};

// Feeds the same block count times in one mode, so state such as the held peak or the RMS average
// carries over from call to call.
void blocks(LevelMeter& m, int mode, const Block& b, int count = 1) {
    for (int n = 0; n < count; ++n) m.level_meter(b.b, mode);
}

}  // namespace

// ---- Where the meter runs --------------------------------------------------------------

TEST(LevelMeter, MeasuresOnlyInTheSnrViewAlsoWhenBypassed) {
    // chain is built from view, which is declared first so it exists when chain is constructed and
    // is destroyed after it; setting r->view.view_mode below steers the chain.
    struct ChainRig {
        ViewState view;
        ProcessingChain chain{view};
    };
    auto r = std::make_unique<ChainRig>();
    ProcessingChain& chain = r->chain;
    chain.meter_mode = level_peak;
    int16_t loud[block_size], soft[block_size];
    for (int i = 0; i < block_size; ++i) loud[i] = 20000, soft[i] = 300;
    // View modes 0 and 1 leave both levels at their starting 0, even for a loud block.
    for (int view : {0, 1}) {
        r->view.view_mode = view;
        chain.process_block(loud);
        EXPECT_EQ(chain.levels.input_level, 0.0) << view;
        EXPECT_EQ(chain.levels.processed_level, 0.0) << view;
    }
    // Only view 2 measures, and bypass does not stop it: with nothing changing the signal, the
    // processed level matches the input level, both near the sample value 20000.
    r->view.view_mode = 2;
    chain.bypass = true;
    chain.process_block(loud);
    EXPECT_NEAR(chain.levels.input_level, 20000, 20);
    EXPECT_NEAR(chain.levels.processed_level, 20000, 20);
    // Leaving the view freezes the levels where they stand.
    const double held = chain.levels.input_level;
    // Five soft blocks at 300 would pull a measured level down, so an unchanged input_level shows
    // the meter has stopped.
    r->view.view_mode = 1;
    for (int n = 0; n < 5; ++n) chain.process_block(soft);
    EXPECT_EQ(chain.levels.input_level, held);
}

// ---- Meter modes -----------------------------------------------------------------------

TEST(LevelMeter, PeakModeHoldsAndDecays) {
    auto m = std::make_unique<LevelMeter>();
    blocks(*m, level_peak, Block(1000, -500));
    // An equal value is no new peak: the constant block renews the peak on every other
    // sample, and the last sample decays it once.
    EXPECT_DOUBLE_EQ(m->input_level, 999.0);
    // The processed samples are -500, so the meter works on magnitudes: 500 decays once to 499.5,
    // the same 0.999 factor that takes 1000 to 999.
    EXPECT_DOUBLE_EQ(m->processed_level, 499.5);
    blocks(*m, level_peak, Block(0, 0));
    // One block of zeros takes the peak from 999 to about 359, a factor near 0.36 over the block.
    EXPECT_NEAR(m->input_level, 359, 0.5);  // 91 ms time constant
    EXPECT_NEAR(m->processed_level, 179.5, 0.25);
}

TEST(LevelMeter, RmsModeApproachesFromBelowAndFallsInSilence) {
    auto m = std::make_unique<LevelMeter>();
    double last = 0;
    for (int n = 0; n < 4; ++n) {
        blocks(*m, level_rms, Block(1000, 0));
        EXPECT_GT(m->input_level, last);
        EXPECT_LE(m->input_level, 1000.0);
        last = m->input_level;
    }
    // After four blocks of 1000 the average sits within 1e-6 of 1000, while processed samples of 0
    // keep that level at 0.
    EXPECT_NEAR(m->input_level, 1000, 1e-6);
    EXPECT_EQ(m->processed_level, 0.0);
    blocks(*m, level_rms, Block(0, 0));
    // Checked as a ratio to the last level, so the result does not depend on how close the average
    // came to 1000.
    EXPECT_NEAR(m->input_level / last, std::pow(0.99, level_block / 2.0), 1e-9);
}

TEST(LevelMeter, RmsOfASine) {
    auto m = std::make_unique<LevelMeter>();
    double x[2 * level_block];
    // Twenty blocks let the average settle; each block continues the 440 Hz sine at 11025 Hz where
    // the previous one stopped, with equal input and processed halves.
    for (int n = 0; n < 20; ++n) {
        for (int i = 0; i < level_block; ++i)
            x[i] = x[level_block + i] =
                10000 * std::sin(2 * M_PI * 440 * (n * level_block + i) / 11025);
        m->level_meter(x, level_rms);
    }
    // A sine with a peak of 10000 has an RMS of 10000 / sqrt(2), about 7071.
    EXPECT_NEAR(m->input_level, 10000 / std::sqrt(2.0), 300);  // 100-sample averaging ripples
}

TEST(LevelMeter, DynamicsAfterLongExactSilence) {
    auto m = std::make_unique<LevelMeter>();
    // Sixty all-zero blocks drive the envelope and the floor to exactly zero, while both levels
    // stop at 0.001 rather than zero.
    blocks(*m, level_dynamics, Block(0, 0), 60);
    EXPECT_EQ(m->input_envelope[level_block - 1], 0.0);
    EXPECT_EQ(m->input_envelope_floor[level_block - 1], 0.0);
    EXPECT_EQ(m->input_level, 0.001);
    EXPECT_EQ(m->processed_level, 0.001);
    // The floor restarts at 1.0 and climbs once: 1000 / 1.0021 at the first sample, then
    // only decay, as the climbing floor gives smaller ratios.
    blocks(*m, level_dynamics, Block(1000, 0));
    // 1000 / 1.0021 is about 997.9; 1023 further decays of 0.99999 bring it to about 987.7, which
    // the next check pins.
    EXPECT_NEAR(m->input_level, 1000 / 1.0021 * std::pow(0.99999, 1023), 1e-6);
    EXPECT_NEAR(m->input_level, 987.7, 0.05);
    // The processed half stays zero, so that level keeps its 0.001 value.
    EXPECT_EQ(m->processed_level, 0.001);
}

TEST(LevelMeter, EnvelopeRenewsOnlyOnAStrictlyLargerValue) {
    auto m = std::make_unique<LevelMeter>();
    blocks(*m, level_peak, Block(1000, 1000));
    // Sample 0 takes 1000; sample 1 is no larger, so the envelope decays by 0.979 to 979; sample 2
    // is larger than 979, so it renews.
    EXPECT_EQ(m->input_envelope[0], 1000.0);
    EXPECT_EQ(m->input_envelope[1], 979.0);
    EXPECT_EQ(m->input_envelope[2], 1000.0);
    // The floor climbs while the envelope is at or above it.
    EXPECT_DOUBLE_EQ(m->input_envelope_floor[0], 1.0021);
    EXPECT_DOUBLE_EQ(m->input_envelope_floor[1], 1.0021 * 1.0021);
    // A sudden drop pulls the floor down to the envelope.
    Block drop(0, 0);
    blocks(*m, level_peak, drop);
    const double* env = m->input_envelope;
    const double* flo = m->input_envelope_floor;
    // After the drop, the floor at each sample after the first is at most one 1.0021 step above
    // the envelope, with the envelope counted as at least 1.0; the 1e-9 covers rounding.
    for (int i = 1; i < level_block; ++i) ASSERT_LE(flo[i], std::max(env[i], 1.0) * 1.0021 + 1e-9);
}

TEST(LevelMeter, SwitchingToDynamicsKeepsTheOldPeakDecaying) {
    auto m = std::make_unique<LevelMeter>();
    blocks(*m, level_peak, Block(30000, 30000));
    // The dynamics block of 3s does not replace the loud peak; the peak only decays by 0.99999 at
    // each sample of the block.
    const double peak = m->input_level;
    blocks(*m, level_dynamics, Block(3, 3));
    EXPECT_NEAR(m->input_level, peak * std::pow(0.99999, level_block), 1e-6);
}

TEST(LevelMeter, UnknownModeChangesNoLevel) {
    auto m = std::make_unique<LevelMeter>();
    blocks(*m, level_peak, Block(2000, 1000));
    const double in = m->input_level, out = m->processed_level;
    // Modes outside the three known ones leave both levels exactly where the peak block put them,
    // even for samples of 30000.
    for (int mode : {-1, 3, 7}) {
        blocks(*m, mode, Block(30000, 30000));
        EXPECT_EQ(m->input_level, in) << mode;
        EXPECT_EQ(m->processed_level, out) << mode;
    }
    // The envelopes still follow the signal.
    EXPECT_EQ(m->input_envelope[0], 30000.0);
}

TEST(LevelMeter, NonFiniteSamplesDoNotStick) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (int mode : {level_peak, level_rms, level_dynamics}) {
        auto m = std::make_unique<LevelMeter>();
        // The bad values are only in the processed half, so the input level is a clean reference;
        // 400 clean blocks afterwards must bring the processed level back to a finite value within
        // 2% of it, in every mode.
        Block bad(100, 100);
        bad.b[level_block + 3] = nan;
        bad.b[level_block + 4] = inf;
        bad.b[level_block + 5] = -inf;
        blocks(*m, mode, bad);
        blocks(*m, mode, Block(100, 100), 400);
        EXPECT_TRUE(std::isfinite(m->processed_level)) << mode;
        EXPECT_NEAR(m->processed_level, m->input_level, m->input_level * 0.02) << mode;
    }
}

// ---- What the renderer needs -----------------------------------------------------------

TEST(LevelMeter, RaiseFloorAndDecibels) {
    auto m = std::make_unique<LevelMeter>();
    // Set directly so raise_floor is tested alone: it lifts a zero level to 0.0001 and leaves a
    // level above that untouched.
    m->input_level = 0.0;
    m->processed_level = 5.0;
    m->raise_floor();
    EXPECT_EQ(m->input_level, 0.0001);
    EXPECT_EQ(m->processed_level, 5.0);
    // 32768 is full scale and gives 0 dB; half of it gives 20 * log10(0.5), about -6.0206 dB;
    // level_dbfs gives 0 the same value as 0.0001.
    EXPECT_DOUBLE_EQ(LevelMeter::level_dbfs(32768), 0.0);
    EXPECT_NEAR(LevelMeter::level_dbfs(16384), -6.0206, 1e-4);
    EXPECT_DOUBLE_EQ(LevelMeter::level_dbfs(0), LevelMeter::level_dbfs(0.0001));
}
