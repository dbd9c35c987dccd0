#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "audio/klangcore.h"
#include "testsignals.h"

using namespace ks;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double fs = samplerate;

// A core with the shifter on ("aktiv") at the given shift.
struct shiftcore {
    shiftcore(double hz, bool invert) {
        k.settings.setready(true);
        k.filtmodusupdate(-1);
        k.settings.set(CheckBox5, invert ? 1 : 0);
        k.settings.set(CheckBox6, 1);
        k.chain.shift.shiftfrequency.store(hz);
    }

    // Runs `blocks` blocks of signal(n); `beforeblock` may change settings between blocks.
    std::vector<double> run(int blocks, const std::function<double(long)>& signal,
                            const std::function<void(int)>& beforeblock = nullptr) {
        std::vector<double> out;
        double b[blocksize];
        for (int j = 0; j < blocks; ++j) {
            if (beforeblock) beforeblock(j);
            for (int i = 0; i < blocksize; ++i) b[i] = signal(n++);
            k.chain.processblock(b);
            const double* y = k.chain.processedhalf();
            out.insert(out.end(), y, y + blocksize);
        }
        return out;
    }

    klangcore k;
    long n = 0;
};

std::function<double(long)> sine(double hz, double amplitude) {
    return [=](long n) { return amplitude * std::sin(2 * pi * hz * static_cast<double>(n) / fs); };
}

using kstest::amplitude;

// Least-squares fit of one sinusoid at hz to x[from, from + len); returns its complex
// amplitude z, with x[n] ~ Re(z e^{i w n}).
std::complex<double> fit(const std::vector<double>& x, double hz, size_t from, size_t len) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    const double w = 2 * pi * hz / fs;
    for (size_t n = from; n < from + len; ++n) {
        const double c = std::cos(w * static_cast<double>(n)),
                     s = std::sin(w * static_cast<double>(n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;  // cosine part
    const double b = (xs * cc - xc * cs) / det;  // sine part
    return {a, -b};
}

double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

}  // namespace

// One tone in, one tone out at the shifted frequency; the other sideband stays far down.
// With "Invertieren" the band is mirrored: g goes to |g + shift - 5512.5|.
TEST(Shift, MovesAToneToTheShiftedFrequency) {
    struct tcase {
        double shift;
        bool invert;
        double inhz, outhz, otherhz;
    };
    for (const tcase t :
         {tcase{100, false, 1000, 1100, 900}, tcase{-100, false, 1000, 900, 1100},
          tcase{300, false, 500, 800, 200}, tcase{-1200, false, 1000, 200, 2200},
          tcase{2500, true, 1000, 2012.5, 4012.5}, tcase{2500, true, 2000, 1012.5, 5012.5}}) {
        SCOPED_TRACE(testing::Message() << t.shift << " Hz, " << t.inhz << " Hz in");
        shiftcore c(t.shift, t.invert);
        const auto out = c.run(12, sine(t.inhz, 10000));
        const size_t from = 2048, len = 8192;
        EXPECT_NEAR(db(amplitude(out, t.outhz, from, len) / 10000), 0.0, 0.3);
        EXPECT_LT(db(amplitude(out, t.otherhz, from, len) / 10000), -40.0);
        EXPECT_LT(db(amplitude(out, t.inhz, from, len) / 10000), -40.0);
    }
}

// At 0 Hz the oscillator stands still: the output is the input 128 samples late, negated,
// and silent until the delay line has filled.
TEST(Shift, ZeroShiftDelaysAndNegates) {
    shiftcore c(0.0, false);
    const auto in = [](long n) { return static_cast<double>((n * 7919) % 20001 - 10000); };
    const auto out = c.run(3, in);
    for (size_t n = 0; n < 128; ++n) ASSERT_EQ(out[n], 0.0) << n;
    for (size_t n = 128; n < out.size(); ++n)
        ASSERT_EQ(out[n], -in(static_cast<long>(n) - 128)) << n;
}

// While "aktiv" is off the block passes untouched and the shifter's state stands still: a
// core that was paused (and rebuilt) meanwhile carries on exactly like one that never was.
TEST(Shift, OffPassesTheAudioAndFreezesTheState) {
    const auto tone = sine(700, 8000);
    shiftcore a(123.4, false), b(123.4, false);
    a.run(5, tone);
    b.run(5, tone);

    b.k.settings.set(CheckBox6, 0);
    const auto paused =
        b.run(3, [](long n) { return std::sin(0.3 * static_cast<double>(n)) * 5000; });
    for (size_t i = 0; i < paused.size(); ++i)
        ASSERT_EQ(paused[i], std::sin(0.3 * static_cast<double>(5 * blocksize + i)) * 5000);
    b.k.filtmodusupdate(-1);
    b.k.settings.set(CheckBox6, 1);

    b.n = a.n;
    const auto x = a.run(4, tone);
    const auto y = b.run(4, tone);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], y[i]) << i;
}

