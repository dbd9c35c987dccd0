// The IIR bank, measured from the outside: tones go through the real process() and the
// gains that come out are compared with what a listener expects of each filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "controller/iir_settings.h"
#include "controller/program_core.h"

using namespace ks;

namespace {

constexpr double rate = sample_rate;
constexpr double nyquist = rate / 2.0;
constexpr double amplitude = 1000.0;  // sample units

using BlockFn = std::function<void(double*)>;
using ParameterEdit = std::function<void(IirParameters&)>;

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

// The bank with its own parameters; every change is designed and published, as the change
// handler does.
struct Bank {
    IirParameters p;
    IirFilterBank iir;

    explicit Bank(const IirParameters& start = {}) : p(start) {
        iir.prepare({rate, block_size});
        publish();
    }
    void set(const ParameterEdit& change) {
        change(p);
        publish();
    }
    void publish() {
        iir.set_parameters(p);
        iir.publish();
    }
    void run(double* x) { iir.process({x, block_size}); }
    double gain(double hz) {
        return gain_db([this](double* x) { run(x); }, hz);
    }
};

// A fresh bank measured at one frequency (no history from earlier tones).
double fresh_gain(const IirParameters& p, double hz) {
    return Bank(p).gain(hz);
}

// Band filter i (1 or 2) switched on at a centre, with the rest as given.
IirParameters band_on(IirParameters p, int i, double centre_hz, bool stop = false) {
    p.band[i - 1].on = true;
    p.band[i - 1].centre_hz = centre_hz;
    p.band[i - 1].stop_on = stop;
    return p;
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
    int character;  // 0 Butterworth, 1 Chebyshev
    bool lowpass;   // else high-pass
    int cutoff_hz;
    int sections;
};

class Cascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(Cascade, CutoffPassbandAndStopband) {
    const CascadeCase& c = GetParam();
    IirParameters p;
    p.response = c.character == 0 ? IirResponse::butterworth : IirResponse::chebyshev_3db;
    (c.lowpass ? p.lowpass_on : p.highpass_on) = true;
    (c.lowpass ? p.lowpass_hz : p.highpass_hz) = c.cutoff_hz;
    (c.lowpass ? p.lowpass_sections : p.highpass_sections) = c.sections;
    Bank bank(p);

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

// Longer cascades run as a wavefront from the third sample of a block on; a block of one
// sample runs each section in turn. Both must give the same bits, in blocks of any length,
// also when sections join the cascade after a while out of it.
TEST(IirCascade, BlocksOfAnyLengthGiveTheBitsOfOneSampleAtATime) {
    struct Phase {
        int low, high;  // sections, 0 for off
        IirResponse response;
    };
    const Phase phases[] = {{5, 3, IirResponse::butterworth},   {2, 5, IirResponse::butterworth},
                            {5, 5, IirResponse::chebyshev_3db}, {3, 4, IirResponse::butterworth},
                            {0, 5, IirResponse::butterworth},   {5, 0, IirResponse::chebyshev_3db}};
    Bank one_by_one, whole, pieces;
    const int piece_lengths[] = {1, 2, 3, 4, 6, 100, 908};  // 1024 in all
    int block = 0;
    for (const Phase& ph : phases) {
        for (Bank* b : {&one_by_one, &whole, &pieces})
            b->set([&](IirParameters& p) {
                p.lowpass_on = ph.low > 0;
                p.highpass_on = ph.high > 0;
                p.lowpass_sections = std::max(ph.low, 1);
                p.highpass_sections = std::max(ph.high, 1);
                p.lowpass_hz = 2200.0;
                p.highpass_hz = 350.0;
                p.response = ph.response;
            });
        for (int i = 0; i < 2; ++i, ++block) {
            SCOPED_TRACE(block);
            double a[block_size], b[block_size], c[block_size];
            test_signal(a, block);
            std::copy(a, a + block_size, b);
            std::copy(a, a + block_size, c);
            for (int j = 0; j < block_size; ++j) one_by_one.iir.process({a + j, 1});
            whole.run(b);
            int at = 0;
            for (const int n : piece_lengths) {
                pieces.iir.process({c + at, static_cast<size_t>(n)});
                at += n;
            }
            ASSERT_EQ(at, block_size);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
            ASSERT_EQ(std::memcmp(a, c, sizeof a), 0);
        }
    }
}

TEST(IirCascade, LowPassThenHighPassMakeABand) {
    Bank bank({.highpass_on = true,
               .highpass_hz = 300,
               .highpass_sections = 3,
               .lowpass_on = true,
               .lowpass_hz = 1000,
               .lowpass_sections = 3});
    EXPECT_GT(bank.gain(550), -0.5);
    EXPECT_LT(bank.gain(100), -30.0);
    EXPECT_LT(bank.gain(3000), -30.0);
}

TEST(IirCascade, UnchangedResponseKeepsTheHighAndLowPassDesigns) {
    Bank bank({.response = IirResponse::butterworth,
               .highpass_on = true,
               .highpass_hz = 100,
               .lowpass_on = true,
               .lowpass_hz = 2500});
    bank.set([](IirParameters& p) {
        p.response = IirResponse::unchanged;
        p.lowpass_hz = 1000;
        p.highpass_hz = 800;
    });
    EXPECT_NEAR(bank.gain(2500), -3.01, 0.015);  // still the old low-pass
    EXPECT_NEAR(bank.gain(100), -3.01, 0.015);   // still the old high-pass
    EXPECT_NEAR(bank.gain(1000), 0.0, 0.01);
}

TEST(IirCascade, BandDesignStillFollowsWithoutCharacter) {
    Bank bank(band_on({.response = IirResponse::unchanged}, 1, 1500));
    EXPECT_NEAR(bank.gain(1500), 0.0, 0.01);
    EXPECT_DOUBLE_EQ(bank.iir.band_centre(1), 1500.0);
}

TEST(IirCascade, NeverDesignedFilterPassesTheBlockUntouched) {
    // Without any design the coefficient sets are empty; the block must not turn into NaN.
    IirParameters p{.response = IirResponse::unchanged, .highpass_on = true, .lowpass_on = true};
    p.band[0].on = true;
    IirFilterBank iir;
    iir.prepare({rate, block_size});
    double x[block_size], in[block_size];
    test_signal(in, 0);
    std::copy(in, in + block_size, x);
    iir.process(x);  // before any design
    for (int j = 0; j < block_size; ++j) ASSERT_EQ(x[j], in[j]);
    iir.set_parameters(p);  // band designed, high/low-pass still without a response
    iir.publish();
    test_signal(x, 1);
    iir.process(x);
    for (int j = 0; j < block_size; ++j) ASSERT_TRUE(std::isfinite(x[j]));

    p.response = IirResponse::butterworth;
    p.band[0].on = false;
    iir.set_parameters(p);
    iir.publish();
    EXPECT_NEAR(gain_db([&](double* b) { iir.process({b, block_size}); }, 2500), -3.01, 0.015);
}

TEST(IirCascade, ANewDesignActsOnlyOncePublished) {
    // The main thread designs while the audio thread goes on with the published design.
    Bank designed({.lowpass_on = true, .lowpass_hz = 1000}),
        waiting({.lowpass_on = true, .lowpass_hz = 1000});
    waiting.iir.set_parameters({.lowpass_on = true, .lowpass_hz = 3000, .lowpass_sections = 5});
    double a[block_size], b[block_size];
    for (int k = 0; k < 3; ++k) {
        test_signal(a, k);
        test_signal(b, k);
        designed.run(a);
        waiting.run(b);
        for (int j = 0; j < block_size; ++j) ASSERT_EQ(a[j], b[j]) << "block " << k << ", " << j;
    }
    waiting.iir.publish();
    EXPECT_NEAR(waiting.gain(1000), 0.0, 0.01);
}

// ---- Band filters ----------------------------------------------------------------------

TEST(IirBand, PassAndStopAroundTheCentre) {
    for (int band : {1, 2}) {
        SCOPED_TRACE(band);
        const IirParameters pass = band_on({}, band, 1000);
        EXPECT_NEAR(fresh_gain(pass, 1000), 0.0, 0.01);
        EXPECT_NEAR(fresh_gain(pass, 950), -2.7, 0.15);
        EXPECT_NEAR(fresh_gain(pass, 1050), -2.7, 0.15);
        EXPECT_LT(fresh_gain(pass, 800), -20.0);
        EXPECT_LT(fresh_gain(pass, 1250), -20.0);

        const IirParameters stop = band_on({}, band, 1000, true);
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
        IirParameters pass = band_on({}, 1, 1000);
        pass.band[0].width_percent = c.width;
        EXPECT_NEAR(fresh_gain(pass, 1000), 0.0, 0.05);
        const double g = fresh_gain(pass, 1100);
        EXPECT_GT(g, c.at1100_min);
        EXPECT_LT(g, c.at1100_max);
    }
}

TEST(IirBand, CentreAcrossTheSliderRange) {
    for (int hz : {100, 300, 2000, 4000}) {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(fresh_gain(band_on({}, 2, hz), hz), 0.0, 0.05);
    }
}

TEST(IirBand, TwoBandPassesRunInParallel) {
    const IirParameters both = band_on(band_on({}, 1, 700), 2, 2000);
    EXPECT_NEAR(fresh_gain(both, 700), 0.0, 0.2);
    EXPECT_NEAR(fresh_gain(both, 2000), 0.0, 0.2);
    EXPECT_LT(fresh_gain(both, 1300), -15.0);
}

TEST(IirBand, WithABandStopTheTwoRunInSeries) {
    // Band 1 at hz1 (a stop if stop1), band 2 at hz2 (a stop if stop2), measured at hz.
    struct {
        const char* what;
        double hz1;
        bool stop1;
        double hz2;
        bool stop2;
        double hz, min_db, max_db;
    } cases[] = {
        {"pass then stop on the same tone", 700, false, 700, true, 700, -100, -30},
        {"stop then pass on the same tone", 700, true, 700, false, 700, -100, -30},
        {"stop then pass elsewhere: the pass band decides", 2000, true, 700, false, 700, -0.5, 0.5},
        {"two stops: first notch", 700, true, 2000, true, 700, -100, -30},
        {"two stops: second notch", 700, true, 2000, true, 2000, -100, -30},
        {"two stops: between the notches", 700, true, 2000, true, 1300, -1.5, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double g =
            fresh_gain(band_on(band_on({}, 1, c.hz1, c.stop1), 2, c.hz2, c.stop2), c.hz);
        EXPECT_GT(g, c.min_db);
        EXPECT_LT(g, c.max_db);
    }
}

// With both band filters on, the bank runs them side by side in one loop; every combination
// must give the bits of each band filter run alone: the two outputs summed, or the one after
// the other.
TEST(IirBand, BothTogetherGiveTheBitsOfEachAlone) {
    for (const bool stop1 : {false, true})
        for (const bool stop2 : {false, true}) {
            SCOPED_TRACE(testing::Message() << "stop1 " << stop1 << ", stop2 " << stop2);
            IirParameters low_and_high;
            low_and_high.lowpass_on = low_and_high.highpass_on = true;
            low_and_high.lowpass_sections = low_and_high.highpass_sections = 5;
            Bank both(band_on(band_on(low_and_high, 1, 700, stop1), 2, 1500, stop2));
            Bank first(band_on(low_and_high, 1, 700, stop1)), second(band_on({}, 2, 1500, stop2));
            Bank second_alone(band_on(low_and_high, 2, 1500, stop2));
            for (int block = 0; block < 6; ++block) {
                double x[block_size], want[block_size];
                test_signal(x, block);
                std::copy(x, x + block_size, want);
                both.run(x);
                first.run(want);
                if (!stop1 && !stop2) {
                    // In parallel: the sum of each band's output over the same input.
                    double other[block_size];
                    test_signal(other, block);
                    second_alone.run(other);
                    for (int j = 0; j < block_size; ++j) want[j] += other[j];
                } else {
                    second.run(want);
                }
                ASSERT_EQ(std::memcmp(x, want, sizeof x), 0) << "block " << block;
            }
        }
}

// ---- Snapping ---------------------------------------------------------------------------

// Band filter i at 1000 Hz, snapping, switched on or not.
IirParameters snapping(int i, bool band_on_too = true) {
    IirParameters p = band_on({}, i, 1000);
    p.band[i - 1].on = band_on_too;
    p.band[i - 1].lock_on = true;
    return p;
}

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
        struct {
            double tone_hz, amp;
        } cases[] = {{1050, 1000}, {920, 1000}, {1050, 30}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.tone_hz);
            Bank bank(snapping(band));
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
        for (bool bandon : {true, false}) {  // the tracker runs even with its band off
            Bank bank(snapping(band, bandon));
            const std::vector<double> v = centres(bank, band, 0.0, 0.0, 10);
            for (int k = 2; k < 10; ++k) EXPECT_NEAR(v[k], 1000.0, 5.0) << "block " << k;
        }
    }
}

TEST(IirSnap, RebuildKeepsTheFoundCentreUntilSnappingIsOff) {
    Bank bank(snapping(1));
    const double found = centres(bank, 1, 1050, 1000, 8).back();
    ASSERT_NEAR(found, 1050, 5.0);
    bank.set([](IirParameters&) {});  // a new design, e.g. another control moved
    EXPECT_DOUBLE_EQ(bank.iir.band_centre(1), found);
    bank.set([](IirParameters& p) { p.band[0].lock_on = false; });
    EXPECT_DOUBLE_EQ(bank.iir.band_centre(1), 1000.0);
}

TEST(IirSnap, BandStopFollowsTheToneItNotches) {
    const IirParameters stop = band_on({}, 1, 1000, true);
    EXPECT_GT(fresh_gain(stop, 1060), -10.0);  // off the notch without snapping
    Bank bank(stop);
    bank.set([](IirParameters& p) { p.band[0].lock_on = true; });
    EXPECT_LT(bank.gain(1060), -20.0);
    EXPECT_NEAR(bank.iir.band_centre(1), 1060.0, 5.0);
}

// ---- State ------------------------------------------------------------------------------

TEST(IirState, SwitchingOffAndOnResumesFromTheOldState) {
    const std::function<bool&(IirParameters&)> switches[] = {
        [](IirParameters& p) -> bool& { return p.lowpass_on; },
        [](IirParameters& p) -> bool& { return p.highpass_on; },
        [](IirParameters& p) -> bool& { return p.band[0].on; },
        [](IirParameters& p) -> bool& { return p.band[1].on; }};
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        const auto& on = switches[which];
        IirParameters settings{.highpass_hz = 300, .lowpass_hz = 1500};
        settings.band[0].centre_hz = 600;
        settings.band[1].centre_hz = 900;
        on(settings) = true;
        Bank paused(settings), straight(settings);
        double a[block_size], b[block_size], in[block_size];
        for (int k = 0; k < 2; ++k) {
            test_signal(a, k);
            test_signal(b, k);
            paused.run(a);
            straight.run(b);
        }
        paused.set([&](IirParameters& p) { on(p) = false; });
        test_signal(in, 2);
        std::copy(in, in + block_size, a);
        paused.run(a);
        for (int j = 0; j < block_size; ++j) ASSERT_EQ(a[j], in[j]);  // off: untouched
        paused.set([&](IirParameters& p) { on(p) = true; });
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
        bool lowpass;  // else the high-pass
        double hz;
        ParameterEdit redesign;
    } cases[] = {
        {true, 0.0,
         [](IirParameters& p) {
             p.lowpass_hz = 1200;
             p.lowpass_sections = 3;
             p.response = IirResponse::chebyshev_3db;
         }},
        {false, nyquist,
         [](IirParameters& p) {
             p.highpass_hz = 900;
             p.highpass_sections = 1;
             p.response = IirResponse::chebyshev_3db;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lowpass);
        Bank bank({.highpass_on = !c.lowpass,
                   .highpass_hz = 50,
                   .highpass_sections = 3,
                   .lowpass_on = c.lowpass,
                   .lowpass_hz = 3000,
                   .lowpass_sections = 5});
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

TEST(IirState, ResetStartsAgainAsANewBank) {
    IirParameters p{
        .highpass_on = true, .highpass_hz = 300, .lowpass_on = true, .lowpass_hz = 1500};
    p = band_on(band_on(p, 1, 600), 2, 900, true);
    Bank used(p), fresh(p);
    double a[block_size], b[block_size];
    for (int k = 0; k < 3; ++k) {
        test_signal(a, k);
        used.run(a);
    }
    used.iir.reset();
    test_signal(a, 3);
    test_signal(b, 3);
    used.run(a);
    fresh.run(b);
    for (int j = 0; j < block_size; ++j) ASSERT_EQ(a[j], b[j]) << j;
}

// ---- In the chain -----------------------------------------------------------------------

TEST(IirChain, ControlsTakeEffectThroughTheChangeHandler) {
    ProgramCore k;
    k.hold_rebuilds(false);
    const BlockFn chain = [&](double* x) {
        k.filter_block(x);
        std::copy(k.last_filtered(), k.last_filtered() + block_size, x);
    };
    k.set_control(iir_lowpass_on, 1);
    k.set_control(iir_lowpass_hz, 1000);
    EXPECT_NEAR(gain_db(chain, 1000), -3.01, 0.015);
    k.set_control(iir_lowpass_on, 0);

    // Band 2's centre and width act as soon as they move.
    k.set_control(iir_band2_on, 1);
    k.set_control(iir_band2_hz, 1500);
    EXPECT_NEAR(gain_db(chain, 1500), 0.0, 0.01);
    EXPECT_GT(gain_db(chain, 1560), -6.0);
    k.set_control(iir_band2_width, 1);
    EXPECT_LT(gain_db(chain, 1560), -30.0);
}

// ---- From the controls ------------------------------------------------------------------

TEST(IirSettings, ControlsMapOntoTheParameters) {
    SettingsModel s;
    const IirParameters defaults = iir_parameters(s);
    EXPECT_EQ(defaults.response, IirResponse::butterworth);
    EXPECT_FALSE(defaults.lowpass_on);
    EXPECT_EQ(defaults.lowpass_hz, 2500.0);
    EXPECT_EQ(defaults.highpass_hz, 500.0);
    EXPECT_EQ(defaults.lowpass_sections, 2);
    EXPECT_EQ(defaults.band[1].centre_hz, 2000.0);
    EXPECT_EQ(defaults.band[1].width_percent, 11.0);

    const std::pair<int, int> settings[] = {
        {iir_response, 1},       {iir_highpass_on, 1},   {iir_highpass_hz, 120},
        {iir_highpass_order, 4}, {iir_lowpass_on, 1},    {iir_lowpass_hz, 3100},
        {iir_lowpass_order, 1},  {iir_band1_on, 1},      {iir_band1_hz, 700},
        {iir_band1_width, 3},    {iir_band1_stop_on, 1}, {iir_band2_lock_on, 1},
        {iir_band2_hz, 1900},    {iir_band2_width, 21}};
    for (auto [id, v] : settings) s.set(id, v);
    const IirParameters p = iir_parameters(s);
    EXPECT_EQ(p.response, IirResponse::chebyshev_3db);
    EXPECT_TRUE(p.highpass_on);
    EXPECT_EQ(p.highpass_hz, 120.0);
    EXPECT_EQ(p.highpass_sections, 4);
    EXPECT_TRUE(p.lowpass_on);
    EXPECT_EQ(p.lowpass_hz, 3100.0);
    EXPECT_EQ(p.lowpass_sections, 1);
    EXPECT_TRUE(p.band[0].on);
    EXPECT_TRUE(p.band[0].stop_on);
    EXPECT_FALSE(p.band[0].lock_on);
    EXPECT_EQ(p.band[0].centre_hz, 700.0);
    EXPECT_EQ(p.band[0].width_percent, 3.0);
    EXPECT_FALSE(p.band[1].on);
    EXPECT_TRUE(p.band[1].lock_on);
    EXPECT_EQ(p.band[1].centre_hz, 1900.0);
    EXPECT_EQ(p.band[1].width_percent, 21.0);

    // A radio group without a selected item keeps the last high- and low-pass designs.
    s.set(iir_response, -1);
    ASSERT_EQ(s.item_index(iir_response), -1);
    EXPECT_EQ(iir_parameters(s).response, IirResponse::unchanged);
}
