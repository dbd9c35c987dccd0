#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "audio/processing_chain.h"
#include "filters/frequency_shifter.h"
#include "filters/sine_cosine.h"
#include "support/test_signals.h"

using namespace ks;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double fs = sample_rate;

// The shifter on at the given shift.
struct ShiftRig {
    ShiftRig(double hz, bool invert) : p{.on = true, .invert = invert, .shift_hz = hz} {
        shift.prepare(StageFormat{});
        apply();
    }
    // A new design of the present parameters, as every settings change makes.
    void apply() {
        shift.set_parameters(p);
        shift.publish();
    }

    // Runs `blocks` blocks of signal(n); `before_block` may change parameters between blocks.
    std::vector<double> run(int blocks, const std::function<double(long)>& signal,
                            const std::function<void(int)>& before_block = nullptr) {
        std::vector<double> out;
        double b[block_size];
        for (int j = 0; j < blocks; ++j) {
            if (before_block) before_block(j);
            for (int i = 0; i < block_size; ++i) b[i] = signal(n++);
            shift.process(b);
            out.insert(out.end(), b, b + block_size);
        }
        return out;
    }

    ShiftParameters p;
    FrequencyShifter shift;
    long n = 0;
};

std::function<double(long)> sine(double hz, double amplitude) {
    return [=](long n) { return amplitude * std::sin(2 * pi * hz * static_cast<double>(n) / fs); };
}

using test_signals::amplitude;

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
    struct Case {
        double shift;
        bool invert;
        double inhz, out_hz, other_hz;
    };
    for (const Case t :
         {Case{100, false, 1000, 1100, 900}, Case{-100, false, 1000, 900, 1100},
          Case{300, false, 500, 800, 200}, Case{-1200, false, 1000, 200, 2200},
          Case{2500, true, 1000, 2012.5, 4012.5}, Case{2500, true, 2000, 1012.5, 5012.5}}) {
        SCOPED_TRACE(testing::Message() << t.shift << " Hz, " << t.inhz << " Hz in");
        ShiftRig c(t.shift, t.invert);
        const auto out = c.run(12, sine(t.inhz, 10000));
        const size_t from = 2048, len = 8192;
        EXPECT_NEAR(db(amplitude(out, t.out_hz, from, len) / 10000), 0.0, 0.3);
        EXPECT_LT(db(amplitude(out, t.other_hz, from, len) / 10000), -40.0);
        EXPECT_LT(db(amplitude(out, t.inhz, from, len) / 10000), -40.0);
    }
}

// At 0 Hz the oscillator stands still: the output is the input 128 samples late, negated,
// and silent until the delay line has filled.
TEST(Shift, ZeroShiftDelaysAndNegates) {
    ShiftRig c(0.0, false);
    const auto in = [](long n) { return static_cast<double>((n * 7919) % 20001 - 10000); };
    const auto out = c.run(3, in);
    for (size_t n = 0; n < 128; ++n) ASSERT_EQ(out[n], 0.0) << n;
    for (size_t n = 128; n < out.size(); ++n)
        ASSERT_EQ(out[n], -in(static_cast<long>(n) - 128)) << n;
}

// While "aktiv" is off the block passes untouched and the shifter's state stands still: a
// shifter that was paused (and redesigned) meanwhile carries on exactly like one that never was.
TEST(Shift, OffPassesTheAudioAndFreezesTheState) {
    const auto tone = sine(700, 8000);
    ShiftRig a(123.4, false), b(123.4, false);
    a.run(5, tone);
    b.run(5, tone);

    b.p.on = false;
    b.apply();
    const auto paused =
        b.run(3, [](long n) { return std::sin(0.3 * static_cast<double>(n)) * 5000; });
    for (size_t i = 0; i < paused.size(); ++i)
        ASSERT_EQ(paused[i], std::sin(0.3 * static_cast<double>(5 * block_size + i)) * 5000);
    b.apply();
    b.p.on = true;
    b.apply();

    b.n = a.n;
    const auto x = a.run(4, tone);
    const auto y = b.run(4, tone);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], y[i]) << i;
}

// The oscillator's sample counter wraps once a second; neither that nor a change of the
// shift may put a step into the phase of the output (it would click).
TEST(Shift, PhaseRunsOnAcrossTheWrapAndShiftChanges) {
    struct Case {
        const char* what;
        double shift1, shift2;
        bool invert;
        int change_block;  // before this block shift2 applies
        size_t at;         // sample to look at
        double inhz, out_hz1, out_hz2;
    };
    for (const Case t :
         {Case{"wrap, invert", 2500, 2500, true, 99, 11025, 1000, 2012.5, 2012.5},
          Case{"wrap, tenths", 100.1, 100.1, false, 99, 11025, 1000, 1100.1, 1100.1},
          Case{"wrap, negative", -250.5, -250.5, false, 99, 11025, 800, 549.5, 549.5},
          Case{"change", 100, 110.5, false, 9, 9 * 1024, 1000, 1100, 1110.5},
          Case{"change sign", 150, -150, false, 9, 9 * 1024, 1000, 1150, 850}}) {
        SCOPED_TRACE(t.what);
        ShiftRig c(t.shift1, t.invert);
        const auto out = c.run(14, sine(t.inhz, 10000), [&](int block) {
            if (block == t.change_block) {
                c.p.shift_hz = t.shift2;
                c.apply();
            }
        });
        // Fit the tone just before and just after the sample; their phases must meet there.
        const size_t w = 600;
        const auto before = fit(out, t.out_hz1, t.at - w, w);
        const auto after = fit(out, t.out_hz2, t.at, w);
        const double wb = 2 * pi * t.out_hz1 / fs, wa = 2 * pi * t.out_hz2 / fs;
        const auto zb = before * std::polar(1.0, wb * static_cast<double>(t.at));
        const auto za = after * std::polar(1.0, wa * static_cast<double>(t.at));
        EXPECT_NEAR(std::abs(zb), 10000, 100);
        EXPECT_NEAR(std::abs(za), 10000, 100);
        EXPECT_LT(std::abs(std::arg(za / zb)), 0.02);
    }
}

// After reset() the shifter carries on as a new one: both branches empty, the angle at 0.
TEST(Shift, ResetStartsLikeANewShifter) {
    ShiftRig used(123.4, true), fresh(123.4, true);
    used.run(5, sine(700, 8000));
    used.shift.reset();
    used.n = 0;  // the same signal into both
    const auto signal = sine(900, 7000);
    EXPECT_EQ(used.run(4, signal), fresh.run(4, signal));
}

// The oscillator's own sine and cosine against the maths library's over every part of the
// turn, the quarter turns and both ends included: within the rounding of 2 pi t itself.
TEST(ShiftOscillator, SineAndCosineAgreeWithTheLibrary) {
    double worst = 0.0;
    for (int i = 0; i <= 400000; ++i) {
        const double t = i / 400000.0;
        double s = 0.0, c = 0.0;
        sine_cosine_of_turns(t, s, c);
        const double theta = 6.283185307179586 * t;
        worst = std::max({worst, std::abs(s - std::sin(theta)), std::abs(c - std::cos(theta))});
    }
    EXPECT_LT(worst, 1e-15);
    double s = 1.0, c = 0.0;
    sine_cosine_of_turns(0.0, s, c);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(c, 1.0);
}
