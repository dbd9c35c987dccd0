#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "filters/automatic_notch.h"
#include "support/stage_rig.h"
#include "support/test_signals.h"

using namespace ks;

namespace {

using test_signals::amplitude;
using test_signals::Rig;
using test_signals::rms;
using test_signals::twopi;

using NotchRig = Rig<AutomaticNotch, AutomaticNotchParameters>;

// A tone starting at hz and drifting hz_per_second, amplitude 3000, switched by `on`, in
// noise of standard deviation 100.
struct Whistle {
    std::vector<double> tone, noise;
    Whistle(
        double seconds, double hz, double hz_per_second = 0.0,
        bool (*on)(double t) = [](double) { return true; }) {
        // Whole blocks, as the rig processes no partial one.
        const auto n = static_cast<size_t>(seconds * sample_rate) / block_size * block_size;
        tone.assign(n, 0.0);
        noise.assign(n, 0.0);
        std::mt19937 rng(3);
        std::normal_distribution<double> gauss(0.0, 100.0);
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / sample_rate;
            phase += twopi * (hz + hz_per_second * t) / sample_rate;
            tone[i] = on(t) ? 3000.0 * std::sin(phase) : 0.0;
            noise[i] = gauss(rng);
        }
    }
    std::vector<double> sum() const {
        std::vector<double> x(tone.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = tone[i] + noise[i];
        return x;
    }
    // How far (dB) the tone is down in y over [from_s, to_s): y less the noise, against the tone.
    double down_db(const std::vector<double>& y, double from_s, double to_s) const {
        const auto a = static_cast<size_t>(from_s * sample_rate);
        const auto b = std::min(tone.size(), static_cast<size_t>(to_s * sample_rate));
        std::vector<double> rest(b - a);
        for (size_t i = a; i < b; ++i) rest[i - a] = y[i] - noise[i];
        return 20.0 * std::log10(rms(&tone[a], b - a) / rms(rest.data(), rest.size()));
    }
};

}  // namespace

class AutomaticNotchFinds : public ::testing::TestWithParam<double> {};

TEST_P(AutomaticNotchFinds, ASteadyWhistleWithinASecond) {
    NotchRig r;
    r.p.on = true;
    const Whistle w(3.0, GetParam());
    const std::vector<double> y = r.run(w.sum());
    EXPECT_EQ(r.st.notches.load(), 1);
    EXPECT_NEAR(r.st.notch_hz(0), GetParam(), 0.2);
    EXPECT_GT(w.down_db(y, 1.0, 3.0), 30.0);
    // Away from the notch the noise passes: what it takes is a narrow band's worth.
    EXPECT_LT(w.down_db(y, 1.0, 3.0), 80.0);
}

INSTANTIATE_TEST_SUITE_P(Pitches, AutomaticNotchFinds, ::testing::Values(437.0, 1234.5, 2900.3));

TEST(AutomaticNotch, FollowsADriftingWhistle) {
    for (const double drift : {5.0, -5.0}) {
        NotchRig r;
        r.p.on = true;
        const Whistle w(6.0, 1500.0, drift);
        const std::vector<double> y = r.run(w.sum());
        EXPECT_GT(w.down_db(y, 1.5, 6.0), 20.0) << drift << " Hz/s";
    }
}

TEST(AutomaticNotch, KeyedToneIsNotNotched) {
    NotchRig r;
    r.p.on = true;
    // Keyed as Morse is at about 20 words a minute: 60 ms dits and gaps, 180 ms dashes.
    const Whistle w(5.0, 700.0, 0.0, [](double t) {
        const int unit = static_cast<int>(t / 0.06) % 12;  // -.-. then a letter gap
        return unit == 0 || unit == 1 || unit == 2 || unit == 4 || unit == 6 || unit == 7 ||
               unit == 8;
    });
    const std::vector<double> x = w.sum();
    EXPECT_EQ(r.run(x), x);
    EXPECT_EQ(r.st.notches.load(), 0);
}

TEST(AutomaticNotch, HeldVowelsAreNotNotched) {
    // Vowels held for most of a second each, as a slow speaker holds them: level steady, the
    // pitch rising and falling a little as a voice's does.
    const auto n = static_cast<size_t>(8.0 * sample_rate) / block_size * block_size;
    std::vector<double> x(n, 0.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pitch(100.0, 220.0), turn(0.0, twopi);
    std::normal_distribution<double> gauss(0.0, 3.0);
    const auto vowel = static_cast<size_t>(0.9 * sample_rate);
    const auto gap = static_cast<size_t>(0.1 * sample_rate);
    for (size_t start = 0; start + vowel < n; start += vowel + gap) {
        const double f0 = pitch(rng), start_turn = turn(rng);
        double phase = 0.0;
        for (size_t i = 0; i < vowel; ++i) {
            const double t = static_cast<double>(i) / sample_rate;
            phase +=
                twopi * f0 * (1.0 + 0.015 * std::sin(twopi * 1.5 * t + start_turn)) / sample_rate;
            const double edge = std::min(1.0, std::min(t, 0.9 - t) / 0.05);
            for (int k = 1; k <= 10; ++k) x[start + i] += edge * 3000.0 / k * std::sin(k * phase);
        }
    }
    for (double& v : x) v += gauss(rng);
    NotchRig r;
    r.p.on = true;
    EXPECT_EQ(r.run(x), x);
}

TEST(AutomaticNotch, LetsGoWhenTheToneStopsAndThenPassesUnchanged) {
    NotchRig r;
    r.p.on = true;
    const Whistle w(4.0, 900.0, 0.0, [](double t) { return t < 2.0; });
    const std::vector<double> x = w.sum();
    const std::vector<double> y = r.run(x);
    EXPECT_EQ(r.st.notches.load(), 0);
    // From half a second after the tone stopped, the notch is gone.
    const auto from = static_cast<size_t>(2.5 * sample_rate);
    for (size_t i = from; i < x.size(); ++i) ASSERT_EQ(y[i], x[i]) << i;
}

TEST(AutomaticNotch, OffPassesUnchanged) {
    NotchRig r;
    const Whistle w(2.0, 900.0);
    const std::vector<double> x = w.sum();
    EXPECT_EQ(r.run(x), x);
}
