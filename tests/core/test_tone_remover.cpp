/*
 * Tests of the tone remover stage, driven through a rig that holds the stage, its parameters in p,
 * and a run method that processes a signal block by block. The tests check that a steady tone is
 * removed while the noise stays, and that silence leaves the learned weights alone. They also
 * cover that switching the stage off passes the input unchanged without adapting, that the depth
 * setting has no effect, that the output matches a reference, and that reset behaves like a new
 * stage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "audio/processing_chain.h"
#include "controller/tone_settings.h"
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

using ToneRig = Rig<ToneRemover, ToneParameters>;

}  // namespace

// ---- Tone filter -------------------------------------------------------------------------

TEST(ToneRemover, RemovesASteadyToneAndLeavesTheNoise) {
    ToneRig r;
    r.p.on = true;
    const int settle = 22;  // blocks, a little over two seconds
    const std::vector<double> x = tone_noise(settle + 6, 1000.0, 1000.0, 100.0, 1);
    const std::vector<double> y = r.run(x);
    // Only the blocks after the settling time are measured, so the time spent learning the tone
    // does not count against the result.
    const size_t from = static_cast<size_t>(settle) * block_size;
    const double in = rms(&x[from], x.size() - from);
    const double out = rms(&y[from], y.size() - from);
    EXPECT_GT(in, 700.0);
    EXPECT_LT(out, 110.0) << "input rms " << in;
    EXPECT_GT(out, 90.0);  // the noise itself is not predictable and stays
}

TEST(ToneRemover, FirstSamplePassesAndSilenceLeavesTheWeights) {
    ToneRig r;
    r.p.on = true;
    // With nothing but zeros in, the output and every weight must stay exactly zero; a zero error
    // gives the weights no step.
    const std::vector<double> y = r.run(std::vector<double>(4 * block_size, 0.0));
    for (double v : y) ASSERT_EQ(v, 0.0);
    for (double w : r.st.predictor()->weights) ASSERT_EQ(w, 0.0);

    // After a tone the weights rest once the silence has filled the history.
    std::vector<double> x = tone_noise(4, 700.0, 2000.0, 0.0, 2);
    // The first sample has no history to be predicted from, so it must come out exactly as it went
    // in.
    x[0] = 1234.0;
    EXPECT_EQ(r.run(x)[0], 1234.0);
    // One block of silence fills the history. After that, further silence must leave the weights
    // exactly where they are and the output at zero.
    r.run(std::vector<double>(block_size, 0.0));
    const auto rested = r.st.predictor()->weights;
    EXPECT_NE(rested[0], 0.0);
    for (double v : r.run(std::vector<double>(3 * block_size, 0.0))) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(r.st.predictor()->weights, rested);
}

TEST(ToneRemover, UncheckedPassesUnchangedWithoutAdaptingAndResumesAfter) {
    ToneRig r;
    r.p.on = true;
    r.run(tone_noise(22, 1000.0, 1000.0, 100.0, 3));
    const auto learned = r.st.predictor()->weights;

    r.p.on = false;
    const std::vector<double> x = tone_noise(3, 1000.0, 1000.0, 100.0, 4, 22 * block_size);
    // With the stage off, the output equals the input exactly and the weights keep what the first
    // 22 blocks taught them.
    EXPECT_EQ(r.run(x), x);
    EXPECT_EQ(r.st.predictor()->weights, learned);

    // On again, a rebuild on the way: the tone is removed at once, not learnt anew.
    r.apply();
    r.p.on = true;
    const std::vector<double> y = r.run(tone_noise(1, 1000.0, 1000.0, 100.0, 5, 25 * block_size));
    EXPECT_LT(rms(&y[64], block_size - 64), 125.0);
}

TEST(ToneRemover, ItsTrackBarChangesNothing) {
    SettingsModel sa, sb;
    sa.set(tone_on, 1);
    sb.set(tone_on, 1);
    sa.set(tone_depth, 10);
    sb.set(tone_depth, 30);
    ToneRemover a, b;
    // The two stages differ only in tone_depth, so their outputs must match bit for bit.
    for (auto [st, s] : {std::pair{&a, &sa}, {&b, &sb}}) {
        st->prepare(StageFormat{});
        st->set_parameters(tone_parameters(*s));
        st->publish();
    }
    std::vector<double> x = tone_noise(4, 440.0, 3000.0, 300.0, 6);
    std::vector<double> y = x;
    for (size_t n = 0; n < x.size(); n += block_size) {
        a.process(std::span<double>(&x[n], block_size));
        b.process(std::span<double>(&y[n], block_size));
    }
    EXPECT_EQ(x, y);
}

// ---- Both predictors and the expander against an independent numpy transcription --------

namespace {

using test_signals::reference_signal;

using test_signals::expect_reference;
using test_signals::Reference;

}  // namespace

TEST(ToneRemover, MatchesTheReference) {
    ToneRig r;
    r.p.on = true;
    // The output is checked against five values computed by the independent transcription, so any
    // change in the arithmetic shows up here.
    expect_reference(
        r.run(reference_signal(3 * block_size)),
        {-58520.487933371565, 8801857068.193537, -3959.0, 20517.000516038333, -1285.8532777145933});
}

TEST(ToneRemover, ResetStartsLikeANewStage) {
    ToneRig used, fresh;
    used.p.on = fresh.p.on = true;
    used.run(tone_noise(8, 1000.0, 1000.0, 100.0, 17));
    // After reset, the used stage must match a never-used one exactly, so reset has to clear all
    // of its adaptive state.
    used.st.reset();
    const std::vector<double> x = tone_noise(4, 700.0, 2000.0, 200.0, 18);
    EXPECT_EQ(used.run(x), fresh.run(x));
}
