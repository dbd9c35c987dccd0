/*
 * Tests tlevelmeter, which reads a buffer holding an input half and a processed half and turns
 * each into a level in peak, RMS or dynamics mode, keeping per-sample envelopes and envelope
 * floors. klangcore's chain feeds it only in view 2, even when bypassed, and the levels stay
 * frozen in other views. The other tests drive the meter directly through tblock and blocks() and
 * pin its decay factors: 0.99999 per sample for a falling level, 0.99 per two samples in RMS, and
 * a floor growth of 1.0021 per sample. The last test covers the floor raise and the dBFS
 * conversion that rendering needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "audio/klangcore.h"
#include "display/pegel.h"

using namespace ks;

namespace {

// A block buffer: input half, then processed half.
struct tblock {
    // levelblock input samples, then levelblock processed samples.
    double b[2 * levelblock] = {};
    tblock(double in, double out) {
        for (int i = 0; i < levelblock; ++i) b[i] = in, b[levelblock + i] = out;
    }
};

// Feeds the same block to the meter count times in the given mode.
void blocks(tlevelmeter& m, int mode, const tblock& b, int count = 1) {
    for (int n = 0; n < count; ++n) m.levelmeter(b.b, mode);
}

}  // namespace

// ---- Where the meter runs --------------------------------------------------------------

TEST(Levelmeter, MeasuresOnlyInTheSnrViewAlsoWhenBypassed) {
    auto k = std::make_unique<klangcore>();
    k->settings.set(Radiolevel, levelpeak);
    int16_t loud[blocksize], soft[blocksize];
    for (int i = 0; i < blocksize; ++i) loud[i] = 20000, soft[i] = 300;
    // Views 0 and 1 do not measure, so both levels stay at their initial 0.
    for (int view : {0, 1}) {
        k->view.viewmode = view;
        k->chain.processblock(loud);
        EXPECT_EQ(k->chain.levels.inputlevel, 0.0) << view;
        EXPECT_EQ(k->chain.levels.processedlevel, 0.0) << view;
    }
    k->view.viewmode = 2;
    // Bypass does not stop the measurement in view 2.
    k->chain.bypass = true;
    k->chain.processblock(loud);
    EXPECT_NEAR(k->chain.levels.inputlevel, 20000, 20);
    EXPECT_NEAR(k->chain.levels.processedlevel, 20000, 20);
    // Leaving the view freezes the levels where they stand.
    const double held = k->chain.levels.inputlevel;
    k->view.viewmode = 1;
    for (int n = 0; n < 5; ++n) k->chain.processblock(soft);
    EXPECT_EQ(k->chain.levels.inputlevel, held);
}

// ---- Meter modes -----------------------------------------------------------------------

TEST(Levelmeter, PeakModeHoldsAndDecays) {
    auto m = std::make_unique<tlevelmeter>();
    blocks(*m, levelpeak, tblock(1000, -500));
    // An equal value is no new peak: the constant block renews the peak on every other
    // sample, and the last sample decays it once.
    EXPECT_DOUBLE_EQ(m->inputlevel, 999.0);
    EXPECT_DOUBLE_EQ(m->processedlevel, 499.5);
    blocks(*m, levelpeak, tblock(0, 0));
    EXPECT_NEAR(m->inputlevel, 359, 0.5);  // 91 ms time constant
    EXPECT_NEAR(m->processedlevel, 179.5, 0.25);
}

TEST(Levelmeter, RmsModeApproachesFromBelowAndFallsInSilence) {
    auto m = std::make_unique<tlevelmeter>();
    double last = 0;
    for (int n = 0; n < 4; ++n) {
        blocks(*m, levelrms, tblock(1000, 0));
        EXPECT_GT(m->inputlevel, last);
        EXPECT_LE(m->inputlevel, 1000.0);
        last = m->inputlevel;
    }
    EXPECT_NEAR(m->inputlevel, 1000, 1e-6);
    EXPECT_EQ(m->processedlevel, 0.0);
    blocks(*m, levelrms, tblock(0, 0));
    // Over a block of zeros the RMS level falls by 0.99 per two samples.
    EXPECT_NEAR(m->inputlevel / last, std::pow(0.99, levelblock / 2.0), 1e-9);
}

TEST(Levelmeter, RmsOfASine) {
    auto m = std::make_unique<tlevelmeter>();
    double x[2 * levelblock];
    for (int n = 0; n < 20; ++n) {
        for (int i = 0; i < levelblock; ++i)
            x[i] = x[levelblock + i] =
                10000 * std::sin(2 * M_PI * 440 * (n * levelblock + i) / 11025);
        m->levelmeter(x, levelrms);
    }
    // A sine of amplitude 10000 has an RMS of about 7071.
    EXPECT_NEAR(m->inputlevel, 10000 / std::sqrt(2.0), 300);  // 100-sample averaging ripples
}

TEST(Levelmeter, DynamicsAfterLongExactSilence) {
    auto m = std::make_unique<tlevelmeter>();
    blocks(*m, leveldynamics, tblock(0, 0), 60);
    EXPECT_EQ(m->inputenvelope[levelblock - 1], 0.0);
    EXPECT_EQ(m->inputenvelopefloor[levelblock - 1], 0.0);
    // After long silence both levels sit exactly at 0.001.
    EXPECT_EQ(m->inputlevel, 0.001);
    EXPECT_EQ(m->processedlevel, 0.001);
    // The floor restarts at 1.0 and climbs once: 1000 / 1.0021 at the first sample, then
    // only decay, as the climbing floor gives smaller ratios.
    blocks(*m, leveldynamics, tblock(1000, 0));
    EXPECT_NEAR(m->inputlevel, 1000 / 1.0021 * std::pow(0.99999, 1023), 1e-6);
    EXPECT_NEAR(m->inputlevel, 987.7, 0.05);
    // The processed half stayed silent, so its level stays at 0.001.
    EXPECT_EQ(m->processedlevel, 0.001);
}

TEST(Levelmeter, EnvelopeRenewsOnlyOnAStrictlyLargerValue) {
    auto m = std::make_unique<tlevelmeter>();
    blocks(*m, levelpeak, tblock(1000, 1000));
    EXPECT_EQ(m->inputenvelope[0], 1000.0);
    // The second sample is equal, not larger, so the envelope decays from 1000 to 979 instead of
    // renewing.
    EXPECT_EQ(m->inputenvelope[1], 979.0);
    EXPECT_EQ(m->inputenvelope[2], 1000.0);
    // The floor climbs while the envelope is at or above it.
    EXPECT_DOUBLE_EQ(m->inputenvelopefloor[0], 1.0021);
    // Starting from 1.0, the floor grows by a factor of 1.0021 per sample.
    EXPECT_DOUBLE_EQ(m->inputenvelopefloor[1], 1.0021 * 1.0021);
    // A sudden drop pulls the floor down to the envelope.
    tblock drop(0, 0);
    blocks(*m, levelpeak, drop);
    const double* env = m->inputenvelope;
    const double* flo = m->inputenvelopefloor;
    // Every floor value stays within one growth step of the envelope, or of 1.0 when the envelope
    // is smaller.
    for (int i = 1; i < levelblock; ++i) ASSERT_LE(flo[i], std::max(env[i], 1.0) * 1.0021 + 1e-9);
}

TEST(Levelmeter, SwitchingToDynamicsKeepsTheOldPeakDecaying) {
    auto m = std::make_unique<tlevelmeter>();
    blocks(*m, levelpeak, tblock(30000, 30000));
    const double peak = m->inputlevel;
    blocks(*m, leveldynamics, tblock(3, 3));
    // A 3 in dynamics mode is too small to matter; the old peak just decays by 0.99999 per sample
    // across the block.
    EXPECT_NEAR(m->inputlevel, peak * std::pow(0.99999, levelblock), 1e-6);
}

TEST(Levelmeter, UnknownModeChangesNoLevel) {
    auto m = std::make_unique<tlevelmeter>();
    blocks(*m, levelpeak, tblock(2000, 1000));
    const double in = m->inputlevel, out = m->processedlevel;
    // Modes -1, 3 and 7 match none of the three known modes.
    for (int mode : {-1, 3, 7}) {
        blocks(*m, mode, tblock(30000, 30000));
        EXPECT_EQ(m->inputlevel, in) << mode;
        EXPECT_EQ(m->processedlevel, out) << mode;
    }
    // The envelopes still follow the signal.
    EXPECT_EQ(m->inputenvelope[0], 30000.0);
}

TEST(Levelmeter, NonFiniteSamplesDoNotStick) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (int mode : {levelpeak, levelrms, leveldynamics}) {
        auto m = std::make_unique<tlevelmeter>();
        tblock bad(100, 100);
        // NaN, +inf and -inf go into the processed half at positions 3, 4 and 5.
        bad.b[levelblock + 3] = nan;
        bad.b[levelblock + 4] = inf;
        bad.b[levelblock + 5] = -inf;
        blocks(*m, mode, bad);
        // After 400 clean blocks the processed level must be finite again and within 2% of the
        // input level.
        blocks(*m, mode, tblock(100, 100), 400);
        EXPECT_TRUE(std::isfinite(m->processedlevel)) << mode;
        EXPECT_NEAR(m->processedlevel, m->inputlevel, m->inputlevel * 0.02) << mode;
    }
}

// ---- What the renderer needs -----------------------------------------------------------

TEST(Levelmeter, RaiseFloorAndDecibels) {
    auto m = std::make_unique<tlevelmeter>();
    m->inputlevel = 0.0;
    m->processedlevel = 5.0;
    m->raisefloor();
    // raisefloor lifts a zero level to 0.0001 and leaves the level of 5 alone.
    EXPECT_EQ(m->inputlevel, 0.0001);
    EXPECT_EQ(m->processedlevel, 5.0);
    // 32768 is full scale, 0 dBFS; half of it gives 20 * log10(0.5), about -6.02.
    EXPECT_DOUBLE_EQ(tlevelmeter::leveldbfs(32768), 0.0);
    EXPECT_NEAR(tlevelmeter::leveldbfs(16384), -6.0206, 1e-4);
    // A level of 0 reads the same as 0.0001, so no -inf reaches the display.
    EXPECT_DOUBLE_EQ(tlevelmeter::leveldbfs(0), tlevelmeter::leveldbfs(0.0001));
}
