// The IIR bank, measured from the outside: tones go through the real process() and the
// gains that come out are compared with what a listener expects of each filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "controller/program_core.h"

using namespace ks;

namespace {

constexpr double rate = sample_rate;
constexpr double nyquist = rate / 2.0;
constexpr double amplitude = 1000.0;  // sample units

using BlockFn = std::function<void(double*)>;
using SettingList = std::initializer_list<std::pair<int, int>>;

// A tone that continues from block to block, so the filters see one unbroken signal.
class ToneSource {
  public:
    explicit ToneSource(double hz) : w_(2.0 * std::numbers::pi * hz / rate) {}
    void fill(double* x, double* c, double* s) {
        for (int j = 0; j < block_size; ++j, ++n_) {
            c[j] = std::cos(w_ * n_);
            s[j] = std::sin(w_ * n_);
            x[j] = amplitude * c[j];
        }
    }

  private:
    double w_;
    long n_ = 0;
};

// Gain in dB of a tone (0 Hz and half the sample rate included) through `run`: a least-squares
// fit of the settled output to cos and sin, exact for any window length.
double gain_db(const BlockFn& run, double hz, int settle = 16, int measure = 2) {
    ToneSource tone(hz);
    double x[block_size], c[block_size], s[block_size];
    double scc = 0, sss = 0, scs = 0, syc = 0, sys = 0;
    for (int b = 0; b < settle + measure; ++b) {
        tone.fill(x, c, s);
        run(x);
        if (b < settle) continue;
        for (int j = 0; j < block_size; ++j) {
            scc += c[j] * c[j];
            sss += s[j] * s[j];
            scs += c[j] * s[j];
            syc += x[j] * c[j];
            sys += x[j] * s[j];
        }
    }
    double a = 0, b_sin = 0;
    if (sss < 1e-9 * scc) {  // 0 Hz or half the sample rate: the sine column vanishes
        a = syc / scc;
    } else {
        const double det = scc * sss - scs * scs;
        a = (syc * sss - sys * scs) / det;
        b_sin = (sys * scc - syc * scs) / det;
    }
    return 20.0 * std::log10(std::hypot(a, b_sin) / amplitude);
}

// The bank with its own settings; every change is followed by a rebuild, as the settings
// model's change handler does.
struct Bank {
    SettingsModel s;
    IirFilterBank iir;

    explicit Bank(SettingList v = {}) { set(v); }
    void set(SettingList v) {
        for (auto [id, x] : v) s.set(id, x);
        iir.rebuild(s);
    }
    void run(double* x) { iir.process(x, s); }
    double gain(double hz) {
        return gain_db([this](double* x) { run(x); }, hz);
    }
};

// A fresh bank measured at one frequency (no history from earlier tones).
double fresh_gain(SettingList v, double hz) {
    return Bank(v).gain(hz);
}

// Deterministic broadband test signal.
void test_signal(double* x, int block) {
    for (int j = 0; j < block_size; ++j) {
        const double n = block * block_size + j;
        x[j] = 3000.0 * std::sin(0.031 * n) + 2000.0 * std::sin(1.7 * n + 0.3) +
               1000.0 * std::sin(0.77 * n * (1.0 + 1e-5 * n));
    }
}

}  // namespace

// ---- High-pass and low-pass ------------------------------------------------------------

struct CascadeCase {
    const char* name;
    int character;  // iir_response item
    bool lowpass;   // else high-pass
    int cutoff_hz;
    int sections;
};

class Cascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(Cascade, CutoffPassbandAndStopband) {
    const CascadeCase& c = GetParam();
    const int on = c.lowpass ? iir_lowpass_on : iir_highpass_on;
    const int freq = c.lowpass ? iir_lowpass_hz : iir_highpass_hz;
    const int ord = c.lowpass ? iir_lowpass_order : iir_highpass_order;
    const SettingList settings = {
        {iir_response, c.character}, {on, 1}, {freq, c.cutoff_hz}, {ord, c.sections}};
    Bank bank(settings);

    // 3 dB below the gain at 0 Hz (low-pass) or at half the sample rate (high-pass).
    EXPECT_NEAR(bank.gain(c.cutoff_hz), -3.01, 0.015);
    EXPECT_NEAR(bank.gain(c.lowpass ? 0.0 : nyquist), 0.0, 1e-6);

