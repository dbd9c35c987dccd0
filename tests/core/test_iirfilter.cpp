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

#include "audio/klangcore.h"

using namespace ks;

namespace {

constexpr double rate = samplerate;
constexpr double nyquist = rate / 2.0;
constexpr double amplitude = 1000.0;  // sample units

using blockfn = std::function<void(double*)>;
using settinglist = std::initializer_list<std::pair<int, int>>;

// A tone that continues from block to block, so the filters see one unbroken signal.
class ttonesource {
  public:
    explicit ttonesource(double hz) : w_(2.0 * std::numbers::pi * hz / rate) {}
    void fill(double* x, double* c, double* s) {
        for (int j = 0; j < blocksize; ++j, ++n_) {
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
double gaindb(const blockfn& run, double hz, int settle = 16, int measure = 2) {
    ttonesource tone(hz);
    double x[blocksize], c[blocksize], s[blocksize];
    double scc = 0, sss = 0, scs = 0, syc = 0, sys = 0;
    for (int b = 0; b < settle + measure; ++b) {
        tone.fill(x, c, s);
        run(x);
        if (b < settle) continue;
        for (int j = 0; j < blocksize; ++j) {
            scc += c[j] * c[j];
            sss += s[j] * s[j];
            scs += c[j] * s[j];
            syc += x[j] * c[j];
            sys += x[j] * s[j];
        }
    }
    double a = 0, bsin = 0;
    if (sss < 1e-9 * scc) {  // 0 Hz or half the sample rate: the sine column vanishes
        a = syc / scc;
    } else {
        const double det = scc * sss - scs * scs;
        a = (syc * sss - sys * scs) / det;
        bsin = (sys * scc - syc * scs) / det;
    }
    return 20.0 * std::log10(std::hypot(a, bsin) / amplitude);
}

// The bank with its own settings; every change is followed by a rebuild, as the settings
// model's change handler does.
struct tbank {
    tsettings s;
    iirstage iir;

    explicit tbank(settinglist v = {}) { set(v); }
    void set(settinglist v) {
        for (auto [id, x] : v) s.set(id, x);
        iir.rebuild(s);
    }
    void run(double* x) { iir.process(x, s); }
    double gain(double hz) {
        return gaindb([this](double* x) { run(x); }, hz);
    }
};

// A fresh bank measured at one frequency (no history from earlier tones).
double freshgain(settinglist v, double hz) {
    return tbank(v).gain(hz);
}

// Deterministic broadband test signal.
void testsignal(double* x, int block) {
    for (int j = 0; j < blocksize; ++j) {
        const double n = block * blocksize + j;
        x[j] = 3000.0 * std::sin(0.031 * n) + 2000.0 * std::sin(1.7 * n + 0.3) +
               1000.0 * std::sin(0.77 * n * (1.0 + 1e-5 * n));
    }
}

}  // namespace

// ---- High-pass and low-pass ------------------------------------------------------------

struct cascadecase {
    const char* name;
    int character;  // filtercharackt item
    bool lowpass;   // else high-pass
    int cutoffhz;
    int sections;
};

class Cascade : public ::testing::TestWithParam<cascadecase> {};

TEST_P(Cascade, CutoffPassbandAndStopband) {
    const cascadecase& c = GetParam();
    const int on = c.lowpass ? Tpein : hpein;
    const int freq = c.lowpass ? tpfreq : hpfreq;
    const int ord = c.lowpass ? tpord : hpord;
    const settinglist settings = {
        {filtercharackt, c.character}, {on, 1}, {freq, c.cutoffhz}, {ord, c.sections}};
    tbank bank(settings);

    // 3 dB below the gain at 0 Hz (low-pass) or at half the sample rate (high-pass).
    EXPECT_NEAR(bank.gain(c.cutoffhz), -3.01, 0.015);
    EXPECT_NEAR(bank.gain(c.lowpass ? 0.0 : nyquist), 0.0, 1e-6);

    // Pass band: flat for Butterworth, rippling up to 3 dB for Chebyshev.
    double most = -100.0;
    const double lo = c.lowpass ? 0.0 : c.cutoffhz, hi = c.lowpass ? c.cutoffhz : nyquist - 12.5;
    for (double hz = lo; hz <= hi; hz += (hi - lo) / 60.0) most = std::max(most, bank.gain(hz));
    if (c.character == 0) {
        EXPECT_LT(most, 0.001);
    } else {
        EXPECT_GT(most, 2.9);
        EXPECT_LT(most, 3.05);
    }

    // One octave into the stop band: at least the 12 dB per section of a Butterworth.
    const double octave = c.lowpass ? 2.0 * c.cutoffhz : c.cutoffhz / 2.0;
    EXPECT_LT(bank.gain(std::min(octave, nyquist)), -(12.0 * c.sections - 1.0));
}

std::vector<cascadecase> cascadecases() {
    std::vector<cascadecase> v;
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

INSTANTIATE_TEST_SUITE_P(Iir, Cascade, ::testing::ValuesIn(cascadecases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IirCascade, LowPassThenHighPassMakeABand) {
    tbank bank({{Tpein, 1}, {tpfreq, 1000}, {tpord, 3}, {hpein, 1}, {hpfreq, 300}, {hpord, 3}});
    EXPECT_GT(bank.gain(550), -0.5);
    EXPECT_LT(bank.gain(100), -30.0);
    EXPECT_LT(bank.gain(3000), -30.0);
}

TEST(IirCascade, CharacterWithoutItemKeepsTheHighAndLowPassDesigns) {
    tbank bank({{filtercharackt, 0}, {Tpein, 1}, {tpfreq, 2500}, {hpein, 1}, {hpfreq, 100}});
    bank.set({{filtercharackt, -1}, {tpfreq, 1000}, {hpfreq, 800}});
    ASSERT_EQ(bank.s.itemindex(filtercharackt), -1);
    EXPECT_NEAR(bank.gain(2500), -3.01, 0.015);  // still the old low-pass
    EXPECT_NEAR(bank.gain(100), -3.01, 0.015);   // still the old high-pass
    EXPECT_NEAR(bank.gain(1000), 0.0, 0.01);
}

TEST(IirCascade, BandDesignStillFollowsWithoutCharacter) {
    tbank bank({{filtercharackt, -1}, {bf1ein, 1}, {bf1freq, 1500}});
    EXPECT_NEAR(bank.gain(1500), 0.0, 0.01);
    EXPECT_DOUBLE_EQ(bank.iir.bandcentre(1), 1500.0);
}

TEST(IirCascade, NeverDesignedFilterPassesTheBlockUntouched) {
    // Without any design the coefficient sets are empty; the block must not turn into NaN.
    tsettings s;
    s.set(filtercharackt, -1);
    s.set(Tpein, 1);
    s.set(hpein, 1);
    s.set(bf1ein, 1);
    iirstage iir;
    double x[blocksize], in[blocksize];
    testsignal(in, 0);
    std::copy(in, in + blocksize, x);
    iir.process(x, s);  // before any rebuild
    for (int j = 0; j < blocksize; ++j) ASSERT_EQ(x[j], in[j]);
    iir.rebuild(s);  // band designed, high/low-pass still without a character
    testsignal(x, 1);
    iir.process(x, s);
    for (int j = 0; j < blocksize; ++j) ASSERT_TRUE(std::isfinite(x[j]));

    s.set(filtercharackt, 0);
    s.set(bf1ein, 0);
    iir.rebuild(s);
    EXPECT_NEAR(gaindb([&](double* b) { iir.process(b, s); }, 2500), -3.01, 0.015);
}

// ---- Band filters ----------------------------------------------------------------------

struct bandcase {
    int ein, freq, breit, sperr;
};
const bandcase bands[2] = {{bf1ein, bf1freq, bf1breit, bf1sperr},
                           {bf2ein, bf2freq, bf2breit, bf2sperr}};

TEST(IirBand, PassAndStopAroundTheCentre) {
    for (const bandcase& b : bands) {
        SCOPED_TRACE(b.ein == bf1ein ? "band 1" : "band 2");
        const settinglist pass = {{b.ein, 1}, {b.freq, 1000}, {b.breit, 11}};
        EXPECT_NEAR(freshgain(pass, 1000), 0.0, 0.01);
        EXPECT_NEAR(freshgain(pass, 950), -2.7, 0.15);
        EXPECT_NEAR(freshgain(pass, 1050), -2.7, 0.15);
        EXPECT_LT(freshgain(pass, 800), -20.0);
        EXPECT_LT(freshgain(pass, 1250), -20.0);

        const settinglist stop = {{b.ein, 1}, {b.freq, 1000}, {b.breit, 11}, {b.sperr, 1}};
        EXPECT_NEAR(freshgain(stop, 1000), -34.0, 1.0);
        EXPECT_NEAR(freshgain(stop, 800), 0.0, 1.0);
        EXPECT_NEAR(freshgain(stop, 1250), 0.0, 1.0);
    }
}

TEST(IirBand, WidthSetsHowNarrowTheBandIs) {
    struct {
        int breit;
        double at1100min, at1100max;
    } cases[] = {{1, -60.0, -45.0}, {11, -13.0, -9.0}, {21, -4.0, -2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.breit);
        const settinglist pass = {{bf1ein, 1}, {bf1freq, 1000}, {bf1breit, c.breit}};
        EXPECT_NEAR(freshgain(pass, 1000), 0.0, 0.05);
        const double g = freshgain(pass, 1100);
        EXPECT_GT(g, c.at1100min);
        EXPECT_LT(g, c.at1100max);
    }
}

TEST(IirBand, CentreAcrossTheSliderRange) {
    for (int hz : {100, 300, 2000, 4000}) {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(freshgain({{bf2ein, 1}, {bf2freq, hz}, {bf2breit, 11}}, hz), 0.0, 0.05);
    }
}

TEST(IirBand, TwoBandPassesRunInParallel) {
    const settinglist both = {{bf1ein, 1}, {bf1freq, 700},  {bf1breit, 11},
                              {bf2ein, 1}, {bf2freq, 2000}, {bf2breit, 11}};
    EXPECT_NEAR(freshgain(both, 700), 0.0, 0.2);
    EXPECT_NEAR(freshgain(both, 2000), 0.0, 0.2);
    EXPECT_LT(freshgain(both, 1300), -15.0);
}

TEST(IirBand, WithABandStopTheTwoRunInSeries) {
    struct {
        const char* what;
        settinglist settings;
        double hz, mindb, maxdb;
    } cases[] = {
        {"pass then stop on the same tone",
         {{bf1ein, 1}, {bf1freq, 700}, {bf2ein, 1}, {bf2freq, 700}, {bf2sperr, 1}},
         700,
         -100,
         -30},
        {"stop then pass on the same tone",
         {{bf1ein, 1}, {bf1freq, 700}, {bf1sperr, 1}, {bf2ein, 1}, {bf2freq, 700}},
         700,
         -100,
         -30},
        {"stop then pass elsewhere: the pass band decides",
         {{bf1ein, 1}, {bf1freq, 2000}, {bf1sperr, 1}, {bf2ein, 1}, {bf2freq, 700}},
         700,
         -0.5,
         0.5},
        {"two stops: first notch",
         {{bf1ein, 1}, {bf1freq, 700}, {bf1sperr, 1}, {bf2ein, 1}, {bf2freq, 2000}, {bf2sperr, 1}},
         700,
         -100,
         -30},
        {"two stops: second notch",
         {{bf1ein, 1}, {bf1freq, 700}, {bf1sperr, 1}, {bf2ein, 1}, {bf2freq, 2000}, {bf2sperr, 1}},
         2000,
         -100,
         -30},
        {"two stops: between the notches",
         {{bf1ein, 1}, {bf1freq, 700}, {bf1sperr, 1}, {bf2ein, 1}, {bf2freq, 2000}, {bf2sperr, 1}},
         1300,
         -1.5,
         1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double g = freshgain(c.settings, c.hz);
        EXPECT_GT(g, c.mindb);
        EXPECT_LT(g, c.maxdb);
    }
}

// ---- Snapping ---------------------------------------------------------------------------

struct snapcase {
    int ein, freq, breit, rast;
};
const snapcase snaps[2] = {{bf1ein, bf1freq, bf1breit, bf1rast},
                           {bf2ein, bf2freq, bf2breit, bf2rast}};

// Runs `blocks` blocks of a tone (0 amplitude for silence) and returns the band centre after
// each block.
std::vector<double> centres(tbank& bank, int band, double hz, double amp, int blocks) {
    ttonesource tone(hz);
    double x[blocksize], c[blocksize], s[blocksize];
    std::vector<double> v;
    for (int b = 0; b < blocks; ++b) {
        tone.fill(x, c, s);
        for (double& e : x) e *= amp / amplitude;
        bank.run(x);
        v.push_back(bank.iir.bandcentre(band));
    }
    return v;
}

TEST(IirSnap, CentreLocksOntoANearbyTone) {
    for (int band : {1, 2}) {
        SCOPED_TRACE(band);
        const snapcase& b = snaps[band - 1];
        struct {
            double tonehz, amp;
        } cases[] = {{1050, 1000}, {920, 1000}, {1050, 30}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.tonehz);
            tbank bank({{b.ein, 1}, {b.freq, 1000}, {b.breit, 11}, {b.rast, 1}});
            const std::vector<double> v = centres(bank, band, c.tonehz, c.amp, 20);
            for (int k = 4; k < 20; ++k) EXPECT_NEAR(v[k], c.tonehz, 5.0) << "block " << k;
            // Locked, the tone passes the band as if it sat in the middle.
            EXPECT_NEAR(bank.gain(c.tonehz), 0.0, 0.1);
        }
    }
}

TEST(IirSnap, SilenceSettlesNearTheSetCentre) {
    for (int band : {1, 2}) {
        SCOPED_TRACE(band);
        const snapcase& b = snaps[band - 1];
        for (bool bandon : {true, false}) {  // the tracker runs even with its band off
            tbank bank({{b.ein, bandon ? 1 : 0}, {b.freq, 1000}, {b.rast, 1}});
            const std::vector<double> v = centres(bank, band, 0.0, 0.0, 10);
            for (int k = 2; k < 10; ++k) EXPECT_NEAR(v[k], 1000.0, 5.0) << "block " << k;
        }
    }
}

TEST(IirSnap, RebuildKeepsTheFoundCentreUntilSnappingIsOff) {
    tbank bank({{bf1ein, 1}, {bf1freq, 1000}, {bf1rast, 1}});
    const double found = centres(bank, 1, 1050, 1000, 8).back();
    ASSERT_NEAR(found, 1050, 5.0);
    bank.set({});  // a rebuild, e.g. another control moved
    EXPECT_DOUBLE_EQ(bank.iir.bandcentre(1), found);
    bank.set({{bf1rast, 0}});
    EXPECT_DOUBLE_EQ(bank.iir.bandcentre(1), 1000.0);
}

TEST(IirSnap, BandStopFollowsTheToneItNotches) {
    const settinglist stop = {{bf1ein, 1}, {bf1freq, 1000}, {bf1sperr, 1}};
    EXPECT_GT(freshgain(stop, 1060), -10.0);  // off the notch without snapping
    tbank bank(stop);
    bank.set({{bf1rast, 1}});
    EXPECT_LT(bank.gain(1060), -20.0);
    EXPECT_NEAR(bank.iir.bandcentre(1), 1060.0, 5.0);
}

// ---- State ------------------------------------------------------------------------------

TEST(IirState, SwitchingOffAndOnResumesFromTheOldState) {
    for (int on : {Tpein, hpein, bf1ein, bf2ein}) {
        SCOPED_TRACE(on);
        const settinglist settings = {
            {on, 1}, {tpfreq, 1500}, {hpfreq, 300}, {bf1freq, 600}, {bf2freq, 900}};
        tbank paused(settings), straight(settings);
        double a[blocksize], b[blocksize], in[blocksize];
        for (int k = 0; k < 2; ++k) {
            testsignal(a, k);
            testsignal(b, k);
            paused.run(a);
            straight.run(b);
        }
        paused.set({{on, 0}});
        testsignal(in, 2);
        std::copy(in, in + blocksize, a);
        paused.run(a);
        for (int j = 0; j < blocksize; ++j) ASSERT_EQ(a[j], in[j]);  // off: untouched
        paused.set({{on, 1}});
        testsignal(a, 3);
        testsignal(b, 3);
        paused.run(a);
        straight.run(b);
        // Exactly where it left off, as if the pause had not been there.
        for (int j = 0; j < blocksize; ++j) ASSERT_EQ(a[j], b[j]) << "sample " << j;
    }
}

TEST(IirState, RedesignKeepsTheSignalFlowing) {
    // In its steady state a low-pass passes 0 Hz and a high-pass half the sample rate with
    // gain 1; a redesign that kept the state leaves the output exactly there, one that
    // cleared it would start again from zero.
    struct {
        int on;
        double hz;
        settinglist redesign;
    } cases[] = {
        {Tpein, 0.0, {{tpfreq, 1200}, {tpord, 3}, {filtercharackt, 1}}},
        {hpein, nyquist, {{hpfreq, 900}, {hpord, 1}, {filtercharackt, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on);
        tbank bank({{c.on, 1}, {tpfreq, 3000}, {tpord, 5}, {hpfreq, 50}, {hpord, 3}});
        ttonesource tone(c.hz);
        double x[blocksize], cs[blocksize], sn[blocksize];
        for (int k = 0; k < 20; ++k) {
            tone.fill(x, cs, sn);
            bank.run(x);
        }
        bank.set(c.redesign);
        tone.fill(x, cs, sn);
        bank.run(x);
        for (int j = 0; j < blocksize; ++j) ASSERT_NEAR(std::abs(x[j]), amplitude, 1e-6) << j;
    }
}

// ---- In the chain -----------------------------------------------------------------------

TEST(IirChain, ControlsTakeEffectThroughTheChangeHandler) {
    klangcore k;
    k.settings.setready(true);
    const blockfn chain = [&](double* x) {
        k.chain.processblock(x);
        std::copy(k.chain.processedhalf(), k.chain.processedhalf() + blocksize, x);
    };
    k.settings.set(Tpein, 1);
    k.settings.set(tpfreq, 1000);
    EXPECT_NEAR(gaindb(chain, 1000), -3.01, 0.015);
    k.settings.set(Tpein, 0);

    // Band 2's centre and width act as soon as they move.
    k.settings.set(bf2ein, 1);
    k.settings.set(bf2freq, 1500);
    EXPECT_NEAR(gaindb(chain, 1500), 0.0, 0.01);
    EXPECT_GT(gaindb(chain, 1560), -6.0);
    k.settings.set(bf2breit, 1);
    EXPECT_LT(gaindb(chain, 1560), -30.0);
}