// The oscillator's sample counter wraps once a second; neither that nor a change of the
// shift may put a step into the phase of the output (it would click).
TEST(Shift, PhaseRunsOnAcrossTheWrapAndShiftChanges) {
    struct tcase {
        const char* what;
        double shift1, shift2;
        bool invert;
        int changeblock;  // before this block shift2 applies
        size_t at;        // sample to look at
        double inhz, outhz1, outhz2;
    };
    for (const tcase t :
         {tcase{"wrap, invert", 2500, 2500, true, 99, 11025, 1000, 2012.5, 2012.5},
          tcase{"wrap, tenths", 100.1, 100.1, false, 99, 11025, 1000, 1100.1, 1100.1},
          tcase{"wrap, negative", -250.5, -250.5, false, 99, 11025, 800, 549.5, 549.5},
          tcase{"change", 100, 110.5, false, 9, 9 * 1024, 1000, 1100, 1110.5},
          tcase{"change sign", 150, -150, false, 9, 9 * 1024, 1000, 1150, 850}}) {
        SCOPED_TRACE(t.what);
        shiftcore c(t.shift1, t.invert);
        const auto out = c.run(14, sine(t.inhz, 10000), [&](int block) {
            if (block == t.changeblock) c.k.chain.shift.shiftfrequency.store(t.shift2);
        });
        // Fit the tone just before and just after the sample; their phases must meet there.
        const size_t w = 600;
        const auto before = fit(out, t.outhz1, t.at - w, w);
        const auto after = fit(out, t.outhz2, t.at, w);
        const double wb = 2 * pi * t.outhz1 / fs, wa = 2 * pi * t.outhz2 / fs;
        const auto zb = before * std::polar(1.0, wb * static_cast<double>(t.at));
        const auto za = after * std::polar(1.0, wa * static_cast<double>(t.at));
        EXPECT_NEAR(std::abs(zb), 10000, 100);
        EXPECT_NEAR(std::abs(za), 10000, 100);
        EXPECT_LT(std::abs(std::arg(za / zb)), 0.02);
    }
}

// UpDown1, UpDown2 and UpDown3 step the shift by 1000, 10 and 0.1 Hz, in exact tenths,
// rounding halves to even, within -4000..4000 Hz.
TEST(Shift, UpDownButtonsStepTheShift) {
    struct tcase {
        const char* what;
        double start;
        std::vector<std::pair<int, int>> clicks;  // control, direction
        double expect;
    };
    const std::vector<tcase> cases = {
        {"five up by 1000",
         0,
         {{UpDown1, 1}, {UpDown1, 1}, {UpDown1, 1}, {UpDown1, 1}, {UpDown1, 1}},
         4000},
        {"five down by 1000",
         0,
         {{UpDown1, -1}, {UpDown1, -1}, {UpDown1, -1}, {UpDown1, -1}, {UpDown1, -1}},
         -4000},
        {"one down by 0.1", 0, {{UpDown3, -1}}, -0.1},
        {"mixed",
         0,
         {{UpDown2, 1}, {UpDown2, 1}, {UpDown2, 1}, {UpDown3, 1}, {UpDown3, 1}, {UpDown1, -1}},
         -969.8},
        {"clamped by a small step", 3999.95, {{UpDown3, 1}}, 4000},
        {"half up to even", 0.25, {{UpDown3, 1}}, 0.4},
        {"half down to even", 0.25, {{UpDown3, -1}}, 0.2},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        klangcore k;
        k.chain.shift.shiftfrequency.store(t.start);
        for (const auto& [id, dir] : t.clicks) k.settings.click(id, dir);
        EXPECT_EQ(k.chain.shift.shiftfrequency.load(), t.expect);
    }

    // A hundred tenths make exactly ten hertz: nothing creeps in from repeated steps.
    klangcore k;
    for (int i = 0; i < 100; ++i) k.settings.click(UpDown3, 1);
    EXPECT_EQ(k.chain.shift.shiftfrequency.load(), 10.0);
}

// A click redraws the LCD's status values only while they show the shift.
TEST(Shift, UpDownRedrawsTheShownShift) {
    struct counting : tdisplayhooks {
        void drawstatusvalues() override { ++values; }
        int values = 0;
    };
    struct tcase {
        int filterview;
        bool active;
        int redraws;
    };
    for (const tcase t :
         {tcase{2, true, 1}, tcase{2, false, 0}, tcase{0, true, 0}, tcase{1, true, 0}}) {
        klangcore k;
        counting hooks;
        k.sethooks(&hooks);
        k.view.filterview = t.filterview;
        k.settings.set(CheckBox6, t.active ? 1 : 0);
        hooks.values = 0;
        k.settings.click(UpDown2, 1);
        EXPECT_EQ(hooks.values, t.redraws) << t.filterview << " " << t.active;
        EXPECT_EQ(k.chain.shift.shiftfrequency.load(), 10.0);
    }
}