    // Pass band: flat for Butterworth, rippling up to 3 dB for Chebyshev.
    double most = -100.0;
    const double lo = c.lowpass ? 0.0 : c.cutoff_hz, hi = c.lowpass ? c.cutoff_hz : nyquist - 12.5;
    for (double hz = lo; hz <= hi; hz += (hi - lo) / 60.0) most = std::max(most, bank.gain(hz));
    if (c.character == 0) {
        EXPECT_LT(most, 0.001);
    } else {
        EXPECT_GT(most, 2.9);
        EXPECT_LT(most, 3.05);
    }

    // One octave into the stop band: at least the 12 dB per section of a Butterworth.
    const double octave = c.lowpass ? 2.0 * c.cutoff_hz : c.cutoff_hz / 2.0;
    EXPECT_LT(bank.gain(std::min(octave, nyquist)), -(12.0 * c.sections - 1.0));
}

std::vector<CascadeCase> cascade_cases() {
    std::vector<CascadeCase> v;
    static const char* names[2][2][5] = {
        {{"bw_hp1", "bw_hp2", "bw_hp3", "bw_hp4", "bw_hp5"},
         {"bw_lp1", "bw_lp2", "bw_lp3", "bw_lp4", "bw_lp5"}},
        {{"cheb_hp1", "cheb_hp2", "cheb_hp3", "cheb_hp4", "cheb_hp5"},
         {"cheb_lp1", "cheb_lp2", "cheb_lp3", "cheb_lp4", "cheb_lp5"}}};
    for (int ch = 0; ch < 2; ++ch)
        for (int lp = 0; lp < 2; ++lp)
            for (int p = 1; p <= 5; ++p)
                v.push_back({names[ch][lp][p - 1], ch, lp == 1, lp == 1 ? 2500 : 500, p});
    // The ends of the sliders.
    v.push_back({"bw_lp_4000", 0, true, 4000, 3});
    v.push_back({"cheb_lp_1000", 1, true, 1000, 4});
    v.push_back({"bw_hp_1000", 0, false, 1000, 2});
    v.push_back({"cheb_hp_100", 1, false, 100, 5});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Iir, Cascade, ::testing::ValuesIn(cascade_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IirCascade, LowPassThenHighPassMakeABand) {
    Bank bank({{iir_lowpass_on, 1},
               {iir_lowpass_hz, 1000},
               {iir_lowpass_order, 3},
               {iir_highpass_on, 1},
               {iir_highpass_hz, 300},
               {iir_highpass_order, 3}});
    EXPECT_GT(bank.gain(550), -0.5);
    EXPECT_LT(bank.gain(100), -30.0);
    EXPECT_LT(bank.gain(3000), -30.0);
}

TEST(IirCascade, CharacterWithoutItemKeepsTheHighAndLowPassDesigns) {
    Bank bank({{iir_response, 0},
               {iir_lowpass_on, 1},
               {iir_lowpass_hz, 2500},
               {iir_highpass_on, 1},
               {iir_highpass_hz, 100}});
    bank.set({{iir_response, -1}, {iir_lowpass_hz, 1000}, {iir_highpass_hz, 800}});
    ASSERT_EQ(bank.s.item_index(iir_response), -1);
    EXPECT_NEAR(bank.gain(2500), -3.01, 0.015);  // still the old low-pass
    EXPECT_NEAR(bank.gain(100), -3.01, 0.015);   // still the old high-pass
    EXPECT_NEAR(bank.gain(1000), 0.0, 0.01);
}

TEST(IirCascade, BandDesignStillFollowsWithoutCharacter) {
    Bank bank({{iir_response, -1}, {iir_band1_on, 1}, {iir_band1_hz, 1500}});
    EXPECT_NEAR(bank.gain(1500), 0.0, 0.01);
    EXPECT_DOUBLE_EQ(bank.iir.band_centre(1), 1500.0);
}

TEST(IirCascade, NeverDesignedFilterPassesTheBlockUntouched) {
    // Without any design the coefficient sets are empty; the block must not turn into NaN.
    SettingsModel s;
    s.set(iir_response, -1);
    s.set(iir_lowpass_on, 1);
    s.set(iir_highpass_on, 1);
    s.set(iir_band1_on, 1);
    IirFilterBank iir;
    double x[block_size], in[block_size];
    test_signal(in, 0);
    std::copy(in, in + block_size, x);
    iir.process(x, s);  // before any rebuild
    for (int j = 0; j < block_size; ++j) ASSERT_EQ(x[j], in[j]);
    iir.rebuild(s);  // band designed, high/low-pass still without a character
    test_signal(x, 1);
    iir.process(x, s);
    for (int j = 0; j < block_size; ++j) ASSERT_TRUE(std::isfinite(x[j]));

    s.set(iir_response, 0);
    s.set(iir_band1_on, 0);
    iir.rebuild(s);
    EXPECT_NEAR(gain_db([&](double* b) { iir.process(b, s); }, 2500), -3.01, 0.015);
}

// ---- Band filters ----------------------------------------------------------------------

struct BandCase {
    int on, freq, width, stop;
};
const BandCase bands[2] = {{iir_band1_on, iir_band1_hz, iir_band1_width, iir_band1_stop_on},
                           {iir_band2_on, iir_band2_hz, iir_band2_width, iir_band2_stop_on}};

TEST(IirBand, PassAndStopAroundTheCentre) {
    for (const BandCase& b : bands) {
        SCOPED_TRACE(b.on == iir_band1_on ? "band 1" : "band 2");
        const SettingList pass = {{b.on, 1}, {b.freq, 1000}, {b.width, 11}};
        EXPECT_NEAR(fresh_gain(pass, 1000), 0.0, 0.01);
        EXPECT_NEAR(fresh_gain(pass, 950), -2.7, 0.15);
        EXPECT_NEAR(fresh_gain(pass, 1050), -2.7, 0.15);
        EXPECT_LT(fresh_gain(pass, 800), -20.0);
        EXPECT_LT(fresh_gain(pass, 1250), -20.0);

        const SettingList stop = {{b.on, 1}, {b.freq, 1000}, {b.width, 11}, {b.stop, 1}};
        EXPECT_NEAR(fresh_gain(stop, 1000), -34.0, 1.0);
        EXPECT_NEAR(fresh_gain(stop, 800), 0.0, 1.0);
        EXPECT_NEAR(fresh_gain(stop, 1250), 0.0, 1.0);
    }
}

TEST(IirBand, WidthSetsHowNarrowTheBandIs) {
    struct {
        int width;
        double at1100_min, at1100_max;
    } cases[] = {{1, -60.0, -45.0}, {11, -13.0, -9.0}, {21, -4.0, -2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const SettingList pass = {
            {iir_band1_on, 1}, {iir_band1_hz, 1000}, {iir_band1_width, c.width}};
        EXPECT_NEAR(fresh_gain(pass, 1000), 0.0, 0.05);
        const double g = fresh_gain(pass, 1100);
        EXPECT_GT(g, c.at1100_min);
        EXPECT_LT(g, c.at1100_max);
    }
}

TEST(IirBand, CentreAcrossTheSliderRange) {
    for (int hz : {100, 300, 2000, 4000}) {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(fresh_gain({{iir_band2_on, 1}, {iir_band2_hz, hz}, {iir_band2_width, 11}}, hz),
                    0.0, 0.05);
    }
}

TEST(IirBand, TwoBandPassesRunInParallel) {
    const SettingList both = {{iir_band1_on, 1}, {iir_band1_hz, 700},  {iir_band1_width, 11},
                              {iir_band2_on, 1}, {iir_band2_hz, 2000}, {iir_band2_width, 11}};
    EXPECT_NEAR(fresh_gain(both, 700), 0.0, 0.2);
    EXPECT_NEAR(fresh_gain(both, 2000), 0.0, 0.2);
    EXPECT_LT(fresh_gain(both, 1300), -15.0);
}

TEST(IirBand, WithABandStopTheTwoRunInSeries) {
    struct {
        const char* what;
        SettingList settings;
        double hz, min_db, max_db;
    } cases[] = {
        {"pass then stop on the same tone",
         {{iir_band1_on, 1},
          {iir_band1_hz, 700},
          {iir_band2_on, 1},
          {iir_band2_hz, 700},
          {iir_band2_stop_on, 1}},
         700,
         -100,
         -30},
        {"stop then pass on the same tone",
         {{iir_band1_on, 1},
          {iir_band1_hz, 700},
          {iir_band1_stop_on, 1},
          {iir_band2_on, 1},
          {iir_band2_hz, 700}},
         700,
         -100,
         -30},
        {"stop then pass elsewhere: the pass band decides",
         {{iir_band1_on, 1},
          {iir_band1_hz, 2000},
          {iir_band1_stop_on, 1},
          {iir_band2_on, 1},
          {iir_band2_hz, 700}},
         700,
         -0.5,
         0.5},
        {"two stops: first notch",
         {{iir_band1_on, 1},
          {iir_band1_hz, 700},
          {iir_band1_stop_on, 1},
          {iir_band2_on, 1},
          {iir_band2_hz, 2000},
          {iir_band2_stop_on, 1}},
         700,
         -100,
         -30},
        {"two stops: second notch",
         {{iir_band1_on, 1},
          {iir_band1_hz, 700},
          {iir_band1_stop_on, 1},
          {iir_band2_on, 1},
          {iir_band2_hz, 2000},
          {iir_band2_stop_on, 1}},
         2000,
         -100,
         -30},
        {"two stops: between the notches",
         {{iir_band1_on, 1},
          {iir_band1_hz, 700},
          {iir_band1_stop_on, 1},
          {iir_band2_on, 1},
          {iir_band2_hz, 2000},
          {iir_band2_stop_on, 1}},
         1300,
         -1.5,
         1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double g = fresh_gain(c.settings, c.hz);
        EXPECT_GT(g, c.min_db);
        EXPECT_LT(g, c.max_db);
    }
}

// ---- Snapping ---------------------------------------------------------------------------

struct SnapCase {
    int on, freq, width, lock;
};
const SnapCase snaps[2] = {{iir_band1_on, iir_band1_hz, iir_band1_width, iir_band1_lock_on},
                           {iir_band2_on, iir_band2_hz, iir_band2_width, iir_band2_lock_on}};

// Runs `blocks` blocks of a tone (0 amplitude for silence) and returns the band centre after
// each block.
std::vector<double> centres(Bank& bank, int band, double hz, double amp, int blocks) {
    ToneSource tone(hz);
    double x[block_size], c[block_size], s[block_size];
    std::vector<double> v;
    for (int b = 0; b < blocks; ++b) {
        tone.fill(x, c, s);
        for (double& e : x) e *= amp / amplitude;
        bank.run(x);
        v.push_back(bank.iir.band_centre(band));
    }
    return v;
}

TEST(IirSnap, CentreLocksOntoANearbyTone) {
    for (int band : {1, 2}) {
        SCOPED_TRACE(band);
        const SnapCase& b = snaps[band - 1];
        struct {
            double tone_hz, amp;
        } cases[] = {{1050, 1000}, {920, 1000}, {1050, 30}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.tone_hz);
            Bank bank({{b.on, 1}, {b.freq, 1000}, {b.width, 11}, {b.lock, 1}});
            const std::vector<double> v = centres(bank, band, c.tone_hz, c.amp, 20);
            for (int k = 4; k < 20; ++k) EXPECT_NEAR(v[k], c.tone_hz, 5.0) << "block " << k;
            // Locked, the tone passes the band as if it sat in the middle.
            EXPECT_NEAR(bank.gain(c.tone_hz), 0.0, 0.1);
        }
    }
}

TEST(IirSnap, SilenceSettlesNearTheSetCentre) {
    for (int band : {1, 2}) {
        SCOPED_TRACE(band);
        const SnapCase& b = snaps[band - 1];
        for (bool bandon : {true, false}) {  // the tracker runs even with its band off
            Bank bank({{b.on, bandon ? 1 : 0}, {b.freq, 1000}, {b.lock, 1}});
            const std::vector<double> v = centres(bank, band, 0.0, 0.0, 10);
            for (int k = 2; k < 10; ++k) EXPECT_NEAR(v[k], 1000.0, 5.0) << "block " << k;
        }
    }
}

TEST(IirSnap, RebuildKeepsTheFoundCentreUntilSnappingIsOff) {
    Bank bank({{iir_band1_on, 1}, {iir_band1_hz, 1000}, {iir_band1_lock_on, 1}});
    const double found = centres(bank, 1, 1050, 1000, 8).back();
    ASSERT_NEAR(found, 1050, 5.0);
    bank.set({});  // a rebuild, e.g. another control moved
    EXPECT_DOUBLE_EQ(bank.iir.band_centre(1), found);
    bank.set({{iir_band1_lock_on, 0}});
    EXPECT_DOUBLE_EQ(bank.iir.band_centre(1), 1000.0);
}

TEST(IirSnap, BandStopFollowsTheToneItNotches) {
    const SettingList stop = {{iir_band1_on, 1}, {iir_band1_hz, 1000}, {iir_band1_stop_on, 1}};
    EXPECT_GT(fresh_gain(stop, 1060), -10.0);  // off the notch without snapping
    Bank bank(stop);
    bank.set({{iir_band1_lock_on, 1}});
    EXPECT_LT(bank.gain(1060), -20.0);
    EXPECT_NEAR(bank.iir.band_centre(1), 1060.0, 5.0);
}

// ---- State ------------------------------------------------------------------------------

TEST(IirState, SwitchingOffAndOnResumesFromTheOldState) {
    for (int on : {iir_lowpass_on, iir_highpass_on, iir_band1_on, iir_band2_on}) {
        SCOPED_TRACE(on);
        const SettingList settings = {{on, 1},
                                      {iir_lowpass_hz, 1500},
                                      {iir_highpass_hz, 300},
                                      {iir_band1_hz, 600},
                                      {iir_band2_hz, 900}};
        Bank paused(settings), straight(settings);
        double a[block_size], b[block_size], in[block_size];
        for (int k = 0; k < 2; ++k) {
            test_signal(a, k);
            test_signal(b, k);
            paused.run(a);
            straight.run(b);
        }
        paused.set({{on, 0}});
        test_signal(in, 2);
        std::copy(in, in + block_size, a);
        paused.run(a);
        for (int j = 0; j < block_size; ++j) ASSERT_EQ(a[j], in[j]);  // off: untouched
        paused.set({{on, 1}});
        test_signal(a, 3);
        test_signal(b, 3);
        paused.run(a);
        straight.run(b);
        // Exactly where it left off, as if the pause had not been there.
        for (int j = 0; j < block_size; ++j) ASSERT_EQ(a[j], b[j]) << "sample " << j;
    }
}

TEST(IirState, RedesignKeepsTheSignalFlowing) {
    // In its steady state a low-pass passes 0 Hz and a high-pass half the sample rate with
    // gain 1; a redesign that kept the state leaves the output exactly there, one that
    // cleared it would start again from zero.
    struct {
        int on;
        double hz;
        SettingList redesign;
    } cases[] = {
        {iir_lowpass_on, 0.0, {{iir_lowpass_hz, 1200}, {iir_lowpass_order, 3}, {iir_response, 1}}},
        {iir_highpass_on,
         nyquist,
         {{iir_highpass_hz, 900}, {iir_highpass_order, 1}, {iir_response, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on);
        Bank bank({{c.on, 1},
                   {iir_lowpass_hz, 3000},
                   {iir_lowpass_order, 5},
                   {iir_highpass_hz, 50},
                   {iir_highpass_order, 3}});
        ToneSource tone(c.hz);
        double x[block_size], cs[block_size], sn[block_size];
        for (int k = 0; k < 20; ++k) {
            tone.fill(x, cs, sn);
            bank.run(x);
        }
        bank.set(c.redesign);
        tone.fill(x, cs, sn);
        bank.run(x);
        for (int j = 0; j < block_size; ++j) ASSERT_NEAR(std::abs(x[j]), amplitude, 1e-6) << j;
    }
}

// ---- In the chain -----------------------------------------------------------------------

TEST(IirChain, ControlsTakeEffectThroughTheChangeHandler) {
    ProgramCore k;
    k.settings.set_ready(true);
    const BlockFn chain = [&](double* x) {
        k.chain.process_block(x);
        std::copy(k.chain.processed_half(), k.chain.processed_half() + block_size, x);
    };
    k.settings.set(iir_lowpass_on, 1);
    k.settings.set(iir_lowpass_hz, 1000);
    EXPECT_NEAR(gain_db(chain, 1000), -3.01, 0.015);
    k.settings.set(iir_lowpass_on, 0);

    // Band 2's centre and width act as soon as they move.
    k.settings.set(iir_band2_on, 1);
    k.settings.set(iir_band2_hz, 1500);
    EXPECT_NEAR(gain_db(chain, 1500), 0.0, 0.01);
    EXPECT_GT(gain_db(chain, 1560), -6.0);
    k.settings.set(iir_band2_width, 1);
    EXPECT_LT(gain_db(chain, 1560), -30.0);
}
