/*
 * Tests the FIR stage in two ways. One is a standalone FirFilterBank, prepared for sample_rate and
 * block_size, whose designs are made with set_parameters and made current with publish. The other
 * is the FirFilterBank inside ProgramCore's chain, driven by set_control the way the dialog drives
 * it, with rebuilds run by the change handlers. Responses are measured by a least-squares fit of
 * steady tones and by the transform of the impulse response, and checked against point limits and
 * masks. Further tests cover when the stage counts as on, how the delay line behaves across
 * redesigns, resets, shortening and a concurrent audio thread, the absolute-width boxes, and the
 * mapping from controls to FirParameters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/fir_settings.h"
#include "controller/program_core.h"

using namespace ks;

namespace {

constexpr double pi = std::numbers::pi;

using SettingList = std::vector<std::pair<int, int>>;

// The "Ordnung" bar's taps: 2^position + 1.
constexpr int taps_at(int position) {
    // For example, position 4 gives 17 taps and position 9 gives 513.
    return (1 << position) + 1;
}

// Tests of the stage run on a bank of their own, fed parameters; tests of the controls run on
// the program core's chain, set as the dialog sets them.
class Fir : public ::testing::Test {
  protected:
    // The bank must be prepared with the rate and block size before any parameters are set or
    // blocks are processed.
    Fir() { bank.prepare({sample_rate, block_size}); }
    // Rebuilds are released for every test so that set_control runs the rebuild handlers. Tests
    // that need the held case turn the hold back on themselves.
    void SetUp() override { k.hold_rebuilds(false); }

    // A new design made current, as the change handler does.
    void set(const FirParameters& p) {
        // set_parameters builds the design but does not make it current; only publish does that.
        // OnlyTheLastDesignIsPublished relies on this split.
        bank.set_parameters(p);
        bank.publish();
    }

    // Sets controls as the dialog would: each change runs its handler.
    void apply(const SettingList& list) {
        // Once apply has been called, run, stage and coefficients all switch to the core's chain
        // for the rest of the test.
        on_core = true;
        for (const auto& [id, v] : list) k.set_control(id, v);
    }

    // A block through the bank, or through the core's chain, where every other stage is off.
    void run(double* block) {
        if (!on_core) {
            bank.process({block, block_size});
            return;
        }
        // filter_block leaves its result in last_filtered, so it is copied back into the caller's
        // block to make both paths work in place.
        k.filter_block(block);
        std::copy(k.last_filtered(), k.last_filtered() + block_size, block);
    }
    // Reads whichever FirFilterBank run feeds, so coefficients and on() describe the filter that
    // actually shaped the audio.
    const FirFilterBank& stage() const { return on_core ? k.chain().stage<FirFilterBank>() : bank; }

    std::vector<double> coefficients() const {
        const std::span<const double> c = stage().filter().coefficients();
        return {c.begin(), c.end()};
    }

    // Gain in dB of a steady tone through the stage: the output, once the filter has settled,
    // fitted by least squares to a sine and cosine at the tone's frequency.
    double tone_db(double hz) {
        const double amp = 1000.0;
        const int blocks = 4;
        std::vector<double> y;
        double block[block_size];
        // The first block is thrown away so the delay line fills before the fit. This assumes the
        // filter's length fits within one block.
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < block_size; ++i)
                block[i] = amp * std::sin(2.0 * pi * hz * (b * block_size + i) / sample_rate);
            run(block);
            if (b > 0) y.insert(y.end(), block, block + block_size);
        }
        double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            // The phase starts at block_size because the first kept sample belongs to the second
            // block.
            const double ph = 2.0 * pi * hz * (block_size + static_cast<double>(i)) / sample_rate;
            const double s = std::sin(ph), c = std::cos(ph);
            ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
        }
        // These are the 2x2 normal equations for y ≈ a·sin + b·cos. Their solution gives the
        // amplitude hypot(a, b) even when the filter shifts the phase.
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        // The 1e-12 clamp keeps log10 finite when the output is silent, which puts the floor at
        // -240 dB.
        return 20.0 * std::log10(std::max(std::hypot(a, b) / amp, 1e-12));
    }

    // The stage's answer to a unit impulse after silence: its first block of output.
    std::vector<double> impulse() {
        // Three silent blocks push out whatever the delay line still holds, so the fourth block is
        // the pure impulse response.
        double block[block_size] = {};
        run(block);  // flush whatever the delay line holds
        for (int n = 0; n < 2; ++n) {
            std::fill(block, block + block_size, 0.0);
            run(block);
        }
        std::fill(block, block + block_size, 0.0);
        block[0] = 1.0;
        run(block);
        return {block, block + block_size};
    }

    ProgramCore k;
    FirFilterBank bank;
    bool on_core = false;  // set by apply()
};

// Magnitude in dB of an impulse response at hz.
double response_db(const std::vector<double>& h, double hz) {
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar(1.0, -2.0 * pi * hz * static_cast<double>(n) / sample_rate);
    // Clamped like tone_db, so a null reads -240 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-12));
}

struct Point {
    double hz, min_db, max_db;
};
struct Mask {
    double from_hz, tohz, min_db, max_db;
};
struct ResponseCase {
    const char* name;
    FirParameters parameters;
    std::vector<Point> points;  // measured with tones
    std::vector<Mask> masks;    // measured every 5 Hz from the impulse response
};

class FirResponse : public Fir, public ::testing::WithParamInterface<ResponseCase> {};

}  // namespace

// ---- Responses ---------------------------------------------------------------------------

TEST_P(FirResponse, MeetsItsPointsAndMasks) {
    const ResponseCase& c = GetParam();
    set(c.parameters);
    ASSERT_TRUE(bank.on());
    for (const Point& p : c.points) {
        const double db = tone_db(p.hz);
        EXPECT_GE(db, p.min_db) << p.hz << " Hz";
        EXPECT_LE(db, p.max_db) << p.hz << " Hz";
    }
    if (c.masks.empty()) return;
    const std::vector<double> h = impulse();
    for (const Mask& m : c.masks) {
        for (double f = m.from_hz; f <= m.tohz; f += 5.0) {
            const double db = response_db(h, f);
            EXPECT_GE(db, m.min_db) << f << " Hz";
            EXPECT_LE(db, m.max_db) << f << " Hz";
        }
    }
}

// The short and long filters meet the same cut-off with very different sharpness.
// LowPass2500Short, for example, is about 6 dB down at 2500 Hz, while 513 taps hold the passband
// within ±0.05 dB up to 2400 Hz.
INSTANTIATE_TEST_SUITE_P(
    Fir, FirResponse,
    ::testing::Values(
        ResponseCase{"LowPass2500Short",
                     {.lowpass_on = true, .lowpass_hz = 2500, .taps = taps_at(4)},
                     {{300, -0.2, 0.2}, {1000, -0.2, 0.2}, {2500, -6.5, -5.5}, {4500, -200, -20}},
                     {{0, 1000, -0.2, 0.2}}},
        ResponseCase{"LowPass2500Long",
                     {.lowpass_on = true, .lowpass_hz = 2500, .taps = taps_at(9)},
                     {{1000, -0.05, 0.05}, {2500, -6.0, -5.4}, {3000, -200, -75}},
                     {{0, 2400, -0.05, 0.05}, {2600, 2650, -200, -65}, {2650, 5512, -200, -75}}},
        ResponseCase{"HighPass500Long",
                     {.highpass_on = true, .highpass_hz = 500, .taps = taps_at(9)},
                     {{1000, -0.05, 0.05}, {200, -200, -75}},
                     {{0, 350, -200, -75}, {350, 400, -200, -65}, {600, 5400, -0.05, 0.05}}},
        ResponseCase{
            "BandPass2000Short",
            {.band1 = {.on = true, .centre_hz = 2000, .half_width_hz = 220}, .taps = taps_at(4)},
            {{2000, 0.4, 1.0}, {1500, -3.5, -2.5}, {2500, -3.5, -2.5}},
            {}},
        ResponseCase{
            "BandStop2000Long",
            {.band1 = {.on = true, .stop_on = true, .centre_hz = 2000, .half_width_hz = 220},
             .taps = taps_at(9)},
            {{1700, -0.1, 0.1}, {2300, -0.1, 0.1}, {2000, -200, -78}},
            {{1900, 2100, -200, -70},
             {1950, 2050, -200, -78},
             {0, 1680, -0.1, 0.1},
             {2320, 5512, -0.1, 0.1}}},
        ResponseCase{"LowPassBesideBandPass",
                     {.lowpass_on = true,
                      .lowpass_hz = 2500,
                      .band1 = {.on = true, .centre_hz = 3500, .half_width_hz = 385},
                      .taps = taps_at(9)},
                     {{1000, -0.1, 0.1}, {3500, -0.5, 0.5}, {2900, -200, -60}},
                     {{0, 2400, -0.1, 0.1}, {2650, 3050, -200, -50}, {3950, 5512, -200, -50}}},
        // Two band-stops and nothing else: everything else passes.
        ResponseCase{
            "TwoBandStops",
            {.band1 = {.on = true, .stop_on = true, .centre_hz = 1000, .half_width_hz = 110},
             .band2 = {.on = true, .stop_on = true, .centre_hz = 3000, .half_width_hz = 330},
             .taps = taps_at(9)},
            {{1000, -200, -35}, {3000, -200, -35}, {2000, -0.1, 0.1}},
            {}},
        // A band-stop inside a band-pass wins.
        ResponseCase{
            "BandStopWinsOverBandPass",
            {.band1 = {.on = true, .centre_hz = 2000, .half_width_hz = 420},
             .band2 = {.on = true, .stop_on = true, .centre_hz = 2000, .half_width_hz = 50},
             .taps = taps_at(9)},
            {{2000, -200, -35}, {1700, -0.5, 0.5}, {2300, -0.5, 0.5}},
            {{1980, 2020, -200, -25}}},
        ResponseCase{
            "WideBandStop",
            {.band1 = {.on = true, .stop_on = true, .centre_hz = 2000, .half_width_hz = 500},
             .taps = taps_at(9)},
            {{1200, -0.1, 0.1}, {2800, -0.1, 0.1}},
            {{1560, 2440, -200, -50}, {1700, 2300, -200, -75}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirBandGain, RaisesNarrowBandsOnShortFilters) {
    struct Case {
        double low_hz, high_hz;
        int taps;
        double gain, tol;
    };
    const Case cases[] = {
        {1780, 2220, 17, 3.11, 0.02},   // 2000 Hz ± 11 % on the shortest filter
        {1780, 2220, 513, 1.02, 0.02},  // the long filter needs hardly any help
        {99, 101, 17, 0.0, 0.0},        // no grid point inside: the band adds nothing
        {99, 101, 513, 0.0, 0.0},
    };
    // A narrow band on 17 taps needs a gain of about 3.11, while 513 taps need only about 1.02. A
    // 99–101 Hz band that holds no grid point gets a gain of exactly 0.
    for (const Case& c : cases)
        EXPECT_NEAR(fir_band_gain(c.low_hz, c.high_hz, c.taps, sample_rate), c.gain, c.tol)
            << c.low_hz << ".." << c.high_hz << " Hz, " << c.taps << " taps";
}

TEST_F(Fir, BandTooNarrowForTheGridSilencesAloneAndAddsNothingBesideALowPass) {
    // At 65 taps a 99–101 Hz band falls between the design's grid points, so the band-pass alone
    // gives a filter that outputs exact zeros.
    FirParameters p{.band1 = {.on = true, .centre_hz = 100, .half_width_hz = 1},
                    .taps = taps_at(6)};
    set(p);
    double block[block_size];
    for (int i = 0; i < block_size; ++i)
        block[i] = 1000.0 * std::sin(2.0 * pi * 100 * i / sample_rate);
    run(block);
    for (double v : block) ASSERT_EQ(v, 0.0);

    p.band1.on = false;
    p.lowpass_on = true;
    p.lowpass_hz = 2500;
    set(p);
    const std::vector<double> lowpass = coefficients();
    p.band1.on = true;
    set(p);
    // Next to a low-pass, the same empty band must leave the coefficients bit-identical to the
    // low-pass alone.
    EXPECT_EQ(coefficients(), lowpass);
}

// ---- Life of the filter object -----------------------------------------------------------

TEST_F(Fir, AllOffPassesTheBlock) {
    set({.lowpass_on = true, .lowpass_hz = 1000});
    ASSERT_TRUE(bank.on());
    set({.lowpass_on = false, .lowpass_hz = 1000});
    EXPECT_FALSE(bank.on());
    double block[block_size], before[block_size];
    // The input values are non-integer and irregular, so any scaling or shift by the stage would
    // be caught.
    for (int i = 0; i < block_size; ++i) block[i] = before[i] = (i * 7919 % 2001) - 1000.5;
    run(block);
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(block[i], before[i]);
}

TEST_F(Fir, SwitchedOnButNotYetBuiltPassesTheBlock) {
    // With the settings not ready, ticking a box runs no rebuild: there is no filter yet.
    k.hold_rebuilds(true);
    apply({{fir_highpass_on, 1}});
    ASSERT_FALSE(k.chain().stage<FirFilterBank>().on());
    double block[block_size];
    for (int i = 0; i < block_size; ++i) block[i] = i;
    run(block);
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(block[i], i);
}

TEST_F(Fir, SwitchedOnAgainStartsFromSilence) {
    FirParameters p{.lowpass_on = true, .lowpass_hz = 2000, .taps = taps_at(6)};
    set(p);
    double block[block_size];
    for (int i = 0; i < block_size; ++i) block[i] = 5000.0 * std::sin(0.3 * i);
    run(block);
    p.lowpass_on = false;
    set(p);
    p.lowpass_on = true;
    set(p);
    // A fresh delay line: the first outputs are the impulse response and nothing of the tone.
    std::fill(block, block + block_size, 0.0);
    block[0] = 1.0;
    run(block);
    const std::vector<double> c = coefficients();
    // The impulse response must equal the coefficients exactly and be followed by exact zeros.
    for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(block[i], c[i]) << i;
    for (size_t i = c.size(); i < block_size; ++i) ASSERT_EQ(block[i], 0.0) << i;
}

TEST_F(Fir, RedesignKeepsTheDelayLine) {
    FirParameters p{.lowpass_on = true, .lowpass_hz = 3000, .taps = taps_at(5)};
    set(p);
    double block[block_size];
    std::fill(block, block + block_size, 1000.0);
    run(block);
    ASSERT_NEAR(block[block_size - 1], 1000.0, 1.0);
    // A new cut-off: the steady level carries straight on instead of rising from silence.
    p.lowpass_hz = 2000;
    set(p);
    std::fill(block, block + block_size, 1000.0);
    run(block);
    EXPECT_NEAR(block[0], 1000.0, 1.0);
}

TEST_F(Fir, OnlyTheLastDesignIsPublished) {
    // Only the second design is published: it passes 2000 Hz at 0 dB and cuts 3500 Hz.
    bank.set_parameters({.lowpass_on = true, .lowpass_hz = 1000, .taps = taps_at(9)});
    bank.set_parameters({.lowpass_on = true, .lowpass_hz = 3000, .taps = taps_at(9)});
    bank.publish();
    EXPECT_NEAR(tone_db(2000), 0.0, 0.1);
    EXPECT_LT(tone_db(3500), -60.0);
}

TEST_F(Fir, ResetSilencesTheDelayLine) {
    // Position 5 runs in direct form and position 9 by FFT, per the label. After reset, both must
    // give the coefficients as their impulse response within 1e-12.
    for (int position : {5, 9}) {  // direct form and FFT
        SCOPED_TRACE(position);
        const FirParameters p{.lowpass_on = true, .lowpass_hz = 2000, .taps = taps_at(position)};
        set(p);
        double block[block_size];
        for (int i = 0; i < block_size; ++i) block[i] = 5000.0 * std::sin(0.3 * i);
        run(block);
        bank.reset();
        std::fill(block, block + block_size, 0.0);
        block[0] = 1.0;
        run(block);
        const std::vector<double> c = coefficients();
        for (size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(block[i], c[i], 1e-12) << i;
        for (size_t i = c.size(); i < block_size; ++i) ASSERT_NEAR(block[i], 0.0, 1e-12) << i;
    }
}

// ---- Shortening while audio runs ---------------------------------------------------------

TEST(FirDelayLine, ShorterFilterBringsHeadInsideAndGoesOn) {
    // The first cases shorten the filter after a given number of steps. The last case lengthens it
    // from 17 to 513 taps.
    struct Case {
        int from_taps, steps, to_taps;
    };
    const Case cases[] = {
        {513, 300, 17}, {513, 511, 257}, {65, 40, 33}, {33, 32, 17}, {17, 5, 513}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from_taps) + " -> " + std::to_string(c.to_taps));
        FirFilter f(block_size);
        // All weight on the last tap: the output is the input N - 1 samples late.
        std::vector<double> taps(static_cast<size_t>(c.from_taps), 0.0);
        taps.back() = 1.0;
        f.set_taps(taps);
        // Inputs 1, 2, 3 and so on, so the head moves on by one for each step.
        for (int i = 0; i < c.steps; ++i) f.fir_step(i + 1.0);
        const int head = f.head();
        taps.assign(static_cast<size_t>(c.to_taps), 0.0);
        taps.back() = 1.0;
        f.set_taps(taps);
        EXPECT_EQ(f.taps(), c.to_taps);
        // The head is folded into the new length. For example, with 513 taps the head after 300
        // steps becomes that value modulo 17, and the history keeps twice the new number of taps.
        EXPECT_EQ(f.head(), head % c.to_taps);
        EXPECT_EQ(f.history().size(), 2 * static_cast<size_t>(c.to_taps));
        // Once the new delay line has filled, it delays exactly again.
        const int n = c.to_taps;
        for (int i = 0; i < 3 * n; ++i) {
            // The inputs are -1, -2 and so on. Once n - 1 of them have gone in, each output is the
            // input from n - 1 steps earlier, and the head stays below taps throughout.
            const double y = f.fir_step(-1.0 - i);
            ASSERT_LT(f.head(), f.taps());
            if (i >= n - 1) {
                ASSERT_EQ(y, -1.0 - (i - (n - 1))) << i;
            }
        }
    }
}

TEST_F(Fir, ShorteningTheFilterKeepsTheAudioGoing) {
    FirParameters p{.lowpass_on = true, .lowpass_hz = 2500, .taps = taps_at(5)};
    set(p);
    double block[block_size];
    // The length drops between blocks while a level of 1000 is flowing, and the head must stay
    // inside the new length each time.
    for (int pos : {9, 8, 5, 4}) {
        for (int i = 0; i < block_size; ++i) block[i] = 1000.0;
        run(block);
        p.taps = taps_at(pos);
        set(p);
        const FirFilter& f = bank.filter();
        ASSERT_EQ(f.taps(), (1 << pos) + 1);
        ASSERT_LT(f.head(), f.taps());
    }
    // The steady level settles back at full height on the short filter.
    for (int i = 0; i < block_size; ++i) block[i] = 1000.0;
    run(block);
    EXPECT_NEAR(block[block_size - 1], 1000.0, 2.0);
}

// Under AddressSanitizer this shows that no length change, racing the audio thread, makes a
// block touch anything outside the arrays.
TEST_F(Fir, LengthChangesWhileAudioRuns) {
    // The audio thread then runs filter_block with no synchronisation while apply rebuilds at a
    // new length. The sequence ends at position 4, so 17 taps are expected after join.
    apply({{fir_lowpass_on, 1}, {fir_lowpass_hz, 2500}, {fir_taps, 9}});
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        double block[block_size];
        for (int n = 0; !stop.load(); ++n) {
            for (int i = 0; i < block_size; ++i)
                block[i] = 1000.0 * std::sin(0.05 * (n * block_size + i));
            k.filter_block(block);
            blocks.fetch_add(1);
        }
    });
    const int sequence[] = {9, 4, 8, 5, 7, 6, 4, 9, 5, 4};
    for (int round = 0; round < 4; ++round) {
        for (int pos : sequence) {
            apply({{fir_taps, pos}});
            // Let a block or two through at each length.
            const long seen = blocks.load();
            while (blocks.load() < seen + 2) std::this_thread::yield();
        }
    }
    stop = true;
    audio.join();
    const FirFilter& f = k.chain().stage<FirFilterBank>().filter();
    EXPECT_EQ(f.taps(), 17);
    EXPECT_LT(f.head(), f.taps());
    for (int i = 0; i < block_size; ++i) ASSERT_TRUE(std::isfinite(k.last_filtered()[i]));
}

// ---- The "abs. Bandbreite" boxes ---------------------------------------------------------

namespace {

// Counts status redraws, so the test can check that toggling a box asks for one.
struct CountingHooks : DisplayHooks {
    int values = 0;
    void draw_status_values() override { ++values; }
};

}  // namespace

TEST_F(Fir, AbsoluteWidthBoxesSwitchRangesScalesAndResetBothBars) {
    CountingHooks hooks;
    k.set_hooks(&hooks);
    struct Case {
        int box;
        bool on;
        int max3, max1;
        const char* scale3[3];
        const char* scale1[3];
    };
    const Case cases[] = {
        {fir_band1_absolute_width_on,
         true,
         100,
         21,
         {"10", "abs.", "1000"},
         {"0.01", "rel.", "0.2"}},
        {fir_band2_absolute_width_on,
         true,
         100,
         100,
         {"10", "abs.", "1000"},
         {"10", "abs.", "1000"}},
        {fir_band1_absolute_width_on,
         false,
         21,
         100,
         {"0.01", "rel.", "0.2"},
         {"10", "abs.", "1000"}},
        {fir_band2_absolute_width_on,
         false,
         21,
         21,
         {"0.01", "rel.", "0.2"},
         {"0.01", "rel.", "0.2"}},
    };
    const int labels3[] = {fir_band1_width_scale_low, fir_band1_width_scale_mid,
                           fir_band1_width_scale_high};
    const int labels1[] = {fir_band2_width_scale_low, fir_band2_width_scale_mid,
                           fir_band2_width_scale_high};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(k.settings().name(c.box)) + (c.on ? " on" : " off"));
        // Both bars are moved away from 10 first, so the reset to 10 after the toggle can be seen
        // on both.
        k.set_control(fir_band1_width, 17);
        k.set_control(fir_band2_width, 3);
        const int drawn = hooks.values;
        k.set_control(c.box, c.on ? 1 : 0);
        EXPECT_EQ(k.settings().pos(fir_band1_width), 10);
        EXPECT_EQ(k.settings().pos(fir_band2_width), 10);
        EXPECT_EQ(k.settings().minimum(fir_band1_width), 1);
        EXPECT_EQ(k.settings().maximum(fir_band1_width), c.max3);
        EXPECT_EQ(k.settings().minimum(fir_band2_width), 1);
        EXPECT_EQ(k.settings().maximum(fir_band2_width), c.max1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(k.settings().caption(labels3[i]), c.scale3[i]);
            EXPECT_EQ(k.settings().caption(labels1[i]), c.scale1[i]);
        }
        EXPECT_GT(hooks.values, drawn);
    }
    k.set_hooks(nullptr);
}

TEST_F(Fir, AbsoluteWidthBoxRedesignsTheBand) {
    // Band-pass at 2000 Hz, 11 % either side: 2150 Hz passes.
    apply({{fir_band1_on, 1}, {fir_band1_hz, 2000}, {fir_band1_width, 11}, {fir_taps, 9}});
    EXPECT_NEAR(tone_db(2150), 0.0, 1.0);
    // Absolute width at position 10 is 100 Hz either side: 2150 Hz no longer passes.
    apply({{fir_band1_absolute_width_on, 1}});
    EXPECT_LT(tone_db(2150), -40.0);
    EXPECT_NEAR(tone_db(2000), 0.0, 1.0);
}

TEST_F(Fir, AbsoluteWidthBoxDoesNothingBeforeTheSettingsAreReady) {
    // While rebuilds are held, the box changes no position, range or scale caption.
    k.hold_rebuilds(true);
    k.set_control(fir_band1_width, 17);
    k.set_control(fir_band1_absolute_width_on, 1);
    EXPECT_EQ(k.settings().pos(fir_band1_width), 17);
    EXPECT_EQ(k.settings().maximum(fir_band1_width), 21);
    EXPECT_EQ(k.settings().caption(fir_band1_width_scale_mid), "rel.");
}

// ---- A block at once against a sample at a time ------------------------------------------

// Two filters with the same taps, one fed sample by sample and one block by block, through
// length changes: the direct form gives the same bits, the FFT the same values to far below
// one LSB, and both leave the same delay line.
TEST(FirBlock, SameAsSampleBySampleThroughLengthChanges) {
    FirFilter one(block_size), block(block_size);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int lengths[] = {17, 513, 33, 65, 129, 33, 257, 17, 1025, 513};
    double x[block_size], y[block_size];
    for (int n : lengths) {
        SCOPED_TRACE(n);
        std::vector<double> a(static_cast<size_t>(n)), b;
        for (double& c : a) c = u(rng) / 8.0;
        b = a;
        one.set_taps(a);
        block.set_taps(b);
        for (int round = 0; round < 3; ++round) {
            // The samples are whole numbers, so the only differences that can appear come from the
            // order of the sums.
            for (int i = 0; i < block_size; ++i) x[i] = y[i] = std::round(20000.0 * u(rng));
            for (int i = 0; i < block_size; ++i) x[i] = one.fir_step(x[i]);
            block.fir_block({y, block_size});
            // Exact bits are expected on the first round after set_taps and whenever the block
            // path runs in direct form. Later FFT rounds need only agree within 1e-9.
            const bool exact = round == 0 || !block.by_fft();
            for (int i = 0; i < block_size; ++i) {
                if (exact) {
                    ASSERT_EQ(x[i], y[i]) << i;
                } else {
                    ASSERT_NEAR(x[i], y[i], 1e-9) << i;
                }
            }
            // Both paths must also leave the same head and the same history, so that later blocks
            // start from identical state.
            ASSERT_EQ(one.head(), block.head());
            ASSERT_TRUE(std::ranges::equal(one.history(), block.history()));
        }
    }
}

// ---- From the controls -------------------------------------------------------------------

TEST(FirSettings, ControlsMapOntoTheParameters) {
    SettingsModel s;
    // A fresh model turns on no filter, uses 17 taps, and matches a default-built FirParameters.
    const FirParameters defaults = fir_parameters(s);
    EXPECT_FALSE(defaults.any_on());
    EXPECT_EQ(defaults.taps, 17);
    EXPECT_EQ(defaults, FirParameters{});

    // Band 1 keeps relative width, a percentage of its centre, while band 2 uses absolute width.
    // Position 9 selects 513 taps.
    const std::pair<int, int> settings[] = {{fir_highpass_on, 1},
                                            {fir_highpass_hz, 300},
                                            {fir_lowpass_on, 1},
                                            {fir_lowpass_hz, 3100},
                                            {fir_band1_on, 1},
                                            {fir_band1_stop_on, 1},
                                            {fir_band1_hz, 1500},
                                            {fir_band1_width, 7},
                                            {fir_band2_on, 1},
                                            {fir_band2_hz, 2000},
                                            {fir_band2_absolute_width_on, 1},
                                            {fir_band2_width, 20},
                                            {fir_taps, 9}};
    for (auto [id, v] : settings) s.set(id, v);
    const FirParameters p = fir_parameters(s);
    EXPECT_TRUE(p.highpass_on);
    EXPECT_EQ(p.highpass_hz, 300.0);
    EXPECT_TRUE(p.lowpass_on);
    EXPECT_EQ(p.lowpass_hz, 3100.0);
    EXPECT_TRUE(p.band1.on);
    EXPECT_TRUE(p.band1.stop_on);
    EXPECT_EQ(p.band1.centre_hz, 1500.0);
    EXPECT_EQ(p.band1.half_width_hz, 105.0);  // 7 % of the centre
    EXPECT_TRUE(p.band2.on);
    EXPECT_FALSE(p.band2.stop_on);
    EXPECT_EQ(p.band2.half_width_hz, 200.0);  // 20 steps of 10 Hz
    EXPECT_EQ(p.taps, 513);
}

TEST_F(Fir, AbsoluteWidthThroughTheControlsIsTenHertzAStep) {
    // Absolute width at position 50 is 500 Hz either side, so the band stop covers 1500–2500 Hz.
    // Tones 800 Hz from the centre pass at 0 dB, while the centre is cut below -75 dB.
    apply({{fir_band1_absolute_width_on, 1},
           {fir_band1_on, 1},
           {fir_band1_stop_on, 1},
           {fir_band1_width, 50},
           {fir_band1_hz, 2000},
           {fir_taps, 9}});
    ASSERT_TRUE(k.chain().stage<FirFilterBank>().on());
    EXPECT_NEAR(tone_db(1200), 0.0, 0.1);
    EXPECT_NEAR(tone_db(2800), 0.0, 0.1);
    EXPECT_LT(tone_db(2000), -75.0);
}
