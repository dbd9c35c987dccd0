#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "filters/mains_hum_remover.h"
#include "support/stage_rig.h"
#include "support/test_signals.h"

using namespace ks;

namespace {

using test_signals::amplitude;
using test_signals::Rig;
using test_signals::rms;
using test_signals::twopi;

using HumRig = Rig<MainsHumRemover, MainsHumParameters>;

// A buzz of every harmonic of mains_hz below 3 kHz at uneven levels (odd ones stronger, as a
// rectifier makes them), in noise of standard deviation 30, `seconds` long at `rate`.
struct Buzz {
    double mains_hz;
    double rate = sample_rate;
    std::vector<double> hum, noise;

    Buzz(double hz, double seconds, double rate_hz = sample_rate, size_t block = block_size)
        : mains_hz(hz), rate(rate_hz) {
        // Whole blocks, as no partial block is processed.
        const auto n = static_cast<size_t>(seconds * rate) / block * block;
        hum.assign(n, 0.0);
        noise.assign(n, 0.0);
        std::mt19937 rng(7);
        std::normal_distribution<double> gauss(0.0, 30.0);
        for (size_t i = 0; i < n; ++i) noise[i] = gauss(rng);
        for (int k = 1; k * hz < 3000.0; ++k) {
            const double a = (k % 2 != 0 ? 600.0 : 250.0) / (1.0 + 0.1 * k);
            for (size_t i = 0; i < n; ++i)
                hum[i] += a * std::cos(twopi * k * hz * static_cast<double>(i) / rate + 0.7 * k);
        }
    }
    std::vector<double> sum() const {
        std::vector<double> x(hum.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = hum[i] + noise[i];
        return x;
    }
    // The weakest attenuation (dB) of any harmonic below 3 kHz in the last second of y.
    double least_attenuation_db(const std::vector<double>& y) const {
        const auto len = static_cast<size_t>(rate);
        const size_t from = y.size() - len;
        double least = 1e9;
        for (int k = 1; k * mains_hz < 3000.0; ++k) {
            const double in = amplitude(hum, k * mains_hz, from, len, rate);
            const double out = amplitude(y, k * mains_hz, from, len, rate);
            least = std::min(least, 20.0 * std::log10(in / out));
        }
        return least;
    }
};

}  // namespace

struct MainsCase {
    double hum_hz;
    MainsFrequency setting;
    double seconds = 4.0;  // the last of which is measured
};

class MainsHumRemoverRemoves : public ::testing::TestWithParam<MainsCase> {};

TEST_P(MainsHumRemoverRemoves, EveryHarmonicBelowTheLimit) {
    const MainsCase c = GetParam();
    HumRig r;
    r.p = {.on = true, .mains = c.setting};
    const Buzz buzz(c.hum_hz, c.seconds);
    const std::vector<double> y = r.run(buzz.sum());
    EXPECT_GT(buzz.least_attenuation_db(y), 30.0);
    EXPECT_NEAR(r.st.mains_hz.load(), c.hum_hz, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Mains, MainsHumRemoverRemoves,
                         ::testing::Values(MainsCase{50.0, MainsFrequency::hz_50},
                                           MainsCase{60.0, MainsFrequency::hz_60},
                                           MainsCase{50.0, MainsFrequency::automatic},
                                           MainsCase{60.0, MainsFrequency::automatic},
                                           // Off the nominal frequency it takes longer to find.
                                           MainsCase{50.6, MainsFrequency::hz_50, 8.0},
                                           MainsCase{59.3, MainsFrequency::automatic, 8.0}));

TEST(MainsHumRemover, LeavesHarmonicsAboveTheLimitAndNoiseAlone) {
    HumRig r;
    r.p = {.on = true, .mains = MainsFrequency::hz_50, .highest_harmonic_hz = 1000.0};
    const Buzz buzz(50.0, 4.0);
    const std::vector<double> y = r.run(buzz.sum());
    const size_t from = y.size() - sample_rate, len = sample_rate;
    auto change_db = [&](double hz) {
        return 20.0 * std::log10(amplitude(y, hz, from, len) / amplitude(buzz.hum, hz, from, len));
    };
    EXPECT_LT(change_db(950.0), -30.0);
    EXPECT_NEAR(change_db(1050.0), 0.0, 0.2);
    EXPECT_NEAR(change_db(2950.0), 0.0, 0.2);

    // Noise alone: what is learnt of it is an average over frames that shrinks with time;
    // after a few seconds it is well below the noise.
    HumRig quiet;
    quiet.p = r.p;
    const std::vector<double> x = buzz.noise;
    const std::vector<double> z = quiet.run(x);
    std::vector<double> diff(x.size());
    for (size_t i = 0; i < x.size(); ++i) diff[i] = z[i] - x[i];
    const size_t last = x.size() - sample_rate;
    EXPECT_GT(20.0 * std::log10(rms(&x[last], sample_rate) / rms(&diff[last], sample_rate)), 20.0);
}

TEST(MainsHumRemover, KeyedToneOnAHarmonicSurvives) {
    HumRig r;
    r.p = {.on = true, .mains = MainsFrequency::hz_50};
    const Buzz buzz(50.0, 6.0);
    std::vector<double> x = buzz.sum(), tone(x.size(), 0.0);
    // Morse-like keying: 120 ms on, 120 ms off, a little off the 14th harmonic as a receiver's
    // beat note is.
    for (size_t i = 0; i < x.size(); ++i) {
        const bool key_down = (i * 1000 / sample_rate / 120) % 2 == 0;
        tone[i] = key_down ? 2000.0 * std::sin(twopi * 700.3 * static_cast<double>(i) / sample_rate)
                           : 0.0;
        x[i] += tone[i];
    }
    const std::vector<double> y = r.run(x);
    // What the stage does to the tone: its output less what it does to the buzz alone.
    HumRig alone;
    alone.p = r.p;
    const std::vector<double> hum_only = alone.run(buzz.sum());
    std::vector<double> tone_out(y.size());
    for (size_t i = 0; i < y.size(); ++i) tone_out[i] = y[i] - hum_only[i];
    const size_t from = sample_rate;
    const double kept = rms(&tone_out[from], y.size() - from) / rms(&tone[from], y.size() - from);
    EXPECT_NEAR(20.0 * std::log10(kept), 0.0, 0.5);
}

TEST(MainsHumRemover, FastKeyingRightOnAHarmonicIsNotLearnt) {
    // A clean receiver: the hum alone, no noise to hide a mistake in, and CW at 30 words a
    // minute (40 ms elements) right on the 14th harmonic for six seconds, then the hum alone.
    HumRig r;
    r.p = {.on = true, .mains = MainsFrequency::hz_50};
    const Buzz buzz(50.0, 8.0);
    std::vector<double> x = buzz.hum;
    const auto keyed_until = static_cast<size_t>(6.0 * sample_rate);
    for (size_t i = 0; i < keyed_until; ++i) {
        const size_t element = i * 1000 / sample_rate / 40;
        if (i > static_cast<size_t>(sample_rate) && element % 4 != 3 && element % 9 != 0)
            x[i] += 2000.0 * std::sin(twopi * 700.0 * static_cast<double>(i) / sample_rate);
    }
    const std::vector<double> y = r.run(x);
    // Once the keying stops nothing of the tone is left in the estimate.
    const size_t from = y.size() - sample_rate;
    EXPECT_GT(20.0 * std::log10(rms(&buzz.hum[from], sample_rate) / rms(&y[from], sample_rate)),
              30.0);
}

// A voice without hum: syllables of gliding pitch (90-220 Hz, so that many pass over mains
// harmonics) with pauses between, in a little noise.
std::vector<double> hum_free_voice(double seconds) {
    const auto n = static_cast<size_t>(seconds * sample_rate) / block_size * block_size;
    std::vector<double> x(n, 0.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pitch(90.0, 220.0), glide(-0.3, 0.3);
    std::normal_distribution<double> gauss(0.0, 3.0);
    const auto syllable = static_cast<size_t>(0.22 * sample_rate);
    const auto pause = static_cast<size_t>(0.08 * sample_rate);
    for (size_t start = 0; start + syllable < n; start += syllable + pause) {
        const double f0 = pitch(rng), slope = glide(rng);
        double phase = 0.0;
        for (size_t i = 0; i < syllable; ++i) {
            const double t = static_cast<double>(i) / syllable;
            phase += twopi * f0 * (1.0 + slope * t) / sample_rate;
            const double envelope = std::sin(0.5 * twopi * t);
            for (int k = 1; k <= 12; ++k)
                x[start + i] += envelope * 3000.0 / k * std::sin(k * phase + 0.4 * k * k);
        }
    }
    for (double& v : x) v += gauss(rng);
    return x;
}

TEST(MainsHumRemover, ChoosingByItselfLeavesAVoiceWithoutHumAlone) {
    HumRig r;
    r.p = {.on = true, .mains = MainsFrequency::automatic};
    const std::vector<double> x = hum_free_voice(8.0);
    const std::vector<double> y = r.run(x);
    std::vector<double> diff(x.size());
    for (size_t i = 0; i < x.size(); ++i) diff[i] = y[i] - x[i];
    EXPECT_GT(20.0 * std::log10(rms(x.data(), x.size()) / rms(diff.data(), diff.size())), 40.0);
    // Nothing taken, so no mains shown either.
    EXPECT_EQ(r.st.mains_hz.load(), 0.0);
}

TEST(MainsHumRemover, OffPassesUnchangedAndResumesWhereItWas) {
    HumRig r;
    r.p = {.on = true, .mains = MainsFrequency::hz_50};
    const Buzz buzz(50.0, 3.0);
    r.run(buzz.sum());
    const double learnt = r.st.harmonic_amplitude(1);
    EXPECT_GT(learnt, 400.0);

    r.p.on = false;
    const std::vector<double> x = buzz.sum();
    EXPECT_EQ(r.run(x), x);
    EXPECT_EQ(r.st.harmonic_amplitude(1), learnt);
}

TEST(MainsHumRemover, AnySampleRateAndBlockLength) {
    MainsHumRemover st;
    st.prepare(StageFormat{.sample_rate_hz = 48000.0, .block_length = 480});
    st.set_parameters({.on = true, .mains = MainsFrequency::automatic});
    st.publish();
    const Buzz buzz(60.0, 4.0, 48000.0, 480);
    std::vector<double> y = buzz.sum();
    for (size_t b = 0; b + 480 <= y.size(); b += 480) st.process(std::span<double>(&y[b], 480));
    EXPECT_GT(buzz.least_attenuation_db(y), 30.0);
}

namespace {

// The hum's power over what the stage left of it in [from, from + len): y less what should
// pass (the voice and the noise) is what is left of the hum.
double hum_down_db(const std::vector<double>& hum, const std::vector<double>& y,
                   const std::vector<double>& passes, size_t from, size_t len) {
    std::vector<double> left(len);
    for (size_t i = 0; i < len; ++i) left[i] = y[from + i] - passes[from + i];
    return 20.0 * std::log10(rms(&hum[from], len) / rms(left.data(), len));
}

}  // namespace

TEST(MainsHumRemover, FollowsAHumDriftingUnderAVoice) {
    // The mains wanders half a hertz either side of 50 Hz over ten seconds, under a voice
    // that glides over its harmonics; odd harmonics stronger than even ones.
    HumRig r;
    r.p = {.on = true, .mains = MainsFrequency::hz_50};
    r.apply();
    const double seconds = 15.0;
    const std::vector<double> passes = hum_free_voice(seconds);
    const size_t n = passes.size();
    std::vector<double> hum(n, 0.0), mains(n, 0.0);
    double cycles = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        mains[i] = 50.0 + 0.5 * std::sin(twopi * t / 10.0);
        for (int k = 1; k * 50.0 < 3000.0; ++k)
            hum[i] += (k % 2 != 0 ? 600.0 : 250.0) / (1.0 + 0.1 * k) *
                      std::cos(twopi * k * cycles + 0.7 * k);
        cycles += mains[i] / sample_rate;
    }
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) y[i] = passes[i] + hum[i];
    // Over the last ten seconds, through a whole swing of the drift, the tracked frequency
    // stays with the mains and the hum stays down (a tracker left behind takes almost none).
    const auto from = static_cast<size_t>(5.0 * sample_rate);
    double furthest = 0.0;
    for (size_t b = 0; b + block_size <= n; b += block_size) {
        r.st.process(std::span<double>(&y[b], block_size));
        if (b >= from) furthest = std::max(furthest, std::abs(r.st.mains_hz.load() - mains[b]));
    }
    EXPECT_LT(furthest, 0.05);
    EXPECT_GT(hum_down_db(hum, y, passes, from, n - from), 10.0);
}

class MainsHumRemoverStarts : public ::testing::TestWithParam<MainsCase> {};

TEST_P(MainsHumRemoverStarts, ConvergedWithinHalfASecond) {
    // Set to the mains of a hum that sounds from the start, the stage has it within half a
    // second.
    const MainsCase c = GetParam();
    HumRig r;
    r.p = {.on = true, .mains = c.setting};
    const Buzz buzz(c.hum_hz, c.seconds);
    const std::vector<double> y = r.run(buzz.sum());
    const auto from = static_cast<size_t>(0.5 * sample_rate);
    const auto len = static_cast<size_t>(0.5 * sample_rate);
    EXPECT_GT(hum_down_db(buzz.hum, y, buzz.noise, from, len), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Mains, MainsHumRemoverStarts,
                         ::testing::Values(MainsCase{50.0, MainsFrequency::hz_50, 1.2},
                                           MainsCase{60.0, MainsFrequency::hz_60, 1.2},
                                           // A mains off its nominal frequency is found
                                           // as quickly.
                                           MainsCase{50.1, MainsFrequency::hz_50, 1.2},
                                           MainsCase{59.9, MainsFrequency::hz_60, 1.2},
                                           MainsCase{50.3, MainsFrequency::hz_50, 1.2},
                                           MainsCase{61.8, MainsFrequency::hz_60, 1.2}));

struct OffNominalCase {
    MainsFrequency setting;
    double offset_hz;
};

class MainsHumRemoverStartsOffNominal : public ::testing::TestWithParam<OffNominalCase> {};

TEST_P(MainsHumRemoverStartsOffNominal, ConvergesWithinASecond) {
    // Set to the mains, a hum anywhere in the tracking range, from right on the nominal
    // frequency to a hair off it (which the loop must pull in) to 2 Hz off (which the search
    // must find), is well down in the second half second and all but gone after one second.
    const OffNominalCase c = GetParam();
    const double nominal = c.setting == MainsFrequency::hz_60 ? 60.0 : 50.0;
    HumRig r;
    r.p = {.on = true, .mains = c.setting};
    const Buzz buzz(nominal + c.offset_hz, 1.6);
    const std::vector<double> y = r.run(buzz.sum());
    const auto at = [](double seconds) { return static_cast<size_t>(seconds * sample_rate); };
    EXPECT_GT(hum_down_db(buzz.hum, y, buzz.noise, at(0.5), at(0.5)), 25.0);
    EXPECT_GT(hum_down_db(buzz.hum, y, buzz.noise, at(1.0), at(0.5)), 33.0);
}

std::vector<OffNominalCase> off_nominal_cases() {
    std::vector<OffNominalCase> cases;
    for (const MainsFrequency setting : {MainsFrequency::hz_50, MainsFrequency::hz_60})
        for (const double offset :
             {0.0, 0.015, -0.015, 0.03, -0.03, 0.1, -0.1, 0.5, -0.5, 1.0, -1.0, 2.0, -2.0})
            cases.push_back({setting, offset});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Offsets, MainsHumRemoverStartsOffNominal,
                         ::testing::ValuesIn(off_nominal_cases()));
